#pragma once

#include "models/action_ack_outcome.h"
#include "models/mix/theme_verdict.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
struct MixStatus;
class MixStore;
class Preferences;
class QLabel;
class QLineEdit;
class QPushButton;
class Timer;
class WebSocketService;

/// What the editor is built from: the mix status's theme facts and the processing posture.
struct MixThemeEditorInputs
{
    /// None until the status has been read.
    std::optional<QString> serverTheme;
    std::optional<QString> pendingTheme;
    std::optional<int> pendingThemeId;
    std::optional<ThemeIntentResult> intentResult;
    std::optional<QString> steeringEvidence;
    std::optional<QString> steeringSource;
    std::optional<QString> posture;
    std::optional<int> shortfallClips;
    std::optional<QString> shortfallReason;
    std::optional<QString> shortfallCode;
};

/// The editor's inputs as the home screen reads them from the mix status.
[[nodiscard]] MixThemeEditorInputs themeEditorInputsOf(const MixStatus &status, std::optional<QString> posture);

/// The host's editor of the live mix's theme: Set and Clear as tracked gestures, followed through
/// the mix status until the host has settled them. The last theme is kept in a preference to
/// prefill the field.
class MixThemeEditor : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kThemeKey = QStringLiteral("tavolune_live_theme");
    static constexpr std::chrono::seconds kWatchdog{200};

    struct Env
    {
        MixStore *mixStore = nullptr;
        WebSocketService *link = nullptr;
        Preferences *preferences = nullptr;
        Clock *clock = nullptr;
        /// Sends "set_theme" as a tracked gesture; true when it went out. Unset: through `link`.
        std::function<bool(const QString &description, ActionAckCallback onOutcome)> setTheme;
    };
    MixThemeEditor(Env env, MixThemeEditorInputs inputs, QWidget *parent = nullptr);
    ~MixThemeEditor() override;

    void setInputs(MixThemeEditorInputs inputs);
    [[nodiscard]] const MixThemeEditorInputs &inputs() const { return m_inputs; }

    /// Set, as the button and the field's Enter run it.
    void applyTheme();
    void clearTheme();
    [[nodiscard]] bool pendingShown() const;
    [[nodiscard]] const ThemeVerdict &verdict() const { return m_follow.verdict; }

private:
    void onApplyVerdict(int generation, ActionAckOutcome outcome, const std::optional<QString> &code);
    void syncServerTheme();
    QCoro::Task<> restoreTheme();
    QCoro::Task<> writeThemePreference(QString theme);
    QCoro::Task<> removeThemePreference();
    void snackNotConnected();
    void refresh();

    Env m_env;
    MixThemeEditorInputs m_inputs;
    std::optional<QString> m_lastSyncedTheme;
    std::optional<QString> m_pendingApply;
    int m_applyGeneration = 0;
    ThemeFollowState m_follow;
    std::unique_ptr<Timer> m_watchdog;

    QWidget *m_body = nullptr;
    QLabel *m_helper = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_set = nullptr;
    QPushButton *m_clear = nullptr;
    QWidget *m_pendingRow = nullptr;
    QLabel *m_verdict = nullptr;
};
