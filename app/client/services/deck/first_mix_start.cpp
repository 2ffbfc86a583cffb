/*
 * Runs the start of a mix as one coroutine: it sends the start request, judges the reply, runs the
 * started hook, hands the screen over and waits for the play step. Between these steps it asks the
 * caller's callbacks again, since the screen may go or the user may cancel during a wait. Failures
 * the user should know of become snacks, and the result tells how far the run came.
 */
#include "services/deck/first_mix_start.h"

#include "kit/log/app_log.h"
#include "kit/snack_messenger.h"
#include "services/engine_link/failure_copy.h"

#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Null once the messenger is destroyed or if the object is of another type, so each use tests it
// and goes on without a snack.
SnackMessenger *messengerOf(const FirstMixStartAsk &ask)
{
    return qobject_cast<SnackMessenger *>(ask.messages.data());
}

bool cancelled(const FirstMixStartAsk &ask)
{
    return ask.isCancelled && ask.isCancelled();
}

// A missing callback counts as still shown, just as a missing isCancelled counts as not cancelled.
bool shown(const FirstMixStartAsk &ask)
{
    return !ask.stillShown || ask.stillShown();
}

} // namespace

QCoro::Task<FirstMixStart> startMixThenPlay(FirstMixStartAsk ask)
{
    const QString action = QStringLiteral("start the mix");
    json::object reply;
    std::exception_ptr failure;
    try {
        if (!ask.startMix)
            throw std::runtime_error("no start request");
        auto starting = ask.startMix(ask.mainPlaylists, ask.vocalPlaylists);
        reply = co_await std::move(starting);
    } catch (const std::logic_error &) {
        // std::logic_error is itself a std::exception, so this handler must come first or program
        // errors would pass for a failed start.
        throw;
    } catch (const std::exception &e) {
        AppLog::e(ask.logTag, QStringLiteral("first-mix ignition failed"), QString::fromUtf8(e.what()));
        failure = std::current_exception();
    }
    if (failure) {
        if (cancelled(ask))
            co_return FirstMixStart::Cancelled;
        if (SnackMessenger *messenger = messengerOf(ask))
            messenger->showSnack(messageForCause(causeOfFailure(failure, ask.connected), action),
                                 ask.messageKeyPrefix + QStringLiteral("-start-error"), SnackMessenger::kDefaultDuration);
        co_return FirstMixStart::NotStarted;
    }
    // Asked before the reply is read: once the screen is gone the result is NotStarted, whatever
    // the reply says, and no snack appears.
    if (!shown(ask))
        co_return FirstMixStart::NotStarted;
    if (cancelled(ask))
        co_return FirstMixStart::Cancelled;

    const json::value *status = reply.if_contains("status");
    if (!status || !status->is_string() || status->get_string() != "success") {
        const QString text = mixStartFailureMessage(reply, QStringLiteral("Couldn't start the mix. Try again."));
        if (SnackMessenger *messenger = messengerOf(ask))
            messenger->showSnack(text, ask.messageKeyPrefix + QStringLiteral("-start-error"),
                                 SnackMessenger::kDefaultDuration);
        co_return FirstMixStart::NotStarted;
    }

    if (ask.onStarted) {
        auto started = ask.onStarted();
        co_await std::move(started);
    }
    // The start has succeeded by now, so leaving here gives PlayNotSent instead of NotStarted.
    if (!shown(ask))
        co_return FirstMixStart::PlayNotSent;
    if (cancelled(ask))
        co_return FirstMixStart::Cancelled;
    if (ask.announceBuilding) {
        if (SnackMessenger *messenger = messengerOf(ask))
            messenger->showSnack(QStringLiteral("Your mix starts playing once its first sections are built."),
                                 ask.messageKeyPrefix + QStringLiteral("-started"), 5s);
    }
    if (ask.onHandOff)
        ask.onHandOff();

    bool played = false;
    if (ask.playStep) {
        auto playing = ask.playStep();
        played = co_await std::move(playing);
    }
    // Tested before cancellation, so a play that went through counts as Played even if the user
    // cancelled meanwhile.
    if (played)
        co_return FirstMixStart::Played;
    if (cancelled(ask))
        co_return FirstMixStart::Cancelled;
    if (SnackMessenger *messenger = messengerOf(ask)) {
        messenger->hideSnack();
        messenger->showSnack(QStringLiteral("The mix isn't ready to play yet. Wait a minute, then press play."),
                             ask.messageKeyPrefix + QStringLiteral("-play-timeout"), 8s);
    }
    co_return FirstMixStart::PlayNotSent;
}
