/*
 * Shows a two-button switch for how a song plays and writes the choice over the engine link. A
 * click runs `change`, which takes the new kind at once, locks the switch while it awaits the
 * reply, and goes back to the earlier kind on a refusal or an exception. `refresh` draws
 * everything from the fields, so each path sets the fields first and then calls it. `setRow`
 * brings in newer rows from the list, but they don't touch the shown kind while a write is in
 * flight.
 */
#include "widgets/library/clip_kind_section.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/library/clip_detail_texts.h"
#include "services/engine_link/link_log.h"
#include "services/engine_link/websocket_service.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const QString kClipKindSectionTag = QStringLiteral("clip-kind");
const QColor kRed = QColor::fromRgba(0xFFF44336);

QString kindOf(const QueryClipRow &row)
{
    // A row without a kind counts as a song.
    return row.clipKind.value_or(QStringLiteral("song"));
}

} // namespace

ClipKindSection::ClipKindSection(ClipDetailStores stores, QueryClipRow row, DetailRefresh onChanged, QWidget *parent)
    : QWidget(parent)
    , m_stores(std::move(stores))
    , m_row(std::move(row))
    , m_onChanged(std::move(onChanged))
    , m_kind(kindOf(m_row))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const QString id = m_row.clipId;
    m_block = new QWidget(this);
    m_block->setObjectName(QStringLiteral("clip_kind_section_") + id);
    outer->addWidget(m_block);
    auto *column = new QVBoxLayout(m_block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = makePlainLabel(QStringLiteral("Plays as"), m_block);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(Palette::muted.name()));
    column->addWidget(label);
    auto *control = new QWidget(m_block);
    control->setObjectName(QStringLiteral("clip_kind_control_") + id);
    auto *options = new QHBoxLayout(control);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);
    auto *group = new QButtonGroup(control);
    group->setExclusive(true);
    auto option = [&](const QString &text, const QString &value) {
        auto *button = new QPushButton(text, control);
        button->setObjectName(QStringLiteral("clip_kind_option_") + value);
        button->setCheckable(true);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 14px; border: 1px solid %1; color: white; }"
                                             "QPushButton:checked { background: %2; }")
                                  .arg(Palette::muted.name(), Palette::accent.name()));
        group->addButton(button);
        options->addWidget(button);
        // The clicked button has already checked itself when this runs. Putting it back first also
        // keeps the switch right when `change` returns early because the kind is the same or a
        // write is in flight.
        connect(button, &QPushButton::clicked, this, [this, value] {
            refresh(); // the switch shows the kind until the change takes it
            fireAndForget(change(value), QStringLiteral("clip kind"));
        });
        return button;
    };
    m_song = option(QStringLiteral("Song"), QStringLiteral("song"));
    m_speech = option(QStringLiteral("Speech"), QStringLiteral("speech"));
    options->addStretch(1);
    column->addWidget(control);
    m_help = makePlainLabel(QStringLiteral("Speech plays over songs as a vocal and never as the music under them."),
                            m_block);
    m_help->setObjectName(QStringLiteral("clip_kind_speech_help_") + id);
    m_help->setWordWrap(true);
    m_help->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(Palette::muted.name()));
    column->addWidget(m_help);
    m_errorLabel = makePlainLabel(QString(), m_block);
    m_errorLabel->setObjectName(QStringLiteral("clip_kind_error_") + id);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(kRed.name()));
    column->addWidget(m_errorLabel);
    refresh();
}

void ClipKindSection::setRow(const QueryClipRow &row)
{
    // Compared with the last row, not with `m_kind`, so a late row can't undo a change. After a
    // switch from song to speech, a row that still says "song" equals the last one and the switch
    // stays on speech; the row that says "speech" then counts as moved and confirms it.
    const bool moved = row.clipId != m_row.clipId || kindOf(row) != kindOf(m_row);
    m_row = row;
    if (m_busy)
        return; // the change in flight decides; the row after it is compared with this one
    if (moved) {
        m_kind = kindOf(row);
        m_error.reset();
    }
    refresh();
}

void ClipKindSection::refresh()
{
    // The whole block stays hidden unless the row says that it has metadata.
    m_block->setVisible(m_row.hasMetadata == true);
    // The checked button of an exclusive group can't be unchecked directly. On a switch to speech
    // this call has no effect, and checking Speech below is what clears Song.
    m_song->setChecked(m_kind != u"speech");
    m_speech->setChecked(m_kind == u"speech");
    m_song->setEnabled(!m_busy);
    m_speech->setEnabled(!m_busy);
    m_help->setVisible(m_kind == u"speech");
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}

QCoro::Task<> ClipKindSection::change(QString kind)
{
    if (m_busy || kind == m_kind)
        co_return;
    // The section can be destroyed while the reply is awaited. What is needed afterwards is
    // therefore copied into locals, and `self` tells whether the fields may still be touched.
    QPointer self(this);
    const QString previous = m_kind;
    const QString clipId = m_row.clipId;
    const DetailRefresh onChanged = m_onChanged;
    m_kind = kind;
    m_busy = true;
    m_error.reset();
    refresh();
    std::optional<QString> error;
    try {
        // Thrown so that a missing link takes the same way as a failed send: logged, undone and
        // shown as an error.
        if (!m_stores.link)
            throw std::runtime_error("WebSocket not connected");
        auto request = m_stores.link->sendSetClipKind(clipId, kind);
        const json::object reply = co_await std::move(request);
        // A reply without a `status` is a refusal too.
        if (jsonString(reply, "status") != std::optional<std::string_view>("success")) {
            error = clipKindRefusalText(reply);
            AppLog::w(kClipKindSectionTag, QStringLiteral("set_clip_kind refused"),
                      clipId + QStringLiteral(": ") + jsonQString(reply, "code").value_or(QString()) + u' '
                          + jsonQString(reply, "message").value_or(QString()));
        }
    } catch (...) {
        error = QStringLiteral("Couldn't change this. Try again.");
        AppLog::w(kClipKindSectionTag, QStringLiteral("set_clip_kind failed"),
                  clipId + QStringLiteral(": ")
                      + QString::fromStdString(engine_link::errorText(std::current_exception())));
    }
    if (self) {
        m_busy = false;
        if (error) {
            m_kind = previous;
            m_error = error;
        }
        refresh();
    }
    // Runs after a refusal or an error as well, and even when the section is gone, so the list is
    // read again whatever the outcome. That is why it uses the local copy of the callback.
    if (onChanged) {
        auto changed = onChanged();
        co_await std::move(changed);
    }
}
