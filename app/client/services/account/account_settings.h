#pragma once

#include <QString>

/// The account service's sign-in address: the build setting `TAVOLUNE_ACCOUNT_API_BASE`, or the
/// environment variable of the same name for one run.
[[nodiscard]] QString accountApiBase();
/// The Google OAuth client id of the desktop application (`TAVOLUNE_GOOGLE_DESKTOP_CLIENT_ID`).
[[nodiscard]] QString googleDesktopClientId();
/// Google's authorization endpoint (`TAVOLUNE_GOOGLE_AUTH_ENDPOINT`).
[[nodiscard]] QString googleAuthorizationEndpoint();
