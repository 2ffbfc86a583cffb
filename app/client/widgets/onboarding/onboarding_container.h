#pragma once

#include "main/app_stores.h"
#include "state/onboarding/first_pack.h"
#include "widgets/failures/failure_details.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class FolderPicker;
class OnboardingWizard;
class Preferences;
class ScanLibraryStore;
class WebSocketService;
namespace boost::json {
class object;
}

/// How the container was opened: the first-run wizard, a page from Home, or a page from the
/// music-folders settings.
struct OnboardingContainerInputs
{
    /// Always given: the wizard is finished.
    std::function<void()> onDone;
    /// Awaited before `onDone` and once the first mix started; the first run's flag write.
    std::function<QCoro::Task<>()> onFirstRunComplete;
    /// Given: "Play mix", the first-pack offer and the hand-off of the first mix.
    std::function<void()> onHandOff;
    /// Restoring the status shows the engine's last finished scan.
    bool showSummary = false;
};

/// What the container works with: the link (required), the stores of the tree and the platform.
struct OnboardingContainerContext
{
    WebSocketService *link = nullptr;
    Clock *clock = nullptr;
    AppStores stores;
    FolderPicker *picker = nullptr;
    std::function<bool(const QString &path)> folderExists;
    SystemCopy copy;
    /// Opens the sign-in page for the first pack; completes when that page closed. Empty: the
    /// sign-in action completes at once.
    std::function<QCoro::Task<>(AccountStore *account)> signInPage;
};

/// Runs one library scan of the client on screen: owns the scan store while it lives and wires it to
/// the link, restores the engine's scan status, re-syncs after a reconnect, starts scans and the
/// first mix for the wizard it shows. A scan keeps running in the engine when the container goes.
class OnboardingContainer : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEnrichmentRetry{500};

    OnboardingContainer(OnboardingContainerInputs inputs, OnboardingContainerContext context, QWidget *parent = nullptr);
    ~OnboardingContainer() override;

    [[nodiscard]] ScanLibraryStore &store() const { return *m_store; }
    [[nodiscard]] OnboardingWizard *wizard() const { return m_wizard; }
    [[nodiscard]] FirstPackController *firstPack() const { return m_firstPack.get(); }

    /// The first mix: selects everything for both lanes, then starts and plays it. True when a start
    /// was attempted.
    QCoro::Task<bool> startFirstMix();

private:
    void build();
    void rememberFolder(const boost::json::object &reply);
    void onStoreChanged();
    void onMixStoreChanged();
    void scan(const QString &folder);
    QCoro::Task<> scanTask(QString folder);
    QCoro::Task<> restoreStatus();
    QCoro::Task<> probeResume();
    QCoro::Task<> enrichSummary();
    QCoro::Task<> resyncAfterReconnect();
    QCoro::Task<> done();

    OnboardingContainerInputs m_inputs;
    OnboardingContainerContext m_context;
    QPointer<WebSocketService> m_link;
    ScanLibraryStore *m_store = nullptr;
    OnboardingWizard *m_wizard = nullptr;
    std::unique_ptr<FirstPackController> m_firstPack;
    bool m_summaryEnriched = false;
    QString m_lastConnectionStatus;
    std::optional<QString> m_rememberedFolder;
};

/// The root gate's first-run wizard: the container with the gate's finish and hand-off actions and
/// the first-run flag written through `preferences`.
class FirstRunWizardContainer : public QWidget
{
    Q_OBJECT
public:
    FirstRunWizardContainer(std::function<void()> finish, std::function<void()> handOff, Preferences &preferences,
                            OnboardingContainerContext context, QWidget *parent = nullptr);
    [[nodiscard]] OnboardingContainer *container() const { return m_container; }

private:
    OnboardingContainer *m_container;
};
