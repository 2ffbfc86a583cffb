/*
 * Turns failures and refused edits of the roll into short messages. Text goes to the plainText
 * callback and then to the overlay; either may be unset, and the notice then skips it. Cue asks go
 * over the link and end in one of these notices when they cannot be sent.
 */
#include "widgets/roll/roll_notices.h"

#include "kit/log/app_log.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/websocket_service.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/overlay_layer.h"

void RollNotices::bar(MessageBarSpec spec) const
{
    // Runs before the spec is moved into the overlay, since it still reads the text and duration.
    if (plainText)
        plainText(spec.text, static_cast<int>(spec.duration.count()));
    if (!overlay)
        return;
    overlay->hideCurrent();
    overlay->showMessageBar(std::move(spec));
}

void RollNotices::shortNotice(const QString &text) const
{
    MessageBarSpec spec;
    spec.text = text;
    spec.duration = kShort;
    bar(std::move(spec));
}

void RollNotices::disconnected() const
{
    MessageBarSpec spec;
    spec.text = kDisconnectedText;
    spec.duration = kDisconnected;
    bar(std::move(spec));
}

void RollNotices::sendFailure(const std::exception_ptr &error, bool connected, const QString &action) const
{
    QString text;
    try {
        // A null error leaves the text empty, but the failure is still logged and shown.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown failure");
    }
    AppLog::w(QStringLiteral("pianoRoll"), action + QStringLiteral(" failed"), text);
    shortNotice(messageForCause(causeOfFailure(error, connected), action));
}

void RollNotices::refusal(const EditRefusal &refusal) const
{
    if (!refusal.hasDetails()) {
        shortNotice(refusal.message);
        return;
    }
    // Bypasses bar() because the overlay gets the details as well, while plainText gets only the
    // message.
    if (plainText)
        plainText(refusal.message, 6000);
    if (!overlay)
        return;
    overlay->hideCurrent();
    showFailureSnackBar(*overlay, refusal.details, refusal.message);
}

void RollNotices::hapticTap() const
{
    if (haptic)
        haptic();
}

void sendCueAsk(WebSocketService *link, const RollNotices &notices, const CueTapHit &hit, CueState state)
{
    if (!hit.target) {
        notices.hapticTap();
        notices.shortNotice(QStringLiteral("Couldn't tell which vocal that was. Try another one."));
        return;
    }
    // Block units go first, and the first failed send stops everything: if the second of three
    // fails, the first stays sent and the target is not tried.
    for (const CueTarget &unit : hit.blockUnits) {
        if (!link || !link->sendCueTap(unit, state)) {
            notices.disconnected();
            return;
        }
    }
    if (link && link->sendCueTap(*hit.target, state, hit.together))
        return;
    notices.disconnected();
}
