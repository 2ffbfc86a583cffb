#pragma once

#include "services/guest/host_discovery.h"

#include <QString>

#include <qcoro/qcorotask.h>

/// The download page of the desktop application: the web site (a build setting) and "/get".
[[nodiscard]] QString waitingRoomDownloadAddress();
/// The address as the page shows it: without its web scheme.
[[nodiscard]] QString waitingRoomShownAddress(const QString &address);
/// A mail to nobody with the subject "Your Tavolune download link" and the address as its body,
/// each encoded as a URI component.
[[nodiscard]] QString waitingRoomMailto(const QString &address = waitingRoomDownloadAddress());

inline constexpr char16_t kWaitingRoomShareSubject[] = u"Your Tavolune download link";

/// What the waiting room says about its look for a computer.
enum class WaitingRoomLine { Nothing, Searching, NoComputer, BrowseFailed, Found };
[[nodiscard]] WaitingRoomLine waitingRoomLine(bool browseOk, bool browsed, const DiscoveryOutcome &outcome);

/// The waiting room's three ways to pass the download address on; another implementation can be put
/// in place of the desktop's.
class WaitingRoomLinkActions
{
public:
    virtual ~WaitingRoomLinkActions() = default;
    /// Puts the full address on the clipboard.
    virtual void copy() = 0;
    /// Opens the mail address; false when nothing opened it.
    virtual bool email(const QString &mailto) = 0;
    /// Shares the address; a failure throws, a cancel returns.
    virtual QCoro::Task<> share() = 0;
};
