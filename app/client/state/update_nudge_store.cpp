/*
 * Turns replies of the update check into what the interface may show: a nudge, a notice, a
 * what's-new text and a dialog. `ingestReply` replaces the stored result on each reply, and the
 * getters derive visibility from that result and from what the user dismissed. The dialog needs
 * more: the first readable reply must have named the version, and `loadDialogMemory` must have
 * supplied the version shown last. `markDialogShown` then records the version so the dialog does
 * not return for it.
 */
#include "state/update_nudge_store.h"

#include "kit/json.h"
#include "kit/log/app_log.h"
#include "kit/preferences.h"

namespace {

std::optional<QString> trimmedText(const json::object &reply, std::string_view key)
{
    return jsonTrimmedText(reply, key);
}

} // namespace

UpdateNudgeStore::UpdateNudgeStore(QObject *parent)
    : QObject(parent)
{}

// Repeated bad replies log only the first time; the flag is shared by both kinds of warning.
void UpdateNudgeStore::warnOnce(const QString &text)
{
    if (m_warned)
        return;
    m_warned = true;
    AppLog::w(QStringLiteral("update-nudge"), text + QStringLiteral(" — nudge stays hidden"));
}

// Only the first readable reply counts, and an empty value counts too. If that reply says up to
// date and a later one reports 2.1, the nudge appears but the dialog does not.
void UpdateNudgeStore::takeStartVerdict(std::optional<QString> display)
{
    if (m_startVerdictTaken)
        return;
    m_startVerdictTaken = true;
    m_startVerdict = std::move(display);
}

void UpdateNudgeStore::ingestReply(const json::object &reply)
{
    const auto verdict = jsonString(reply, "verdict");
    const bool readable = jsonString(reply, "status") == "success"
                          && (verdict == "behind" || verdict == "up_to_date" || verdict == "unknown");
    // An unreadable reply clears what earlier replies gave but leaves the start verdict open for
    // the next readable one.
    if (!readable) {
        warnOnce(QStringLiteral("unreadable get_update_check reply: ") + QString::fromStdString(encodeJson(reply)));
        m_result.reset();
        m_notice.reset();
        m_whatsNew.reset();
        emit changed();
        return;
    }
    // The notice does not depend on the verdict or the versions, so it survives even when the
    // result below is reset.
    m_notice = trimmedText(reply, "notice");
    m_whatsNew = verdict == "behind" ? trimmedText(reply, "whats_new") : std::nullopt;
    // A value that is not text reads as absent, so it hides the nudge instead of failing the refresh.
    const std::optional<AppVersion> current = AppVersion::tryParse(jsonQString(reply, "current"));
    if (verdict == "behind") {
        const std::optional<AppVersion> latest = AppVersion::tryParse(jsonQString(reply, "latest"));
        // Both versions must parse, or there is nothing to compare or display.
        if (!current || !latest) {
            takeStartVerdict(std::nullopt);
            warnOnce(QStringLiteral("behind verdict with unparseable versions: ")
                     + QString::fromStdString(encodeJson(reply)));
            m_result.reset();
        } else {
            takeStartVerdict(latest->display());
            m_result = UpdateCheckResult{UpdateStatus::Behind, *current, latest, jsonQString(reply, "release_url")};
        }
    } else {
        takeStartVerdict(std::nullopt);
        if (current)
            m_result = UpdateCheckResult{verdict == "up_to_date" ? UpdateStatus::UpToDate : UpdateStatus::Unknown,
                                         *current, std::nullopt, std::nullopt};
        else
            m_result.reset();
    }
    emit changed();
}

// The dismissal is not tied to a version, so it also hides the nudge for a newer one reported
// later.
bool UpdateNudgeStore::showNudge() const
{
    return !m_dismissed && m_result && m_result->status == UpdateStatus::Behind;
}

// Dismissal is remembered by text: the same notice stays hidden when a reply repeats it, while a
// different one shows.
std::optional<QString> UpdateNudgeStore::notice() const
{
    if (m_notice && m_notice == m_dismissedNotice)
        return std::nullopt;
    return m_notice;
}

std::optional<QString> UpdateNudgeStore::whatsNew() const
{
    return m_result && m_result->status == UpdateStatus::Behind ? m_whatsNew : std::nullopt;
}

bool UpdateNudgeStore::dialogDue() const
{
    // Until the memory is loaded, the version shown last is unknown and the dialog could repeat
    // itself. `showNudge` also guarantees a result before it is dereferenced.
    if (!m_memoryLoaded || !showNudge() || !m_result->latest)
        return false;
    const QString display = m_result->latest->display();
    return m_startVerdict == display && m_lastShown != display;
}

void UpdateNudgeStore::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    emit changed();
}

void UpdateNudgeStore::dismissNotice()
{
    if (!m_notice || m_notice == m_dismissedNotice)
        return;
    m_dismissedNotice = m_notice;
    emit changed();
}

void UpdateNudgeStore::loadDialogMemory(Preferences &preferences)
{
    // The pointer is kept for `markDialogShown`, so the preferences must outlive their use by this
    // store.
    m_preferences = &preferences;
    m_lastShown = preferences.getString(kUpdateDialogShownKey);
    m_memoryLoaded = true;
    emit changed();
}

void UpdateNudgeStore::markDialogShown()
{
    if (!m_result || !m_result->latest)
        return;
    m_lastShown = m_result->latest->display();
    // Without loaded preferences the version is remembered in this object only, which still stops
    // the dialog from coming back while the store lives.
    if (m_preferences) {
        m_preferences->setString(kUpdateDialogShownKey, *m_lastShown);
        m_preferences->sync();
    }
    emit changed();
}
