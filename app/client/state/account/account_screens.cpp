/*
 * Turns sign-in and account state into the texts, numbers and yes/no answers that the account
 * screens show. The functions keep no state of their own; what they need comes in as arguments.
 * Where a device sign-in function takes both a local state and a snapshot, the local state decides
 * whenever it is set, and the snapshot counts only without it.
 */
#include "state/account/account_screens.h"

#include "generated/product_copy.h"
#include "kit/log/app_log.h"

#include <algorithm>

// expiresIn is the time left when the snapshot arrived, so the time since then is subtracted.
int deviceSigninMinutesLeft(const DeviceSigninSnapshot *snapshot, std::chrono::microseconds sinceReceived)
{
    if (!snapshot)
        return 0;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(snapshot->expiresIn) - sinceReceived);
    if (remaining.count() <= 0)
        return 0;
    // Rounds up to whole minutes: 60000 ms gives 1, 60001 ms gives 2, and 1 ms still gives 1, so 0
    // appears only once the time is used up.
    return static_cast<int>((remaining.count() + 59999) / 60000);
}

bool deviceSigninCanRestart(std::optional<DeviceSigninLocal> local, const DeviceSigninSnapshot *snapshot)
{
    // Starting and Finishing are still under way, so they refuse a restart even if the snapshot
    // has already expired.
    if (local)
        return *local == DeviceSigninLocal::Unavailable || *local == DeviceSigninLocal::AdoptFailed;
    if (!snapshot)
        return false;
    // Pending and Approved can still lead to a sign-in. The other states, Idle and Cancelled
    // included, allow a new code.
    return snapshot->state != DeviceSigninState::Pending && snapshot->state != DeviceSigninState::Approved;
}

bool deviceSigninShowsCode(std::optional<DeviceSigninLocal> local, const DeviceSigninSnapshot *snapshot)
{
    return !local && snapshot && snapshot->state == DeviceSigninState::Pending;
}

// The flag is true for lines that report a problem and false for those that report progress.
DeviceSigninStatusLine deviceSigninStatus(std::optional<DeviceSigninLocal> local, const DeviceSigninSnapshot *snapshot)
{
    const DeviceSigninStatusLine tryAgain{QStringLiteral("Couldn't sign in with your phone. Get a new code to try again."),
                                          true};
    const DeviceSigninStatusLine finishing{QStringLiteral("Approved. Signing in this computer…"), false};
    if (local) {
        switch (*local) {
        case DeviceSigninLocal::Starting:
            return {QStringLiteral("Getting a sign-in code…"), false};
        case DeviceSigninLocal::Unavailable:
            return {QStringLiteral("Sign-in with your phone isn't available right now. Use your email instead."), true};
        case DeviceSigninLocal::Finishing:
            return finishing;
        case DeviceSigninLocal::AdoptFailed:
            return tryAgain;
        }
    }
    if (!snapshot)
        return tryAgain;
    switch (snapshot->state) {
    case DeviceSigninState::Pending:
        // An error while pending is not final: the state stays Pending, so
        // deviceSigninCanRestart() still says no and the code stays on show.
        if (snapshot->lastError)
            return {QStringLiteral("Can't reach Tavolune accounts right now. Still trying."), true};
        return {QStringLiteral("Waiting for you to approve on your phone…"), false};
    case DeviceSigninState::Expired:
        return {QStringLiteral("This code expired. Get a new code to try again."), true};
    case DeviceSigninState::Denied:
        return {QStringLiteral("The sign-in was declined on your phone."), true};
    case DeviceSigninState::Approved:
        return finishing;
    case DeviceSigninState::Failed:
        // This failure has its own text because the way out is signing out in Settings, not
        // getting a new code.
        if (snapshot->error == u"engine_claimed_other_account")
            return {QStringLiteral("This computer is signed in to a different account. Sign it out in Settings first."),
                    true};
        return tryAgain;
    case DeviceSigninState::Idle:
    case DeviceSigninState::Cancelled:
        break;
    }
    return tryAgain;
}

QString deviceSigninShownAddress(const std::optional<QString> &verificationUri)
{
    if (!verificationUri)
        return {};
    QString shown = *verificationUri;
    // The scheme is matched in either case and cut off; the rest keeps its spelling. An address
    // with another scheme is returned whole.
    for (const auto &scheme : {QStringLiteral("https://"), QStringLiteral("http://")})
        if (shown.startsWith(scheme, Qt::CaseInsensitive))
            return shown.mid(scheme.size());
    return shown;
}

QString deviceApprovalMessage(const std::exception_ptr &failure)
{
    const QString unexplained =
        QStringLiteral("Couldn't finish this. Check your internet connection and scan the code again.");
    try {
        // Rethrowing is how the stored exception's type is found. `failure` must hold an
        // exception, since rethrowing a null pointer is undefined.
        std::rethrow_exception(failure);
    } catch (const AuthApiError &error) {
        const QString &code = error.code();
        if (code == u"expired_token" || code == u"code_already_used")
            return QStringLiteral("This code expired or was already used. Get a new code on the computer.");
        if (code == u"invalid_user_code" || code == u"host_mismatch")
            return QStringLiteral(
                "This code doesn't match a computer asking to sign in. Scan the code on the computer again.");
        if (code == u"rate_limited")
            return QStringLiteral("Too many tries. Wait up to an hour, then scan the code again.");
        // These codes concern the user's own session rather than the scanned code, so the general
        // sign-in wording is used.
        if (code == u"unauthorized" || code == u"no_session" || code == u"invalid_refresh")
            return authErrorMessage(error);
        return unexplained;
    } catch (...) {
        return unexplained;
    }
}

QString deviceApprovalPlatformLine(const QString &platform, const QString &userCode,
                                   DeviceApprovalLoggedPlatforms &logged)
{
    static const std::pair<const char16_t *, const char16_t *> known[] = {
        {u"windows", u"Windows"}, {u"macos", u"Mac"}, {u"linux", u"Linux"}};
    // The match is exact and case-sensitive: "macos" is shown as Mac, while "MacOS" takes the
    // unknown path.
    for (const auto &[wire, shown] : known)
        if (platform == QStringView(wire))
            return ProductCopy::deviceApprovePlatform(userCode, QString::fromUtf16(shown));
    // `logged` belongs to the caller, so what it remembers lasts across calls and limits repeated
    // warnings.
    if (logged.firstTime(platform))
        AppLog::w(QStringLiteral("device-approve"), QStringLiteral("unknown platform on a sign-in"), platform);
    return ProductCopy::deviceApprovePlatformUnknown(userCode);
}

QString deviceApprovalAccountLine(const AccountDisplay &account, const std::optional<QString> &userId)
{
    // Tested before the plain email case, which would otherwise show the hidden address. Without
    // an email the line falls back to a shortened user id, or to an empty one if there is none.
    if (account.email && account.isPrivateEmail)
        return QStringLiteral("Signed in with Apple (email hidden by Apple)");
    if (account.email)
        return ProductCopy::deviceApproveSignedInAs(*account.email);
    return ProductCopy::deviceApproveSignedInAsId(userId ? shortId(*userId) : QString());
}

QString signOutNoticeText(SignOutReason reason, const QString &supportEmail)
{
    switch (reason) {
    case SignOutReason::Expired:
        return QStringLiteral("Your sign-in expired. You're signed out on this device.");
    case SignOutReason::AccountDeleted:
        return QStringLiteral("Your account was deleted. You're signed out on this device.");
    case SignOutReason::AccountSuspended:
        return QStringLiteral("Your account is suspended and you're signed out on this device. Email ") + supportEmail
               + QStringLiteral(" for help.");
    case SignOutReason::SignedOutOnComputer:
        break;
    }
    return QStringLiteral("This computer was signed out of your account.");
}

// Adds up the footer's height from measured text and fixed spacing. At width 400 the column is 352
// and the button text is measured at 328. If that text is 20 high, the button takes its minimum of
// 48; with a note of 40 the total is 73 + 48 + 40 = 161.
double accountGateGuestFooterHeight(double availableWidth, const AccountGateTextMeasurer &measure)
{
    // The outer limit keeps the column from going negative when the width is below 48.
    const double column = std::max(0.0, std::min(420.0, availableWidth - 48));
    const QString button = QString::fromUtf16(kAccountGateGuestButton);
    const QString note = QString::fromUtf16(kAccountGateGuestNote);
    const double buttonHeight = std::max(48.0, measure.buttonText(button, std::max(0.0, column - 24)) + 16);
    return 24 + 1 + 12 + buttonHeight + measure.note(note, column) + 32 + 4;
}

bool accountGateGuestFooterPinned(double availableHeight, double footerEstimate, bool keyboardUp)
{
    // Pinning needs the keyboard down and at least the minimum height left over for the rest;
    // exactly the minimum is enough.
    return !keyboardUp && availableHeight - footerEstimate >= kAccountGatePinnedMinimum;
}
