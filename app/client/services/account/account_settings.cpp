/*
 * Hands out the sign-in settings fixed at build time; only the account service's address passes
 * through serviceAddress.
 */
#include "services/account/account_settings.h"

#include "kit/service_address.h"

QString accountApiBase()
{
    return serviceAddress("TAVOLUNE_ACCOUNT_API_BASE", TAVOLUNE_ACCOUNT_API_BASE);
}

QString googleDesktopClientId()
{
    return QStringLiteral(TAVOLUNE_GOOGLE_DESKTOP_CLIENT_ID);
}

QString googleAuthorizationEndpoint()
{
    return QStringLiteral(TAVOLUNE_GOOGLE_AUTH_ENDPOINT);
}
