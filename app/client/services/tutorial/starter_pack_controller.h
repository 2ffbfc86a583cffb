#pragma once

#include "kit/clock.h"
#include "kit/one_shot.h"
#include "models/packs/collection_manifest.h"
#include "state/onboarding/first_pack.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class AccountStore;
struct CollectionsIndex;
struct CollectionEntry;
class CollectionsStore;
class HostCollectionsStore;

/// What can be offered now.
enum class FirstPackOffer { Checking, SignIn, None, Ready, Unavailable };
/// Where a pressed flow stands.
enum class FirstPackStep { Idle, SigningIn, WaitingForPack, Downloading, Enabling, Starting, Done };

[[nodiscard]] QString firstPackOfferName(FirstPackOffer offer);

/// The starter pack of an index: its `offer_first` pack, else "starter", else the first pack, each
/// only when not retired at `now`; none without an index or when every pack is retired.
[[nodiscard]] std::optional<QString> starterPackId(const std::optional<CollectionsIndex> &index, WallTime now);

/// The first-run path to a mix from the maker's starter pack: signs in when needed, downloads and
/// installs the pack on the engine's computer, turns it on and starts the first mix. Every wait is
/// followed by a check that the flow still belongs (not disposed, the same host store, still signed
/// in). UI thread only; the lookup timer runs on the clock.
class StarterPackController : public FirstPackController
{
    Q_OBJECT
public:
    StarterPackController(FirstPackActions actions, Clock &clock, QObject *parent = nullptr);
    ~StarterPackController() override;

    void attach(AccountStore *account, HostCollectionsStore *hostCollections) override;
    [[nodiscard]] bool engaged() const override;
    [[nodiscard]] bool showsAt(FirstPackPlace place) const override;
    [[nodiscard]] bool retryingList() const override { return m_retrying; }
    [[nodiscard]] std::optional<QString> unavailableReason() const override;
    [[nodiscard]] std::optional<QString> failure() const override { return m_failure; }
    [[nodiscard]] bool canRetryList() const override;
    QCoro::Task<> retryList() override;

    [[nodiscard]] FirstPackOffer offer() const;
    [[nodiscard]] FirstPackStep step() const { return m_step; }
    [[nodiscard]] const std::optional<QString> &note() const { return m_note; }
    [[nodiscard]] std::optional<QString> packId() const;
    [[nodiscard]] const CollectionEntry *entry() const;
    [[nodiscard]] bool packInstalled() const;
    [[nodiscard]] bool anyPackEnabled() const;
    [[nodiscard]] std::optional<CollectionDownloadProgress> progress() const;
    [[nodiscard]] bool installing() const;
    [[nodiscard]] bool canCancel() const;
    [[nodiscard]] bool running() const { return m_step != FirstPackStep::Idle && m_step != FirstPackStep::Done; }
    [[nodiscard]] bool signedIn() const;

    /// The button: the sign-in flow or the pack flow, by the offer.
    QCoro::Task<> play();
    void cancel();

    static constexpr std::chrono::seconds kLookupTimeout{30};

protected:
    void disposeImpl() override;

private:
    [[nodiscard]] FirstPackOffer rawOffer() const;
    [[nodiscard]] CollectionsStore *collections() const;
    void onStoresChanged();
    void syncLookupTimer();
    void setStep(FirstPackStep step, std::optional<QString> failure = std::nullopt,
                 std::optional<QString> note = std::nullopt);
    [[nodiscard]] bool left(HostCollectionsStore *host) const;
    /// Completes at the next change of the attached stores (or at dispose).
    QCoro::Task<> nextChange();
    void wakeWaiters();
    QCoro::Task<> signInFlow();
    QCoro::Task<> packFlow();
    void rewire();

    FirstPackActions m_actions;
    Clock &m_clock;
    QPointer<AccountStore> m_account;
    QPointer<HostCollectionsStore> m_host;
    QPointer<CollectionsStore> m_collections;
    std::vector<QMetaObject::Connection> m_listeners;
    FirstPackStep m_step = FirstPackStep::Idle;
    std::optional<QString> m_failure;
    std::optional<QString> m_note;
    std::optional<QString> m_runningPackId;
    bool m_startedDownload = false;
    bool m_cancelled = false;
    bool m_everRan = false;
    bool m_lookupTimedOut = false;
    bool m_retrying = false;
    std::unique_ptr<Timer> m_lookupTimer;
    std::shared_ptr<OneShot<bool>> m_change; ///< what the flows wait on for the next store change
};
