/*
 * Builds the text of a token store failure once, at construction, so that `what()` can return a
 * pointer into the stored string.
 */
#include "models/account/refresh_token_vault.h"

TokenVaultError::TokenVaultError(QString method, QString message, bool permanent)
    : m_method(std::move(method))
    , m_message(std::move(message))
    , m_permanent(permanent)
    , m_what(text().toStdString())
{}

QString TokenVaultError::text() const
{
    return QStringLiteral("TokenVaultError(") + m_method + QStringLiteral(": ") + m_message
           + (m_permanent ? QStringLiteral(", permanent)") : QStringLiteral(")"));
}
