#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AccountStore;
class HostCollectionsStore;
class QWidget;

/// Where the first-run wizard may place the first-pack panel.
enum class FirstPackPlace { FirstScreen, WhileWaiting, AfterScan, ShortOfMusic };

/// The two actions the onboarding container lends to the first-pack controller.
struct FirstPackActions
{
    /// Opens the sign-in page for the account store; completes when that page has closed.
    std::function<QCoro::Task<>(AccountStore *)> signInGate;
    /// Starts the first mix; true when a start was attempted and the mix started.
    std::function<QCoro::Task<bool>()> startFirstMix;
};

/// The first-run offer of a starter pack, as the onboarding screens see it. The controller itself is
/// built elsewhere; the onboarding container makes one through `FirstPackFactory` and disposes it when
/// it closes. Every live controller (constructed, not yet disposed) counts for `anyEngaged`. UI thread.
class FirstPackController : public QObject
{
    Q_OBJECT
public:
    explicit FirstPackController(QObject *parent = nullptr);
    ~FirstPackController() override;

    /// Either store may be null; ignored after `dispose`.
    virtual void attach(AccountStore *account, HostCollectionsStore *hostCollections) = 0;
    /// Leaves the live set first, then lets the implementation stop its work; a second call does nothing.
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

    /// A pack flow is running, or has run at least once.
    [[nodiscard]] virtual bool engaged() const = 0;
    /// The panel belongs at `place` now.
    [[nodiscard]] virtual bool showsAt(FirstPackPlace place) const = 0;

    // What the folder screen's pack line shows while the panel is not on the first screen.
    /// A refresh of the pack list runs.
    [[nodiscard]] virtual bool retryingList() const = 0;
    /// Why packs cannot be offered now; none unless they cannot.
    [[nodiscard]] virtual std::optional<QString> unavailableReason() const = 0;
    /// The failure of the last flow, or none.
    [[nodiscard]] virtual std::optional<QString> failure() const = 0;
    [[nodiscard]] virtual bool canRetryList() const = 0;
    /// Refreshes the pack list; a failure of the refresh reaches the caller.
    virtual QCoro::Task<> retryList() = 0;

    /// Any live controller of the process is engaged (the root gate keeps the wizard up meanwhile).
    [[nodiscard]] static bool anyEngaged();

signals:
    void changed();

protected:
    /// The implementation's part of `dispose`: cancel its own work, drop listeners.
    virtual void disposeImpl() = 0;

private:
    bool m_disposed = false;
};

/// How the onboarding screens reach the first pack: a controller made with the container's actions,
/// and its panel for one place. A null factory (or a null `makeController`) means no pack offer.
struct FirstPackFactory
{
    std::function<std::unique_ptr<FirstPackController>(FirstPackActions)> makeController;
    /// The panel for `place`, owned by `parent`; `musicStillComing`: the user's own songs are still
    /// being prepared.
    std::function<QWidget *(FirstPackController &controller, FirstPackPlace place, bool musicStillComing,
                            QWidget *parent)>
        makePanel;
};
