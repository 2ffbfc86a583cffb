/*
 * Turns the connection class into its wire name and back; reading is case-sensitive, so "Host"
 * gives no value.
 */
#include "models/connection_class.h"

QString toWire(ConnectionClass connectionClass)
{
    return connectionClass == ConnectionClass::Guest ? QStringLiteral("guest") : QStringLiteral("host");
}

std::optional<ConnectionClass> connectionClassFromWire(QStringView wire)
{
    if (wire == QLatin1String("host"))
        return ConnectionClass::Host;
    if (wire == QLatin1String("guest"))
        return ConnectionClass::Guest;
    return std::nullopt;
}
