#pragma once

#include "models/app_version.h"
#include "state/link_neighbours.h"

#include <QObject>
#include <QString>

#include <optional>

class Preferences;

enum class UpdateStatus { Behind, UpToDate, Unknown };

struct UpdateCheckResult
{
    UpdateStatus status = UpdateStatus::Unknown;
    AppVersion current;
    std::optional<AppVersion> latest = std::nullopt;  // only when behind
    std::optional<QString> releaseUrl = std::nullopt; // only when behind
};

inline const QString kUpdateDialogShownKey = QStringLiteral("update_dialog_shown_version");

/// The engine's update verdict and notice, what the user dismissed in this process, and the memory
/// of the release the update dialog was last shown for. Lives for the whole process; not host-scoped.
class UpdateNudgeStore : public QObject, public link_neighbours::UpdateNudgeStore
{
    Q_OBJECT
public:
    explicit UpdateNudgeStore(QObject *parent = nullptr);

    void ingestReply(const json::object &reply) override;

    [[nodiscard]] const std::optional<UpdateCheckResult> &result() const { return m_result; }
    [[nodiscard]] bool showNudge() const;
    [[nodiscard]] std::optional<QString> notice() const;
    [[nodiscard]] std::optional<QString> whatsNew() const;
    [[nodiscard]] bool shouldShow() const { return showNudge() || notice().has_value(); }
    /// The first answer of this launch said behind for this very release, and the dialog was never
    /// shown for it.
    [[nodiscard]] bool dialogDue() const;

    void dismiss();
    void dismissNotice();
    /// Reads the release the dialog was last shown for; `preferences` must outlive the store.
    void loadDialogMemory(Preferences &preferences);
    void markDialogShown();

signals:
    void changed();

private:
    void takeStartVerdict(std::optional<QString> display);
    void warnOnce(const QString &text);

    std::optional<UpdateCheckResult> m_result;
    std::optional<QString> m_notice;
    std::optional<QString> m_whatsNew;
    bool m_dismissed = false;
    std::optional<QString> m_dismissedNotice;
    std::optional<QString> m_startVerdict;
    bool m_startVerdictTaken = false;
    Preferences *m_preferences = nullptr;
    std::optional<QString> m_lastShown;
    bool m_memoryLoaded = false;
    bool m_warned = false;
};
