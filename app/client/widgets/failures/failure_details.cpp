/*
 * Presents a failure as a short sentence with technical details that can be unfolded and copied.
 * FailureDetails is the shared core: its slots change the expanded flag, text or copy outcome, and
 * refresh() redraws the widgets from them. FailureNotice places it under a coloured sentence
 * inside a page, while showFailureSnackBar() shows the sentence in a message bar whose action
 * opens showFailureDetailsDialog() with the details already unfolded. Blank details hide the
 * controls, or leave the bar without its action.
 */
#include "widgets/failures/failure_details.h"

#include "kit/fatal_handler.h"
#include "kit/log/dev_console.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace {

// Whitespace alone counts as blank, so "  \n" is treated like an empty string.
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

SystemCopy clipboardSystemCopy()
{
    // The lambda is a coroutine, so the throw below is kept in its task and comes out at the
    // caller's co_await, where copy() catches it. It never suspends: the text is on the clipboard
    // by the time the call returns.
    return [](QString text) -> QCoro::Task<> {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            throw std::runtime_error("no clipboard");
        clipboard->setText(text);
        co_return;
    };
}

FailureDetails::FailureDetails(QString details, bool initiallyExpanded, QString label, QString expandedLabel,
                               QWidget *parent)
    : QWidget(parent)
    , m_details(std::move(details))
    , m_expanded(initiallyExpanded)
    , m_label(std::move(label))
    , m_expandedLabel(std::move(expandedLabel))
    , m_systemCopy(clipboardSystemCopy())
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("failure_details_toggle"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_toggle->setStyleSheet(QStringLiteral("QToolButton { color: #D0D0D0; background: transparent; border: none;"
                                           " padding: 4px 0; }"));
    column->addWidget(m_toggle, 0, Qt::AlignLeft);

    // The body and the copy button share this container, so folding is a single visibility change.
    m_open = new QWidget(this);
    auto *openColumn = new QVBoxLayout(m_open);
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(4);
    m_body = makeSelectableLabel(QString(), m_open);
    m_body->setObjectName(QStringLiteral("failure_details_body"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(kBodyFontSize);
    m_body->setFont(mono);
    m_body->setContentsMargins(10, 10, 10, 10);
    m_body->setStyleSheet(QStringLiteral("QLabel { background: #101010; color: #E0E0E0; border: 1px solid #5A5A5A;"
                                         " border-radius: 6px; }"));
    openColumn->addWidget(m_body);
    m_copy = new QPushButton(m_open);
    m_copy->setObjectName(QStringLiteral("failure_details_copy"));
    m_copy->setFlat(true);
    m_copy->setStyleSheet(QStringLiteral("QPushButton { color: #B39DF5; background: transparent; border: none;"
                                         " padding: 4px 0; text-align: left; }"));
    openColumn->addWidget(m_copy, 0, Qt::AlignLeft);
    column->addWidget(m_open);

    connect(m_toggle, &QToolButton::clicked, this, [this] {
        m_expanded = !m_expanded;
        refresh();
    });
    // copy() runs detached from the click, which is why it guards against this widget going away.
    connect(m_copy, &QPushButton::clicked, this, [this] { fireAndForget(copy(), QStringLiteral("copy details")); });
    refresh();
}

void FailureDetails::setDetails(const QString &details)
{
    // Setting the same text again returns early and so keeps a "Copied" or "Couldn't copy" label
    // in place.
    if (details == m_details)
        return;
    m_details = details;
    // The earlier outcome belonged to the old text, so the button goes back to "Copy details".
    m_copyOutcome = CopyOutcome::NotTried;
    refresh();
}

// Derives all visible state from the fields, so each change to them must be followed by a call
// here.
void FailureDetails::refresh()
{
    const bool blank = isBlank(m_details);
    m_toggle->setVisible(!blank);
    // Blank text hides the body without altering m_expanded. If the details turn blank and are
    // filled again later, the widget comes back folded or unfolded as it was.
    m_open->setVisible(!blank && m_expanded);
    if (blank)
        return;
    m_toggle->setAccessibleDescription(m_expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    // An empty expanded label means the normal one stays in both states. With "Details" and an
    // empty second label, unfolding changes the arrow and the accessible description but not the
    // text.
    m_toggle->setText(m_expanded && !m_expandedLabel.isEmpty() ? m_expandedLabel : m_label);
    m_toggle->setArrowType(m_expanded ? Qt::UpArrow : Qt::DownArrow);
    m_body->setText(m_details);
    switch (m_copyOutcome) {
    case CopyOutcome::NotTried:
        m_copy->setText(QStringLiteral("Copy details"));
        m_copy->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
        break;
    case CopyOutcome::Copied:
        m_copy->setText(QStringLiteral("Copied"));
        m_copy->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        break;
    case CopyOutcome::Failed:
        m_copy->setText(QStringLiteral("Couldn't copy"));
        m_copy->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        break;
    }
}

QCoro::Task<> FailureDetails::copy()
{
    QPointer<FailureDetails> self(this);
    // This copy of the text is what goes to the clipboard and what the check after the wait
    // compares with.
    const QString text = m_details;
    // The function is copied into the coroutine so that it stays alive through the await even if
    // the widget is destroyed. An unset member falls back to the system clipboard.
    SystemCopy systemCopy = m_systemCopy ? m_systemCopy : clipboardSystemCopy();
    CopyOutcome outcome = CopyOutcome::Copied;
    try {
        co_await systemCopy(text);
    } catch (...) {
        outcome = CopyOutcome::Failed;
        DevConsole::print(QStringLiteral("FailureDetails: copy failed: ")
                          + FatalHandler::describe(std::current_exception()));
    }
    // An outcome is dropped if it no longer fits the shown text. If copying "A" is under way when
    // setDetails("B") runs, the button must keep offering to copy "B" and not claim "Copied".
    if (!self || self->m_details != text)
        co_return;
    self->m_copyOutcome = outcome;
    self->refresh();
}

FailureNotice::FailureNotice(const QString &message, const QString &details, const QString &messageKey,
                             const QColor &color, double fontSize, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *sentence = makePlainLabel(message, this);
    sentence->setObjectName(messageKey);
    sentence->setWordWrap(true);
    QFont font = sentence->font();
    // The size is in points, unlike the details body, which is set in pixels.
    font.setPointSizeF(fontSize);
    sentence->setFont(font);
    QPalette palette = sentence->palette();
    palette.setColor(QPalette::WindowText, color);
    sentence->setPalette(palette);
    column->addWidget(sentence);
    // The details start folded, and with blank text the whole control hides, leaving just the
    // sentence.
    m_details = new FailureDetails(details, false, QStringLiteral("Details"), {}, this);
    column->addWidget(m_details);
    column->addStretch();
}

void showFailureSnackBar(OverlayLayer &layer, const QString &details, const QString &sentence,
                         std::chrono::milliseconds duration, const QString &key)
{
    MessageBarSpec spec;
    spec.text = sentence;
    spec.background = Palette::failureRed;
    spec.textColor = Qt::white;
    spec.duration = duration;
    spec.key = key;
    if (!isBlank(details)) {
        spec.actionLabel = QStringLiteral("Details");
        spec.actionKey = QStringLiteral("failure_snackbar_details");
        // The action may run long after this function returns, so it holds its own copies of the
        // strings and a guarded pointer to the host instead of the layer reference. A host that is
        // gone or hidden makes the click do nothing.
        spec.onAction = [host = QPointer<QWidget>(layer.host()), details, sentence] {
            if (host && host->isVisible())
                showFailureDetailsDialog(host, details, sentence);
        };
    }
    layer.showMessageBar(std::move(spec));
}

QDialog *showFailureDetailsDialog(QWidget *over, const QString &details, const QString &sentence)
{
    auto *dialog = new QDialog(over);
    dialog->setObjectName(QStringLiteral("failure_details_dialog"));
    // The dialog deletes itself on close, so the returned pointer must not be used after that
    // unless it is guarded.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #202020; }"));
    auto *outer = new QVBoxLayout(dialog);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    QLabel *text = makeSelectableLabel(sentence, content);
    text->setObjectName(QStringLiteral("failure_dialog_sentence"));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    text->setPalette(palette);
    column->addWidget(text);
    column->addSpacing(8);
    // The user has already asked for the details, so they start unfolded here.
    column->addWidget(new FailureDetails(details, true, QStringLiteral("Details"), {}, content));
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("failure_dialog_close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    outer->addWidget(buttons);
    dialog->open();
    return dialog;
}
