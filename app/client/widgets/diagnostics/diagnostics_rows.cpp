/*
 * Builds the Settings rows that send or save diagnostics, save a recording, send a note and open
 * the help pages, plus a free coroutine that sends diagnostics with message bars around it. A
 * click on one of the first four starts a coroutine through fireAndForget: it marks the row busy,
 * awaits work done through the row's DiagnosticsScreenContext and reports the outcome on the
 * overlay. A row may be destroyed during the wait, so its coroutine takes a QPointer to itself
 * beforehand and checks it before touching a member again. These four rows derive from
 * HostOnlyRow, which hides them unless the connection class is Host.
 */
#include "widgets/diagnostics/diagnostics_rows.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

// Holds the flag that sendDiagnosticsAndReport raises for the length of a send. The function-local
// static gives the process one flag, and the returned reference lets callers write it. It has no
// lock, so reads and writes belong on one thread.
bool &inFlight()
{
    static bool flag = false;
    return flag;
}

// The object name is `key`, a handle that stays the same when setBusy or setSaving changes the
// text on the button.
QPushButton *actionButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    return button;
}

/// Disabling the focused button would hand the focus on to the next control, and the scrolling
/// Settings panel would jump to wherever that lies; the focus is let go of where it is instead.
void setEnabledInPlace(QPushButton *button, bool enabled)
{
    if (!enabled && button->hasFocus())
        button->clearFocus();
    button->setEnabled(enabled);
}

// The caller passes the idle text each time, because the button keeps no copy of it once the
// working text replaces it.
void setBusy(QPushButton *button, bool busy, const QString &idleText)
{
    button->setText(busy ? QStringLiteral("Sending…") : idleText);
    // Going busy lets go of the focus; going idle enables the button but does not give the focus
    // back.
    setEnabledInPlace(button, !busy);
}

void setSaving(QPushButton *button, bool busy, const QString &idleText)
{
    button->setText(busy ? QStringLiteral("Saving…") : idleText);
    setEnabledInPlace(button, !busy);
}

// Does nothing without an overlay, so callers may pass a null pointer without testing it first.
void showBar(OverlayLayer *overlay, const QString &text, std::chrono::milliseconds duration, const QString &key = {})
{
    if (!overlay)
        return;
    MessageBarSpec spec;
    spec.text = text;
    spec.duration = duration;
    spec.key = key;
    overlay->showMessageBar(std::move(spec));
}

void showRedBar(OverlayLayer *overlay, const QString &text, std::chrono::milliseconds duration, const QString &key)
{
    if (!overlay)
        return;
    MessageBarSpec spec;
    spec.text = text;
    spec.background = Palette::failureRed;
    spec.duration = duration;
    spec.key = key;
    overlay->showMessageBar(std::move(spec));
}

/// The technical lines of a refusal: its code, status and message.
QString replyFailureDetail(const json::object &reply)
{
    // A field for which jsonQString yields nothing adds no line, and neither does an empty
    // message. A reply with code "busy", status "error" and no message gives "code: busy" and
    // "status: error" on two lines.
    QStringList lines;
    if (auto code = jsonQString(reply, "code"))
        lines << QStringLiteral("code: ") + *code;
    if (auto status = jsonQString(reply, "status"))
        lines << QStringLiteral("status: ") + *status;
    if (auto message = jsonQString(reply, "message"); message && !message->isEmpty())
        lines << QStringLiteral("message: ") + *message;
    return lines.join(u'\n');
}

class FileDialogSaveDialog final : public DiagnosticsSaveDialog
{
public:
    // This coroutine has no suspension point: getSaveFileName blocks until the user answers, while
    // the dialog's own event loop keeps handling events.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override
    {
        const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(),
                                                          QStringLiteral("Save diagnostics"), suggestedName,
                                                          QStringLiteral("Zip archives (*.zip)"));
        // A cancelled dialog returns an empty string; it becomes nullopt so that the caller cannot
        // take it for a path.
        co_return path.isEmpty() ? std::nullopt : std::optional(path);
    }
};

} // namespace

DiagnosticsScreenContext &appDiagnosticsContext()
{
    // Built on first use and kept until the process ends. Callers share this one object, so what
    // one writes the next one reads.
    static DiagnosticsScreenContext context;
    return context;
}

std::shared_ptr<DiagnosticsSaveDialog> fileDialogSaveDialog()
{
    return std::make_shared<FileDialogSaveDialog>();
}

void diagnosticRefSnackBar(OverlayLayer &overlay, const QString &ref, SystemCopy copy)
{
    MessageBarSpec spec;
    spec.text = ProductCopy::diagnosticsSent(ref);
    spec.duration = 20s;
    spec.key = QStringLiteral("diagnostics_ref_snackbar");
    spec.actionLabel = QStringLiteral("Copy");
    spec.actionKey = QStringLiteral("diagnostics_ref_copy");
    // The action runs later, when the button is pressed, so the lambda keeps its own copies of the
    // reference and the copy function. The fallback to the clipboard is chosen here, when the bar
    // is made, not at the click.
    spec.onAction = [ref, copy = copy ? copy : clipboardSystemCopy()] {
        fireAndForget(copy(ref), QStringLiteral("copy the diagnostics reference"));
    };
    overlay.showMessageBar(std::move(spec));
}

bool diagnosticsSendInFlight()
{
    return inFlight();
}

// Allows one send at a time in the whole process. The caller gets nullopt only when another run
// holds the flag; a send that failed returns a result whose ok() is false, and an exception is
// passed on after the flag is lowered.
QCoro::Task<std::optional<DiagnosticSendResult>> sendDiagnosticsAndReport(
    QPointer<OverlayLayer> overlay, std::function<QCoro::Task<DiagnosticSendResult>()> send, SystemCopy copy)
{
    if (inFlight())
        co_return std::nullopt;
    // Raised before the first co_await, so a second call that arrives during a wait sees it and
    // gives up.
    inFlight() = true;
    DiagnosticSendResult result;
    try {
        // A zero timer fires on a later pass of the event loop, so the work below does not run
        // inside the call that started it.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        // The overlay may have gone during the wait; the QPointer is then null and the send goes
        // on without bars.
        if (overlay) {
            overlay->hideCurrent();
            showBar(overlay, QStringLiteral("Sending diagnostics…"), 120s, QStringLiteral("diagnostics_sending"));
        }
        QCoro::Task<DiagnosticSendResult> sending = send();
        result = co_await std::move(sending);
    } catch (...) {
        // The flag has to fall on this path too, or no later call in this process could get past
        // the check at the top.
        inFlight() = false;
        throw;
    }
    inFlight() = false;
    if (overlay) {
        // The sending bar was given 120 s; it has to make way as soon as the outcome is known.
        overlay->hideCurrent();
        if (result.ok())
            diagnosticRefSnackBar(*overlay, *result.ref, std::move(copy));
        else
            showRedBar(overlay, result.message, 8s, QStringLiteral("diagnostics_send_failed_snackbar"));
    }
    co_return result;
}

HostOnlyRow::HostOnlyRow(MixStore *mixStore, QWidget *parent)
    : QWidget(parent)
    , m_mixStore(mixStore)
{
    // A null store is allowed: there is no signal to follow, isHostConnection stays false and the
    // row remains hidden.
    if (mixStore)
        connect(mixStore, &MixStore::changed, this, &HostOnlyRow::refreshVisibility);
    // Not shown here, before the subclass made its controls: those would stay hidden until the
    // layout's next turn, and a hidden control cannot take the focus. Whoever lays the row out
    // shows it with its controls.
    if (!isHostConnection())
        refreshVisibility();
}

// m_mixStore is a QPointer, so a store destroyed before the row counts as no host connection
// instead of leaving a dangling pointer.
bool HostOnlyRow::isHostConnection() const
{
    return m_mixStore && m_mixStore->connection().connectionClass == ConnectionClass::Host;
}

// QWidget::show() calls this virtual method, so a container cannot get round the host test. On
// another connection a request to show becomes a hide and is not remembered; refreshVisibility
// shows the row once the store reports a host connection.
void HostOnlyRow::setVisible(bool visible)
{
    QWidget::setVisible(visible && isHostConnection());
}

// Looks only at the connection, so a change of the store also shows a row that a container had
// hidden, if the connection is the host's.
void HostOnlyRow::refreshVisibility()
{
    setVisible(isHostConnection());
}

// ---- send

SendDiagnosticsRow::SendDiagnosticsRow(DiagnosticsScreenContext context, std::function<void(QString)> onRef,
                                       QWidget *parent)
    : HostOnlyRow(context.mixStore, parent)
    , m_context(std::move(context))
    , m_onRef(std::move(onRef))
{
    // Taking the context by move is fine after the base class has read context.mixStore: bases are
    // initialised before members, whatever order the list is written in.
    auto *column = new QVBoxLayout(this);
    auto *line = new QHBoxLayout;
    m_button = actionButton(QStringLiteral("Send diagnostics"), QStringLiteral("send_diagnostics_button"), this);
    line->addWidget(m_button);
    line->addWidget(makePlainLabel(QStringLiteral("Sends your logs to us and gives you a reference code."), this), 1);
    column->addLayout(line);
    // The reference and its copy button share this container, so refresh can hide both with one
    // call until a send has succeeded.
    m_refRow = new QWidget(this);
    auto *refLine = new QHBoxLayout(m_refRow);
    refLine->setContentsMargins(0, 0, 0, 0);
    m_refLabel = makeSelectableLabel(QString(), m_refRow);
    m_refLabel->setObjectName(QStringLiteral("last_diagnostic_ref"));
    refLine->addWidget(m_refLabel, 1);
    // A word, not a symbol: the two-squares sign has no glyph in the usual Linux fonts.
    auto *copy = actionButton(QStringLiteral("Copy"), QStringLiteral("copy_diagnostic_ref"), m_refRow);
    copy->setToolTip(QStringLiteral("Copy reference code"));
    refLine->addWidget(copy);
    column->addWidget(m_refRow);
    // The copy function is looked up at the click, unlike in diagnosticRefSnackBar.
    connect(copy, &QPushButton::clicked, this, [this] {
        if (m_lastRef)
            fireAndForget((m_context.copy ? m_context.copy : clipboardSystemCopy())(*m_lastRef),
                          QStringLiteral("copy the diagnostics reference"));
    });
    // `m_sending` guards this row alone; it is not the flag behind diagnosticsSendInFlight.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_sending)
            fireAndForget(send(), QStringLiteral("send diagnostics"));
    });
    refresh();
}

// Derives the look of the row from m_sending and m_lastRef, so call it after changing either. The
// last reference stays in view during a new send and after a failed one, because only a success
// overwrites it.
void SendDiagnosticsRow::refresh()
{
    setBusy(m_button, m_sending, QStringLiteral("Send diagnostics"));
    m_refRow->setVisible(m_lastRef.has_value());
    if (m_lastRef)
        m_refLabel->setText(ProductCopy::settingsSessionDiagnosticsLastRef(*m_lastRef));
}

// Goes through buildAndSendDiagnostics and not sendDiagnosticsAndReport, so progress shows on the
// button instead of a bar and the process-wide flag is not raised here.
QCoro::Task<> SendDiagnosticsRow::send()
{
    // Taken before the wait: a deleted row cannot be tested through `this`, but the QPointer turns
    // null.
    QPointer<SendDiagnosticsRow> self(this);
    m_sending = true;
    refresh();
    QCoro::Task<DiagnosticSendResult> sending = buildAndSendDiagnostics(m_context.tools);
    const DiagnosticSendResult result = co_await std::move(sending);
    if (!self)
        co_return;
    m_sending = false;
    if (result.ok()) {
        // The reference is kept for refresh and handed to m_onRef even when there is no overlay to
        // show it on.
        m_lastRef = *result.ref;
        if (m_onRef)
            m_onRef(*result.ref);
        if (m_context.overlay)
            diagnosticRefSnackBar(*m_context.overlay, *result.ref, m_context.copy);
    } else if (m_context.overlay) {
        showFailureSnackBar(*m_context.overlay, result.detail, result.message, 6s,
                            QStringLiteral("send_diagnostics_failed_snackbar"));
    }
    refresh();
}

// ---- save

SaveDiagnosticsRow::SaveDiagnosticsRow(DiagnosticsScreenContext context, QWidget *parent)
    : HostOnlyRow(context.mixStore, parent)
    , m_context(std::move(context))
{
    auto *line = new QHBoxLayout(this);
    m_button = actionButton(QStringLiteral("Save diagnostics"), QStringLiteral("save_diagnostics_button"), this);
    line->addWidget(m_button);
    line->addWidget(makePlainLabel(QStringLiteral("Saves a file you can attach to a bug report."), this), 1);
    // The enabled state doubles as the busy mark: setSaving disables the button for the length of
    // a save, so this row needs no flag of its own.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_button->isEnabled())
            fireAndForget(save(), QStringLiteral("save diagnostics"));
    });
}

QCoro::Task<> SaveDiagnosticsRow::save()
{
    QPointer<SaveDiagnosticsRow> self(this);
    setSaving(m_button, true, QStringLiteral("Save diagnostics"));
    // This local shared pointer keeps the dialog alive across the wait, even if the row and its
    // context are destroyed first.
    std::shared_ptr<DiagnosticsSaveDialog> dialog = m_context.saveDialog ? m_context.saveDialog
                                                                         : fileDialogSaveDialog();
    DiagnosticsSaveOutcome outcome;
    std::exception_ptr unexpected;
    try {
        QCoro::Task<DiagnosticsSaveOutcome> saving = saveDiagnostics(m_context.tools, *dialog);
        outcome = co_await std::move(saving);
    } catch (...) {
        // The exception is kept and not handled here, so that the check on `self` and the reset of
        // the button run the same way after success and failure.
        unexpected = std::current_exception();
    }
    if (!self)
        co_return;
    setSaving(m_button, false, QStringLiteral("Save diagnostics"));
    // An exception goes to the log only; a failure that saveDiagnostics reports in its outcome is
    // shown to the user.
    if (unexpected) {
        AppLog::e(QStringLiteral("diagnostics"), QStringLiteral("while saving diagnostics"),
                  FatalHandler::describe(unexpected));
        co_return;
    }
    // A saved path is tested first and wins over an error. An outcome with neither shows no bar.
    if (outcome.savedPath)
        showBar(m_context.overlay, ProductCopy::settingsSessionDiagnosticsSaved(*outcome.savedPath), 8s);
    else if (outcome.error && m_context.overlay)
        showFailureSnackBar(*m_context.overlay, outcome.detail, *outcome.error, 6s,
                            QStringLiteral("save_diagnostics_failed_snackbar"));
}

// ---- recording

SaveRecordingSection::SaveRecordingSection(DiagnosticsScreenContext context, QWidget *parent)
    : HostOnlyRow(context.mixStore, parent)
    , m_context(std::move(context))
{
    auto *line = new QHBoxLayout(this);
    m_button = actionButton(QStringLiteral("● Save recording"), QStringLiteral("save_recording_button"), this);
    line->addWidget(m_button);
    line->addWidget(makePlainLabel(ProductCopy::settingsSessionRecordingCaption(), this), 1);
    // An empty saveRecording makes the click do nothing. Without this test save() would call it,
    // get std::bad_function_call and show a failure bar.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_button->isEnabled() && m_context.saveRecording)
            fireAndForget(save(), QStringLiteral("save recording"));
    });
}

// Knows two kinds of failure: a thrown exception and a reply whose status is not "success". Both
// show the same sentence under the same key and differ only in the technical detail.
QCoro::Task<> SaveRecordingSection::save()
{
    QPointer<SaveRecordingSection> self(this);
    setSaving(m_button, true, QStringLiteral("● Save recording"));
    json::object reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_context.saveRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    setSaving(m_button, false, QStringLiteral("● Save recording"));
    const QString sentence = QStringLiteral("Couldn't save the recording. Try again.");
    if (failure) {
        if (m_context.overlay)
            showFailureSnackBar(*m_context.overlay, FatalHandler::describe(failure), sentence, 6s,
                                QStringLiteral("save_recording_failed_snackbar"));
        co_return;
    }
    if (jsonString(reply, "status") == "success") {
        // A success without a path, or with an empty one, still counts as saved; only the sentence
        // loses the path.
        const auto path = jsonQString(reply, "path");
        showBar(m_context.overlay,
                path && !path->isEmpty() ? ProductCopy::settingsSessionRecordingSaved(*path)
                                         : QStringLiteral("Recording saved."),
                6s);
    } else if (m_context.overlay) {
        showFailureSnackBar(*m_context.overlay, replyFailureDetail(reply), sentence, 6s,
                            QStringLiteral("save_recording_failed_snackbar"));
    }
}

// ---- feedback

FeedbackRow::FeedbackRow(DiagnosticsScreenContext context, std::optional<QString> ref, QWidget *parent)
    : HostOnlyRow(context.mixStore, parent)
    , m_context(std::move(context))
    , m_ref(std::move(ref))
{
    setObjectName(QStringLiteral("settings-feedback-row"));
    auto *column = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("feedback_text_field"));
    m_text->setPlaceholderText(QStringLiteral("Tell us what you think"));
    m_text->setMinimumHeight(80);
    column->addWidget(m_text);
    QLabel *note = makePlainLabel(
        QStringLiteral("We read your note. It's sent without logs or song information, and we "
                       "can't reply unless you include contact details."),
        this);
    note->setObjectName(QStringLiteral("feedback-what-happens-note"));
    note->setWordWrap(true);
    column->addWidget(note);
    // The checkbox exists only when there is a reference to attach. Otherwise m_attach stays null,
    // which is why refresh and send test it.
    if (m_ref) {
        m_attach = new QCheckBox(ProductCopy::settingsFeedbackAttachRef(*m_ref), this);
        m_attach->setObjectName(QStringLiteral("attach_diag_ref_switch"));
        column->addWidget(m_attach);
    }
    m_button = actionButton(QStringLiteral("Send feedback"), QStringLiteral("send_feedback_button"), this);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    m_empty = makePlainLabel(QStringLiteral("Write a note to send it."), this);
    m_empty->setObjectName(QStringLiteral("feedback-empty-note"));
    column->addWidget(m_empty);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        // Trimming makes a note of nothing but spaces count as blank, as it does in send(). The
        // row is refreshed only when the note turns from blank to filled or back, not on each
        // keystroke.
        const bool hasText = !m_text->toPlainText().trimmed().isEmpty();
        if (hasText != m_hasText) {
            m_hasText = hasText;
            refresh();
        }
    });
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_sending)
            fireAndForget(send(), QStringLiteral("send feedback"));
    });
    refresh();
}

void FeedbackRow::refresh()
{
    // Read-only and not disabled, so the text cannot drift from the note being sent but can still
    // be selected.
    m_text->setReadOnly(m_sending);
    if (m_attach)
        m_attach->setEnabled(!m_sending);
    setBusy(m_button, m_sending, QStringLiteral("Send feedback"));
    // Has to follow setBusy, which enables the button whenever no send is running. With a blank
    // note on an idle row, setBusy turns the button on and this line turns it off again.
    m_button->setEnabled(!m_sending && m_hasText && m_context.submitFeedback);
    m_empty->setVisible(!m_hasText && !m_sending);
}

// Checks, submits and reports one note. The field is cleared only on status "ok"; any other ending
// leaves the note there for another try.
QCoro::Task<> FeedbackRow::send()
{
    const QString note = m_text->toPlainText().trimmed();
    if (m_sending || note.isEmpty() || !m_context.submitFeedback)
        co_return;
    // The limit counts UTF-8 bytes, not characters: 8192 ASCII letters pass, while 4097 letters of
    // two bytes each make 8194 and are refused before submitFeedback is called.
    if (note.toUtf8().size() > kMaxNoteBytes) {
        showRedBar(m_context.overlay, QStringLiteral("Your note is too long. Shorten it and send again."), 5s,
                   QStringLiteral("feedback_too_long_snackbar"));
        co_return;
    }
    QPointer<FeedbackRow> self(this);
    m_sending = true;
    refresh();
    // Read before the wait, so the box counts as it stood at the moment of sending. Unchecked or
    // missing, it gives nullopt and the note goes without the reference.
    const std::optional<QString> ref = (m_attach && m_attach->isChecked()) ? m_ref : std::nullopt;
    json::object reply;
    std::exception_ptr failure;
    try {
        QCoro::Task<json::object> submitting = m_context.submitFeedback(note, ref);
        reply = co_await std::move(submitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_sending = false;
    refresh();
    const QString key = QStringLiteral("feedback_failed_snackbar");
    if (failure) {
        if (m_context.overlay)
            showFailureSnackBar(*m_context.overlay, FatalHandler::describe(failure),
                                QStringLiteral("Couldn't send your note. Try again."), 6s, key);
        co_return;
    }
    const auto status = jsonString(reply, "status");
    if (status == "ok") {
        // clear() emits textChanged, whose handler sets m_hasText to false and calls refresh. As
        // m_sending is already false, the button goes off and the hint to write a note appears.
        m_text->clear();
        showBar(m_context.overlay, QStringLiteral("Feedback sent. Thank you."), 5s,
                QStringLiteral("feedback_sent_snackbar"));
        co_return;
    }
    // The status is tested before the code, so a "disabled" reply keeps its sentence whatever code
    // it carries. "text_too_large" covers a note that passed the local limit but was refused in
    // the reply.
    QString sentence = QStringLiteral("Couldn't send your note. Try again.");
    if (status == "disabled")
        sentence = QStringLiteral(
            "Sending feedback isn't available right now. Your note is still here if you want to copy it.");
    else if (status == "unreachable")
        sentence = QStringLiteral("Couldn't send your note. Check your internet connection and try again.");
    else if (jsonString(reply, "code") == "text_too_large")
        sentence = QStringLiteral("Your note is too long. Shorten it and send again.");
    if (m_context.overlay)
        showFailureSnackBar(*m_context.overlay, replyFailureDetail(reply), sentence, 6s, key);
}

// ---- support

SupportSettingsSection::SupportSettingsSection(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settings-support-section"));
    auto *column = new QVBoxLayout(this);
    // The order matters: an entry's index is also the argument of openPage, where 0 selects the
    // start page and any other value the support page.
    const struct
    {
        const char *label, *key, *failure;
    } entries[2] = {
        {"Getting started", "settings-getting-started",
         "The help page couldn't open. Copy this link into your browser."},
        {"Help and support", "settings-support", "The support page couldn't open. Copy this link into your browser."},
    };
    for (int i = 0; i < 2; ++i) {
        QPushButton *entry = linkButton(QString::fromUtf8(entries[i].label), this);
        entry->setObjectName(QString::fromLatin1(entries[i].key));
        entry->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; "
                                            "text-align: left; }")
                                 .arg(Palette::muted.name()));
        column->addWidget(entry, 0, Qt::AlignLeft);
        m_hints[i] = new QWidget(this);
        auto *hint = new QVBoxLayout(m_hints[i]);
        hint->setContentsMargins(0, 0, 0, 0);
        QLabel *text = makePlainLabel(QString::fromUtf8(entries[i].failure), m_hints[i]);
        text->setObjectName(QString::fromLatin1(entries[i].key) + QStringLiteral("-failed"));
        hint->addWidget(text);
        m_addresses[i] = makeSelectableLabel(QString(), m_hints[i]);
        m_addresses[i]->setObjectName(QString::fromLatin1(entries[i].key) + QStringLiteral("-address"));
        hint->addWidget(m_addresses[i]);
        // Hidden explicitly, so that showing the section does not bring the hint up with it.
        m_hints[i]->hide();
        column->addWidget(m_hints[i]);
        connect(entry, &QPushButton::clicked, this, [this, i] { openPage(i); });
    }
}

// Goes through both hints, so a click also clears what the other entry left behind. If entry 0
// failed earlier and entry 1 fails now, hint 0 is hidden and hint 1 appears with its address; a
// success hides both.
void SupportSettingsSection::openPage(int index)
{
    const QString address = webBase() + (index == 0 ? QStringLiteral("/start") : QStringLiteral("/support"));
    const bool opened = UrlOpener::open(address);
    for (int i = 0; i < 2; ++i) {
        m_hints[i]->setVisible(!opened && i == index);
        if (!opened && i == index)
            m_addresses[i]->setText(address);
    }
}
