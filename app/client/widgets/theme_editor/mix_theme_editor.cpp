/*
 * Lets the host set or clear the live mix's theme and follows each request until it is settled. A
 * Set passes from the field through applyTheme() to the link, and its answer or the watchdog ends
 * in onApplyVerdict(); a Clear carries no callback and shows its result only through the mix
 * status. New status facts enter through setInputs(), where syncServerTheme() advances the follow
 * state and may rewrite the field and the stored preference. Widget state is redrawn from the
 * members by refresh(), so a change to them has to be followed by that call.
 */
#include "widgets/theme_editor/mix_theme_editor.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/pref_migration.h"
#include "kit/preferences.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/mix_status.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Text in the accent is lifted so it reads on the dark surface.
const QString kAccent = Palette::accent.lighter(160).name();
const QString kError = QStringLiteral("#EF5350");
} // namespace

// Flattens the mix status into the editor's inputs. The server theme stays unset until the status
// has been read, which the sync step tells apart from an empty theme.
MixThemeEditorInputs themeEditorInputsOf(const MixStatus &status, std::optional<QString> posture)
{
    MixThemeEditorInputs in;
    if (status.hasStatus)
        in.serverTheme = status.themeDescription;
    // Description and id are taken as a pair from one source, the pending theme first and the kept
    // one otherwise. Mixing the two would match one request's text with another's id.
    if (status.pendingThemeDescription) {
        in.pendingTheme = status.pendingThemeDescription;
        in.pendingThemeId = status.pendingThemeId;
    } else {
        in.pendingTheme = status.keptThemeDescription;
        in.pendingThemeId = status.keptThemeIntentId;
    }
    in.intentResult = status.themeIntentResult;
    in.steeringEvidence = status.steeringEvidence;
    in.steeringSource = status.steeringSource;
    in.posture = std::move(posture);
    in.shortfallClips = status.shortfallClips;
    in.shortfallReason = status.shortfallReason;
    in.shortfallCode = status.shortfallCode;
    return in;
}

// Builds the widgets, then connects them, then draws once. refresh() touches the label, button and
// row pointers unchecked, so it may run only after they are all made.
MixThemeEditor::MixThemeEditor(Env env, MixThemeEditorInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_env(env)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mix-config-theme"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget(this);
    outer->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *title = makePlainLabel(QStringLiteral("Theme"), m_body);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 600;"));
    column->addWidget(title);
    m_helper = makePlainLabel(QString(), m_body);
    m_helper->setObjectName(QStringLiteral("mix-config-theme-helper"));
    m_helper->setWordWrap(true);
    m_helper->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    column->addWidget(m_helper);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QLineEdit(m_body);
    m_field->setObjectName(QStringLiteral("mix-config-theme-field"));
    m_field->setPlaceholderText(QStringLiteral("e.g. midnight jazz, neon city"));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: #2A2A2A; border: 1px solid #444; "
                                          "border-radius: 6px; padding: 6px 8px; }"));
    row->addWidget(m_field, 1);
    m_set = new QPushButton(QStringLiteral("Set"), m_body);
    m_set->setObjectName(QStringLiteral("mix-config-theme-apply"));
    m_clear = new QPushButton(QStringLiteral("Clear"), m_body);
    m_clear->setObjectName(QStringLiteral("mix-config-theme-clear"));
    for (QPushButton *button : {m_set, m_clear}) {
        button->setCursor(Qt::PointingHandCursor);
        // One arg() call fills both places of %1, so text and border share the accent.
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 6px; "
                                             "padding: 6px 12px; } QPushButton:disabled { color: #A6A6A6; border-color: "
                                             "#444; }")
                                  .arg(kAccent));
        row->addWidget(button);
    }
    column->addLayout(row);
    m_pendingRow = new QWidget(m_body);
    m_pendingRow->setObjectName(QStringLiteral("mix-config-theme-pending"));
    auto *pending = new QHBoxLayout(m_pendingRow);
    pending->setContentsMargins(0, 0, 0, 0);
    QLabel *spinner = makePlainLabel(QStringLiteral("◌"), m_pendingRow);
    spinner->setStyleSheet(QStringLiteral("color: %1;").arg(kAccent));
    pending->addWidget(spinner);
    QLabel *setting = makePlainLabel(QStringLiteral("Setting theme…"), m_pendingRow);
    setting->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    pending->addWidget(setting, 1);
    column->addWidget(m_pendingRow);
    m_verdict = makePlainLabel(QString(), m_body);
    m_verdict->setObjectName(QStringLiteral("mix-config-theme-verdict"));
    m_verdict->setWordWrap(true);
    column->addWidget(m_verdict);

    connect(m_set, &QPushButton::clicked, this, &MixThemeEditor::applyTheme);
    connect(m_clear, &QPushButton::clicked, this, &MixThemeEditor::clearTheme);
    connect(m_field, &QLineEdit::returnPressed, this, &MixThemeEditor::applyTheme);
    // A store change only redraws, chiefly for the connection class; the theme facts change
    // through setInputs() alone.
    if (m_env.mixStore)
        connect(m_env.mixStore, &MixStore::changed, this, &MixThemeEditor::refresh);
    // Without a clock there is no watchdog, and a Set then waits for its answer without a time
    // limit.
    if (m_env.clock) {
        m_watchdog = m_env.clock->createTimer();
        m_watchdog->setSingleShot(true);
    }
    refresh();
    // The restore starts before the sync, so its read is under way before the sync can write the
    // same key. Whichever ends first, a server theme wins: the restore fills only an empty field,
    // and the sync overwrites a restored text.
    afterFrame(this, [this] {
        fireAndForget(restoreTheme(), QStringLiteral("theme restore"));
        syncServerTheme();
    });
}

MixThemeEditor::~MixThemeEditor()
{
    if (m_watchdog)
        m_watchdog->stop();
}

// The inputs must be stored first, since both calls read them. The sync redraws a second time only
// if it changed the verdict or the request is still open.
void MixThemeEditor::setInputs(MixThemeEditorInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
    syncServerTheme();
}

// Three waits count as pending: this editor's own unanswered Set, a theme the status reports as
// pending or kept, and a deferred theme the status has yet to settle.
bool MixThemeEditor::pendingShown() const
{
    return m_pendingApply || m_inputs.pendingTheme || m_follow.deferredTheme;
}

// Sends the trimmed field text, ignoring empty text and a second Set while one is unanswered. The
// Enter key needs this check, as disabling the button does not stop it.
void MixThemeEditor::applyTheme()
{
    const QString theme = m_field->text().trimmed();
    if (theme.isEmpty() || m_pendingApply)
        return;
    // The number ties an answer to its Set. The first Set gets 1 and its verdict raises the
    // counter to 2, so a second outcome carrying 1 is dropped; the next Set gets 3.
    const int generation = ++m_applyGeneration;
    m_pendingApply = theme;
    m_follow = {};
    refresh();
    // The outcome may arrive after the editor is gone, and the editor may also be destroyed during
    // the send itself, hence the check right after it.
    QPointer<MixThemeEditor> self(this);
    ActionAckCallback onOutcome = [self, generation](ActionAckOutcome outcome, const std::optional<QString> &code) {
        if (self)
            self->onApplyVerdict(generation, outcome, code);
    };
    bool sent = false;
    if (m_env.setTheme)
        sent = m_env.setTheme(theme, std::move(onOutcome));
    else if (m_env.link)
        sent = m_env.link->requestSetTheme(theme, std::move(onOutcome));
    if (!self)
        return;
    // Nothing went out, so the pending mark is taken back at once and the stored preference stays
    // as it was.
    if (!sent) {
        m_pendingApply.reset();
        refresh();
        snackNotConnected();
        return;
    }
    // The outcome may already have come during the send; m_pendingApply is then empty and no
    // watchdog is needed.
    if (m_pendingApply && m_watchdog) {
        m_watchdog->stop();
        // The timer is reused for each Set, so the previous connection with its old generation is
        // removed before a new one is made.
        disconnect(m_watchdog.get(), &Timer::timeout, this, nullptr);
        connect(m_watchdog.get(), &Timer::timeout, this,
                [this, generation] { onApplyVerdict(generation, ActionAckOutcome::Lost, std::nullopt); });
        m_watchdog->start(kWatchdog);
    }
    // Stored once the request went out, without waiting for the host's verdict.
    fireAndForget(writeThemePreference(theme), QStringLiteral("theme preference"));
}

void MixThemeEditor::onApplyVerdict(int generation, ActionAckOutcome outcome, const std::optional<QString> &code)
{
    // A late outcome of an older Set, or a watchdog whose Set was answered, changes nothing.
    if (generation != m_applyGeneration)
        return;
    // Copied before the reset below, because the deferred case still needs the text.
    const std::optional<QString> text = m_pendingApply;
    // Closes this generation, so of the answer and the watchdog only the first to arrive counts.
    ++m_applyGeneration;
    if (m_watchdog)
        m_watchdog->stop();
    m_pendingApply.reset();
    // Deferred counts as waiting only if the status does not show that theme yet. If it does,
    // nothing is left to wait for and the ordinary verdict is shown.
    if (outcome == ActionAckOutcome::Applied && code == u"theme_deferred" && text && text != m_inputs.serverTheme) {
        // Taken, to be decided later: the status settles it.
        m_follow.deferredTheme = text;
        m_follow.verdict = {};
    } else {
        m_follow.verdict = themeAckVerdict(outcome);
    }
    refresh();
}

// If the request cannot be sent, field, verdict and preference are left untouched. Once it is
// sent, all three are cleared without waiting for the host.
void MixThemeEditor::clearTheme()
{
    if (!m_env.link || !m_env.link->requestClearTheme()) {
        snackNotConnected();
        return;
    }
    m_follow = {};
    m_field->clear();
    refresh();
    fireAndForget(removeThemePreference(), QStringLiteral("theme preference"));
}

void MixThemeEditor::syncServerTheme()
{
    const ThemeVerdict verdictBefore = m_follow.verdict;
    const ThemeFollowAnswer answer =
        followKeptTheme(m_follow, {m_inputs.serverTheme, m_inputs.pendingTheme, m_inputs.pendingThemeId,
                                   m_inputs.intentResult});
    // Compared first, because setText() moves the cursor even when the text is the same.
    if (answer.fieldText && m_field->text().trimmed() != *answer.fieldText)
        m_field->setText(*answer.fieldText);
    if (!(verdictBefore == m_follow.verdict) || answer.open)
        refresh();
    // While the request is open the server theme is not marked as synced, so a later call can
    // still take it into the field.
    if (answer.open)
        return;
    // Suppose "midnight jazz" is synced and the user types "neon": further statuses with "midnight
    // jazz" return here and leave the typing alone, until the host reports another theme.
    if (!m_inputs.serverTheme || m_inputs.serverTheme == m_lastSyncedTheme)
        return;
    // The field follows only a real change on the host, never over what the user types otherwise.
    m_lastSyncedTheme = m_inputs.serverTheme;
    if (m_field->text().trimmed() != *m_inputs.serverTheme)
        m_field->setText(*m_inputs.serverTheme);
    if (m_env.preferences) {
        // An empty server theme means none is set, so the key is removed rather than stored as
        // empty text.
        if (!m_inputs.serverTheme->isEmpty())
            m_env.preferences->setString(kThemeKey, *m_inputs.serverTheme);
        else
            fireAndForget(removeThemePreference(), QStringLiteral("theme preference"));
    }
}

QCoro::Task<> MixThemeEditor::restoreTheme()
{
    if (!m_env.preferences)
        co_return;
    // The editor may be destroyed while the read is suspended, so self is tested before any member
    // is used.
    QPointer<MixThemeEditor> self(this);
    QCoro::Task<std::optional<QString>> read = migratedGetString(*m_env.preferences, kThemeKey);
    const std::optional<QString> saved = co_await std::move(read);
    // The restored text is only a prefill: Set sends it.
    if (self && saved && !saved->isEmpty() && m_field->text().isEmpty())
        m_field->setText(*saved);
}

// Takes the text by value, because the coroutine can outlive the caller's string.
QCoro::Task<> MixThemeEditor::writeThemePreference(QString theme)
{
    if (!m_env.preferences)
        co_return;
    // Kept in a local so that nothing after the suspension reads a member of an editor that may be
    // gone. The write comes after the migration, which makes the new theme the last value stored.
    Preferences *preferences = m_env.preferences;
    QCoro::Task<> migrating = migrateLegacyPrefKey(*preferences, kThemeKey);
    co_await std::move(migrating);
    preferences->setString(kThemeKey, theme);
}

QCoro::Task<> MixThemeEditor::removeThemePreference()
{
    if (!m_env.preferences)
        co_return;
    QCoro::Task<> removing = removeWithLegacy(*m_env.preferences, kThemeKey);
    co_await std::move(removing);
}

void MixThemeEditor::snackNotConnected()
{
    showSnack(this, QStringLiteral("Not connected to the host. Try again once it's back."),
              std::chrono::milliseconds(2000), QStringLiteral("mix-config-theme-not-connected"));
}

// Shows the body only on a host connection; with no store the editor counts as the host's.
void MixThemeEditor::refresh()
{
    const bool host = !m_env.mixStore || m_env.mixStore->connection().connectionClass == ConnectionClass::Host;
    m_body->setVisible(host);
    m_helper->setText(themeHelperLine({m_inputs.steeringEvidence, m_inputs.steeringSource, m_inputs.posture,
                                       m_inputs.shortfallClips, m_inputs.shortfallReason, m_inputs.shortfallCode}));
    // Only this editor's own unanswered Set locks the buttons. A theme pending in the status shows
    // the waiting row but leaves both usable.
    m_set->setEnabled(!m_pendingApply);
    m_clear->setEnabled(!m_pendingApply);
    const bool pending = pendingShown();
    m_pendingRow->setVisible(pending);
    // A pending theme hides the verdict, so an old result never stands beside the waiting row.
    const bool showVerdict = !pending && m_follow.verdict.text.has_value();
    m_verdict->setVisible(showVerdict);
    m_verdict->setText(m_follow.verdict.text.value_or(QString()));
    // Setting a style sheet polishes again even when it is the same: only on a change of look.
    const QString look =
        QStringLiteral("color: %1; font-size: 12px;").arg(m_follow.verdict.good ? QStringLiteral("#9E9E9E") : kError);
    if (m_verdict->styleSheet() != look)
        m_verdict->setStyleSheet(look);
}
