#pragma once

#include <QString>

/// The account service's sign-in address (build setting `TAVOLUNE_ACCOUNT_API_BASE`).
[[nodiscard]] QString accountApiBase();
/// The Google OAuth client id of the desktop application (`TAVOLUNE_GOOGLE_DESKTOP_CLIENT_ID`).
[[nodiscard]] QString googleDesktopClientId();
/// Google's authorization endpoint (`TAVOLUNE_GOOGLE_AUTH_ENDPOINT`).
[[nodiscard]] QString googleAuthorizationEndpoint();
