#include "services/account/account_settings.h"

QString accountApiBase()
{
    return QStringLiteral(TAVOLUNE_ACCOUNT_API_BASE);
}

QString googleDesktopClientId()
{
    return QStringLiteral(TAVOLUNE_GOOGLE_DESKTOP_CLIENT_ID);
}

QString googleAuthorizationEndpoint()
{
    return QStringLiteral(TAVOLUNE_GOOGLE_AUTH_ENDPOINT);
}
