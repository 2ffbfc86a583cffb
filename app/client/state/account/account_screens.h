#pragma once

#include "models/account/device_grants.h"
#include "state/account/account_store.h"

#include <QString>

#include <chrono>
#include <exception>
#include <set>
#include <functional>
#include <optional>

// ---- device sign-in panel ----

/// A state of the sign-in panel itself that outranks the engine's last answer.
enum class DeviceSigninLocal { Starting, Unavailable, Finishing, AdoptFailed };

struct DeviceSigninStatusLine
{
    QString text;
    bool error = false;
    bool operator==(const DeviceSigninStatusLine &) const = default;
};

/// Whole minutes left of the code, rounded up; 0 without a snapshot or once it ran out.
/// `sinceReceived` is the time since the snapshot arrived.
[[nodiscard]] int deviceSigninMinutesLeft(const DeviceSigninSnapshot *snapshot,
                                          std::chrono::microseconds sinceReceived);
/// Whether "Get new code" is offered.
[[nodiscard]] bool deviceSigninCanRestart(std::optional<DeviceSigninLocal> local, const DeviceSigninSnapshot *snapshot);
/// The code, QR and expiry show only for a pending answer that no state of the panel outranks.
[[nodiscard]] bool deviceSigninShowsCode(std::optional<DeviceSigninLocal> local, const DeviceSigninSnapshot *snapshot);
/// The status line under the code block (warning colour, as error, while the service is unreachable)
/// or in its place.
[[nodiscard]] DeviceSigninStatusLine deviceSigninStatus(std::optional<DeviceSigninLocal> local,
                                                        const DeviceSigninSnapshot *snapshot);
/// The verification address as shown in the hint: without its web scheme.
[[nodiscard]] QString deviceSigninShownAddress(const std::optional<QString> &verificationUri);

// ---- device approval page ----

/// The sentence a failed lookup, approval, denial or sign-out shows.
[[nodiscard]] QString deviceApprovalMessage(const std::exception_ptr &failure);

/// The platform texts already logged as unknown: one set for the process, made once and handed to
/// every approval page.
class DeviceApprovalLoggedPlatforms
{
public:
    /// True the first time `platform` is met.
    bool firstTime(const QString &platform) { return m_seen.insert(platform).second; }

private:
    std::set<QString> m_seen;
};

/// "{Platform} computer, code {code}" for a known platform, else "Computer, code {code}"; an unknown
/// platform is logged under "device-approve" the first time the process meets it.
[[nodiscard]] QString deviceApprovalPlatformLine(const QString &platform, const QString &userCode,
                                                 DeviceApprovalLoggedPlatforms &logged);
/// Who approves: the account's e-mail, the private-relay wording, or the short account id.
[[nodiscard]] QString deviceApprovalAccountLine(const AccountDisplay &account, const std::optional<QString> &userId);

// ---- signed-out notice ----

/// The banner's sentence for why the account was signed out.
[[nodiscard]] QString signOutNoticeText(SignOutReason reason, const QString &supportEmail);

// ---- account gate ----

inline constexpr char16_t kAccountGateGuestButton[] = u"Continue as guest";
inline constexpr char16_t kAccountGateGuestNote[] = u"You can create an account later in Settings.";
inline constexpr double kAccountGatePinnedMinimum = 180;

/// Lays a text out at the current text scale and answers its height for a width.
struct AccountGateTextMeasurer
{
    /// In the button text style.
    std::function<double(const QString &text, double width)> buttonText;
    /// At font size 11, centred.
    std::function<double(const QString &text, double width)> note;
};

/// The guest footer's estimated height for the available width.
[[nodiscard]] double accountGateGuestFooterHeight(double availableWidth, const AccountGateTextMeasurer &measure);
/// The footer is pinned below the scrolling content when no on-screen keyboard is up and at least
/// 180 stays for the rest beside it.
[[nodiscard]] bool accountGateGuestFooterPinned(double availableHeight, double footerEstimate, bool keyboardUp);
