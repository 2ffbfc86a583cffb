/*
 * Turns guest-access facts and paired-device records into the texts, tones and sizes that the
 * host's screens show. The functions keep no state: GuestAccessFacts::of() copies the store's
 * fields once, and the line and summary functions decide from that copy. Both test the all-host
 * case first, then a failed read, then a value not yet known, so the order of the checks is part
 * of the result. The rest covers layout widths, the Wi-Fi code's text, confirmation questions and
 * paired-device rows.
 */
#include "state/guest/guest_screens.h"

#include "generated/product_copy.h"
#include "models/account/auth_api.h"
#include "models/guest/wifi_qr_payload.h"
#include "state/guest/guest_access_store.h"
#include "state/mix/saved_mixes_text.h"

#include <QDateTime>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kLoading = QStringLiteral("Loading guest settings…");
const QString kCantJoin = QStringLiteral("Guests can't join right now.");
const QString kAllHost = QStringLiteral("Anyone on this Wi-Fi can join and control the mix.");

// Anything finer than a millisecond is cut off, as QDateTime counts in milliseconds.
QDateTime asDateTime(WallTime time)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString stamp(const std::optional<WallTime> &time, const QDateTime &now)
{
    if (!time)
        return QStringLiteral("unknown");
    return formatRelativeTime(asDateTime(*time), now);
}

} // namespace

GuestAccessFacts GuestAccessFacts::of(const GuestAccessStore &store)
{
    return GuestAccessFacts{store.guestsAllowed(), store.allHost(), store.error(), store.busy()};
}

GuestStatusLine guestAccessCollapsedLine(const GuestAccessFacts &facts)
{
    if (facts.everyoneIsHost())
        return {kAllHost, GuestLineTone::Amber};
    // An error shows here only while guestsAllowed is unknown and no request runs. After a failed
    // change the known state stays on the line, and during a retry of a failed read the line goes
    // back to loading.
    if (facts.readFailed())
        return {*facts.error, GuestLineTone::Red};
    if (!facts.guestsAllowed)
        return {kLoading, GuestLineTone::Grey};
    return {*facts.guestsAllowed ? QStringLiteral("Guests can join. Open this for the join code.") : kCantJoin,
            GuestLineTone::Grey};
}

std::optional<QString> guestAccessSummary(const GuestAccessFacts &facts)
{
    // No text in either case, unlike the collapsed line, which puts the notice or the error itself
    // in its place.
    if (facts.everyoneIsHost() || facts.readFailed())
        return std::nullopt;
    if (!facts.guestsAllowed)
        return kLoading;
    return *facts.guestsAllowed ? QStringLiteral("Guests can join with the code below.") : kCantJoin;
}

int guestAccessQrSide(int width)
{
    // The side follows the width only from 286 to 322: 300 gives 110, while 250 would give 60 and
    // is raised to 96, and 400 would give 210 and is cut to 132.
    return std::clamp(width - 190, 96, 132);
}

bool guestAccessWideLayout(bool hasJoinPayload, int width)
{
    // At 440 the code has long reached its full side of 132, so 308 remain for the gap and the
    // text.
    return hasJoinPayload && width >= 440;
}

std::optional<QString> guestWifiPayload(const QString &ssidField, const QString &passwordField)
{
    const QString ssid = ssidField.trimmed();
    if (ssid.isEmpty())
        return std::nullopt;
    try {
        // The password goes in untrimmed, since spaces can belong to it: a single space already
        // selects WPA, while the name " Cafe " becomes "Cafe".
        return encodeWifiQrPayload(passwordField.isEmpty() ? WifiAuthType::Nopass : WifiAuthType::Wpa, passwordField,
                                   ssid);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

GuestConfirmCopy guestAccessOffConfirm(bool allHost)
{
    // With all-host on, the stored switch doesn't keep anyone out, so the question promises only a
    // disconnect.
    if (allHost)
        return {QStringLiteral("Disconnect guests?"),
                QStringLiteral("Connected guests will be disconnected. Any device on this Wi-Fi can still rejoin "
                               "without the code."),
                QStringLiteral("Disconnect guests")};
    return {QStringLiteral("Turn off guest access?"),
            QStringLiteral("Connected guests will be disconnected, and no one can join until you turn this back "
                           "on.\n\nPrinted cards will work again then."),
            QStringLiteral("Turn off")};
}

GuestConfirmCopy guestAccessRegenerateConfirm()
{
    return {QStringLiteral("Make a new join code?"),
            QStringLiteral("Printed cards will stop working, and guests using the old code will be disconnected. Do "
                           "this only if the code leaked."),
            QStringLiteral("Make new code")};
}

QString pairedDeviceName(const PairedDevice &device)
{
    if (!device.deviceGuid)
        return QStringLiteral("Unnamed device");
    return ProductCopy::pairedDevicesDeviceShortId(shortId(*device.deviceGuid));
}

QString pairedDeviceTimes(const PairedDevice &device, WallTime now)
{
    const QDateTime at = asDateTime(now);
    // Last seen goes in before created, the reverse of the order on screen. Both are plain
    // strings, so swapping them would still compile. One "now" serves both, so the two ages are
    // measured from the same instant.
    return ProductCopy::pairedDevicesRowTimes(stamp(device.lastSeen, at), stamp(device.created, at));
}

QString pairedDevicesErrorText(bool forgetFailed, const std::optional<QString> &cause)
{
    const QString reason = cause.value_or(QStringLiteral("Try again."));
    return forgetFailed ? ProductCopy::pairedDevicesForgetFailed(reason) : ProductCopy::pairedDevicesReadError(reason);
}

QString pairedDevicesForgetDoneText(std::optional<std::int64_t> revoked)
{
    // No count means the engine's reply held no integer, not that nothing was forgotten; a count
    // of 0 takes the plural text at the end.
    if (!revoked)
        return QStringLiteral("Forgot all paired devices.");
    if (*revoked == 1)
        return QStringLiteral("Forgot 1 paired device.");
    return ProductCopy::pairedDevicesForgetSuccessMany(QString::number(*revoked));
}

QString pairedDevicesForgetBody(int count)
{
    return ProductCopy::pairedDevicesConfirmCount(count) +
           QStringLiteral("\n\nEach device has to pair again while online before it can rejoin. At a venue with no "
                          "internet, they can't rejoin.");
}
