/*
 * Builds the callbacks that look for a computer and pair with it after an approval. The presence
 * callback reduces a discovery lookup to yes or no. The pairing callback builds a join link and
 * drives a journey through submissions until it joins, fails for good or runs out of time.
 * guestJourneyPairer binds that journey to a session store through a guarded pointer, so the
 * callback may outlive the store.
 */
#include "services/account/device_approval_calls.h"

#include "kit/clock.h"
#include "kit/log/app_log.h"
#include "services/guest/host_discovery.h"

#include <QPointer>

namespace {

// Free coroutines, not lambda bodies: the closure that starts them may be gone before they end.
QCoro::Task<bool> findsHost(HostDiscoveryService &discovery, QString hostInstallId)
{
    auto find = discovery.findByInstallId(std::move(hostInstallId), kPresenceWindow);
    const std::optional<DiscoveredJoinHost> host = co_await std::move(find);
    co_return host.has_value();
}

// Journey and link are taken by value, so the coroutine frame owns them across suspensions; the
// clock is only referenced.
QCoro::Task<bool> pairThroughJourney(GuestJourneyCalls journey, Clock &clock, QString link)
{
    const auto deadline = clock.now() + kPairingDeadline;
    // The engine session for a computer is always this device's to take, so nothing is claimed
    // before a submission.
    while (true) {
        auto submit = journey.submitCode(link);
        co_await std::move(submit);
        if (journey.phase() == GuestJoinPhase::Joined)
            co_return journey.joinedAsHost();
        // The computer refuses a host remote until the approval has reached it.
        if (journey.failure() != GuestJoinFailure::HostNotSignedIn)
            break;
        // Gives up before a wait that would end past the deadline. If submissions took no time,
        // they would go out at 0, 2, 4, 6, 8 and 10 s; one already running is not cut short.
        if (clock.now() + kPairingRetryGap > deadline)
            break;
        co_await clock.sleep(kPairingRetryGap);
    }
    const std::optional<GuestJoinFailure> failure = journey.failure();
    const QString detail = (failure ? guestJoinFailureName(*failure) : QString()) + u' '
                           + journey.failureDetail().value_or(QString());
    AppLog::w(QStringLiteral("account"), QStringLiteral("same-gesture pairing did not complete"), detail);
    co_return false;
}

} // namespace

DeviceApprovalPresence mdnsPresence(HostDiscoveryService &discovery)
{
    return [&discovery](QString hostInstallId) { return findsHost(discovery, std::move(hostInstallId)); };
}

DeviceApprovalPairer journeyPairer(GuestJourneyCalls journey, Clock &clock, QString linkHost)
{
    return [journey = std::move(journey), &clock, linkHost = std::move(linkHost)](JoinPayload payload) {
        return pairThroughJourney(journey, clock, buildJoinPayload(payload.hostInstallId, payload.joinSecret, linkHost));
    };
}

DeviceApprovalPairer guestJourneyPairer(GuestSessionStore &store, Clock &clock, QString linkHost)
{
    QPointer<GuestSessionStore> guarded(&store);
    GuestJourneyCalls calls;
    calls.submitCode = [guarded](QString link) -> QCoro::Task<> {
        if (!guarded)
            co_return;
        auto submit = guarded->submitCode(std::move(link));
        co_await std::move(submit);
    };
    // With the store gone, the phase is Failed and the failure empty, which ends the pairer's
    // retry loop.
    calls.phase = [guarded] { return guarded ? guarded->phase() : GuestJoinPhase::Failed; };
    calls.failure = [guarded] { return guarded ? guarded->failure() : std::optional<GuestJoinFailure>(); };
    calls.failureDetail = [guarded] { return guarded ? guarded->failureDetail() : std::optional<QString>(); };
    calls.joinedAsHost = [guarded] { return guarded && guarded->connectionClass() == ConnectionClass::Host; };
    return journeyPairer(std::move(calls), clock, std::move(linkHost));
}
