#pragma once

#include "models/library/scan_progress_state.h"
#include "state/onboarding/first_pack.h"
#include "widgets/failures/failure_details.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class FolderPicker;
class MixStatusStore;
class MixStore;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class ScanLibraryStore;
class Timer;
class WebSocketService;
struct EngineCapabilityReport;

/// What the onboarding container hands the wizard; it may hand new values at every build.
struct OnboardingWizardInputs
{
    /// The scan progress to draw; required.
    ScanLibraryStore *progress = nullptr;
    std::function<void(const QString &folder)> onScan;
    std::function<void()> onDone;
    /// Starts the first mix; empty: no "Play mix" anywhere (a folder added from the settings).
    std::function<QCoro::Task<>()> onMixMyMusic;
    std::optional<QString> initialDirectory;
    /// None reads as true (the engine runs on this computer).
    std::optional<bool> localFilesystem;
    std::optional<QString> posture;
    FirstPackController *firstPack = nullptr;
};

/// The platform and the stores the wizard reads besides its inputs; every pointer may be null.
struct OnboardingWizardServices
{
    Clock *clock = nullptr;
    /// The capability report and its refresh while preparing.
    WebSocketService *link = nullptr;
    /// Null: the platform has no picker (typed entry only).
    FolderPicker *picker = nullptr;
    std::function<bool(const QString &path)> folderExists;
    SystemCopy copy;
    /// Cue mode for the fast-start note; the activation label of the starting mix.
    MixStore *mixStore = nullptr;
    MixStatusStore *mixStatus = nullptr;
    /// Makes the first-pack panels.
    const FirstPackFactory *firstPackPanels = nullptr;
};

/// The first-run wizard's screens for one library scan: the folder screen before it, the scanning
/// and preparing screens while the engine works, and the summary, no-music and error screens at
/// its end, one per stage of the scan progress. Everything it offers goes back to its container.
class OnboardingWizard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFrameWidth = 520;
    static constexpr int kWideFrameWidth = 1040;
    static constexpr int kSideBySideWidth = 880;
    static constexpr std::chrono::milliseconds kPathCheckDelay{250};
    static constexpr std::chrono::milliseconds kCapabilityRefresh{25'000};

    OnboardingWizard(OnboardingWizardInputs inputs, OnboardingWizardServices services, QWidget *parent = nullptr);
    ~OnboardingWizard() override;

    /// The container's next build: a new initial folder fills an empty path field.
    void setInputs(OnboardingWizardInputs inputs);

    [[nodiscard]] QString path() const;
    [[nodiscard]] bool manualEntry() const { return m_manualEntry; }
    [[nodiscard]] bool startingMix() const { return m_startingMix; }
    [[nodiscard]] const std::optional<QString> &pathError() const { return m_pathError; }
    /// The screen on show, by its stage (`Idle` for the folder screen, also after "Pick another folder").
    [[nodiscard]] ScanStage screenStage() const { return m_screenStage; }
    /// The pack panel and the own-music column stand side by side.
    [[nodiscard]] bool packSideBySide() const { return m_sideBySide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    [[nodiscard]] const ScanProgressState &state() const;
    [[nodiscard]] EngineCapabilityReport report() const;
    [[nodiscard]] bool localFilesystem() const { return m_inputs.localFilesystem.value_or(true); }
    [[nodiscard]] bool pickerOffered() const { return localFilesystem() && !m_pickerUnavailable; }
    [[nodiscard]] bool canScan() const { return !path().isEmpty() && !m_pathError; }
    [[nodiscard]] bool packOnFirstScreen() const;
    [[nodiscard]] bool availableSideBySide() const;
    [[nodiscard]] bool panelAt(FirstPackPlace place) const;

    // folder screen
    QWidget *folderScreen();
    void addFolderColumn(QVBoxLayout *column, QWidget *parent, bool ownMusicTitle);
    void addPackLine(QVBoxLayout *column, QWidget *parent);
    QWidget *resumeBanner(QWidget *parent);
    QWidget *pickerRow(QWidget *parent);
    void onPathEdited();
    void checkPathNow();
    void startScanOf(const QString &folder);
    QCoro::Task<> pickFolder();

    // progress screens
    QWidget *scanningScreen();
    QWidget *preparingScreen();
    void addMidScanHatch(QVBoxLayout *column, QWidget *parent);
    QWidget *escalationBanner(QWidget *parent);
    void addUnknownStagesNote(QVBoxLayout *column, QWidget *parent);
    void addPostureNote(QVBoxLayout *column, QWidget *parent);
    void addSeparationPlacementNote(QVBoxLayout *column, QWidget *parent);
    QCoro::Task<> igniteFirstMix();
    void syncCapabilityRefresh();

    // end screens
    QWidget *summaryScreen();
    QWidget *noMusicScreen();
    QWidget *errorScreen();
    QWidget *configErrorScreen();
    QWidget *cloudErrorScreen();
    QWidget *mixMyMusicBlock(QWidget *parent);
    QWidget *haltedBanner(QWidget *parent);
    QWidget *failuresExpander(QWidget *parent);
    void addBackfillBanner(QVBoxLayout *column, QWidget *parent);
    void addCopyProtectionLine(QVBoxLayout *column, QWidget *parent, int spacing);
    QCoro::Task<> copyDetails();

    // shared
    void finish();
    void addPackPanel(QVBoxLayout *column, QWidget *parent, FirstPackPlace place, bool musicStillComing = false);
    void addSkipHatch(QVBoxLayout *column, QWidget *parent);
    void addRetryRow(QVBoxLayout *column, QWidget *parent);
    /// A column of the screen; `centred`: centred vertically in the scroll area.
    QWidget *screenColumn(QVBoxLayout *&column);

    OnboardingWizardInputs m_inputs;
    OnboardingWizardServices m_services;
    QPointer<QLineEdit> m_pathField;
    bool m_manualEntry = false;
    bool m_pickerUnavailable = false;
    std::optional<QString> m_pickerError;
    std::optional<QString> m_pathError;
    bool m_startingMix = false;
    bool m_detailsCopied = false;
    std::optional<ScanProgressState> m_dismissed;
    std::unique_ptr<Timer> m_pathCheck;
    std::unique_ptr<Timer> m_capabilityRefresh;
    bool m_refreshingCapabilities = false;
    ScanStage m_screenStage = ScanStage::Idle;
    bool m_sideBySide = false;
    bool m_wideFrame = false;
    bool m_centred = true;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_content;
    QMetaObject::Connection m_progressWatch;
    QMetaObject::Connection m_packWatch;
};
