#pragma once

#include "kit/clock.h"
#include "state/guest/paired_devices_store.h"

#include <QString>

#include <cstdint>
#include <optional>

class GuestAccessStore;

// What the host's guest-access and paired-devices sections show, decided without widgets.

/// The colour a status line is drawn in.
enum class GuestLineTone { Grey, Amber, Red };

struct GuestStatusLine
{
    QString text;
    GuestLineTone tone = GuestLineTone::Grey;
    bool operator==(const GuestStatusLine &) const = default;
};

/// The store's fields the guest-access section reads.
struct GuestAccessFacts
{
    std::optional<bool> guestsAllowed;
    std::optional<bool> allHost;
    std::optional<QString> error;
    bool busy = false;

    [[nodiscard]] static GuestAccessFacts of(const GuestAccessStore &store);
    /// Nothing was read and the read failed (the error stands in for the state).
    [[nodiscard]] bool readFailed() const { return !guestsAllowed && error && !busy; }
    [[nodiscard]] bool everyoneIsHost() const { return allHost.value_or(false); }
};

/// The line under the title of a closed collapsible section.
[[nodiscard]] GuestStatusLine guestAccessCollapsedLine(const GuestAccessFacts &facts);
/// The open section's summary; none when the all-host notice stands in its place or the read failed.
[[nodiscard]] std::optional<QString> guestAccessSummary(const GuestAccessFacts &facts);

/// The join code's side for the width the section has: the width less 190 (the gap beside the code
/// and the text beside it), kept within 96..132.
[[nodiscard]] int guestAccessQrSide(int width);
/// The text and buttons stand beside the code only with a code to show and at least 440 across.
[[nodiscard]] bool guestAccessWideLayout(bool hasJoinPayload, int width);

/// The Wi-Fi QR text of the two fields as typed: none without a network name (trimmed) or when the
/// encoder refuses; WPA with a password, else an open network.
[[nodiscard]] std::optional<QString> guestWifiPayload(const QString &ssidField, const QString &passwordField);

/// A yes/no question before a change the user cannot take back.
struct GuestConfirmCopy
{
    QString title;
    QString body;
    QString confirm;
};
/// Turning guests off: what it means depends on whether every device on the network is a host.
[[nodiscard]] GuestConfirmCopy guestAccessOffConfirm(bool allHost);
[[nodiscard]] GuestConfirmCopy guestAccessRegenerateConfirm();

/// "Device 1a2b3c4d" after the GUID's first 8 characters, "Unnamed device" without one.
[[nodiscard]] QString pairedDeviceName(const PairedDevice &device);
/// "Paired 3 d ago · last seen just now"; a missing time reads "unknown".
[[nodiscard]] QString pairedDeviceTimes(const PairedDevice &device, WallTime now);
/// The error row: a failed forget or a failed read, with the store's cause ("Try again." without one).
[[nodiscard]] QString pairedDevicesErrorText(bool forgetFailed, const std::optional<QString> &cause);
/// The message after a forget that worked, by the engine's count.
[[nodiscard]] QString pairedDevicesForgetDoneText(std::optional<std::int64_t> revoked);
/// The forget question's body for this many devices.
[[nodiscard]] QString pairedDevicesForgetBody(int count);
