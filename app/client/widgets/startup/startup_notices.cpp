/*
 * Builds the screen for settings that could not be read and drives its retry, plus a plain wrapper
 * around one child. A press on the button starts `runRetry`, which sets `m_busy`, awaits the
 * caller's task and clears the flag on success and on failure. `refresh` turns the flag into the
 * button's text and enabled state, so it has to run after each change of `m_busy`. The screen may
 * be deleted while the task is suspended, so the coroutine reaches its members through a guarded
 * pointer afterwards.
 */
#include "widgets/startup/startup_notices.h"

#include "kit/fatal_handler.h"
#include "widgets/app_menu/app_menu.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

SavedSettingsError::SavedSettingsError(Retry retry, QWidget *parent)
    : QWidget(parent)
    , m_retry(std::move(retry))
{
    setScreenKind(this, ScreenKind::SavedSettingsError);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::background);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    // `centre` grows with the viewport, which lets its stretches centre the content; in a window
    // too short for the text the area scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *centre = new QWidget(scroll);
    auto *centreColumn = new QVBoxLayout(centre);
    auto *centreRow = new QHBoxLayout;
    auto *content = new QWidget(centre);
    content->setObjectName(QStringLiteral("account-storage-error"));
    content->setMaximumWidth(560);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    QLabel *title = makePlainLabel(QStringLiteral("Couldn't read your settings"), content);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white;"));
    title->setWordWrap(true);
    column->addWidget(title);
    QLabel *text = makePlainLabel(
        QStringLiteral("Your settings weren't changed. Close other copies of Tavolune and try "
                       "again. If that doesn't work, email ")
            + QStringLiteral(TAVOLUNE_SUPPORT_EMAIL) + QLatin1Char('.'),
        content);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.name()));
    text->setWordWrap(true);
    column->addWidget(text);
    m_button = new QPushButton(content);
    m_button->setObjectName(QStringLiteral("account-storage-retry"));
    m_button->setMinimumHeight(40);
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 20px;"
                                           " padding: 0 24px; } QPushButton:disabled { background: #3A3A3A;"
                                           " color: %2; }")
                                .arg(Palette::accent.name(), Palette::disabledText.name()));
    column->addWidget(m_button, 0, Qt::AlignCenter);
    // The content has the stretch factor, so it widens up to its 560 maximum first; the two
    // stretches then share what is left.
    centreRow->addStretch();
    centreRow->addWidget(content, 1);
    centreRow->addStretch();
    centreColumn->addStretch();
    centreColumn->addLayout(centreRow);
    centreColumn->addStretch();
    scroll->setWidget(centre);
    outer->addWidget(scroll, 1);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // A second run must not overlap the first: whichever ended first would clear `m_busy`
        // while the other was still reading.
        if (!m_busy)
            fireAndForget(runRetry(), QStringLiteral("saved settings retry"));
    });
    refresh();
}

void SavedSettingsError::refresh()
{
    m_button->setText(m_busy ? QStringLiteral("Reading settings…") : QStringLiteral("Try again"));
    m_button->setEnabled(!m_busy);
}

QCoro::Task<> SavedSettingsError::runRetry()
{
    QPointer<SavedSettingsError> self(this);
    m_busy = true;
    refresh();
    // The copy lives in the coroutine frame, so the callable and its captures survive the wait
    // even if the screen and `m_retry` are destroyed.
    Retry retry = m_retry;
    try {
        if (retry)
            co_await retry();
    } catch (...) {
        // The button is released before the rethrow, so the user can try again after a failure
        // too.
        if (self) {
            self->m_busy = false;
            self->refresh();
        }
        throw;
    }
    if (self) {
        self->m_busy = false;
        self->refresh();
    }
}

// The wrapped widget fills the notice edge to edge because the margins are zero; a null child
// leaves it empty.
AlphaMigrationNotice::AlphaMigrationNotice(QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
}
