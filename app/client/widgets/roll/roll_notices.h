#pragma once

#include "roll/cue_blocks.h"
#include "state/mix/edit_refusal_copy.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>

class OverlayLayer;
class WebSocketService;
struct MessageBarSpec;

/// The one message bar through which every gesture of the roll reports: each notice first hides
/// the bar showing. Without an overlay nothing shows (the plain-text hook, when set, still hears
/// the short notices).
class RollNotices
{
public:
    static constexpr std::chrono::milliseconds kShort{3000};
    static constexpr std::chrono::milliseconds kDisconnected{2000};
    static constexpr std::chrono::milliseconds kUndo{8000};
    /// The platform's default for a message bar.
    static constexpr std::chrono::milliseconds kDefault{4000};
    static inline const QString kDisconnectedText = QStringLiteral(
        "Not connected to the host. Try again once it's back.");

    QPointer<OverlayLayer> overlay;
    std::function<void(const QString &text, int ms)> plainText;
    /// The light haptic tap; the platform has none here, so it is only counted.
    std::function<void()> haptic;

    void bar(MessageBarSpec spec) const;
    void shortNotice(const QString &text) const;
    void disconnected() const;
    /// Logs the failure under "pianoRoll" and words it by its cause.
    void sendFailure(const std::exception_ptr &error, bool connected, const QString &action) const;
    /// The red bar with "Details" when the refusal has detail lines, else the short notice.
    void refusal(const EditRefusal &refusal) const;
    void hapticTap() const;
};

/// Sends the cue asks of a hit: the further units of its block one by one, then the hit's own
/// unit with the units cued together with it. Stops at the first frame the link could not write.
void sendCueAsk(WebSocketService *link, const RollNotices &notices, const CueTapHit &hit, CueState state);
