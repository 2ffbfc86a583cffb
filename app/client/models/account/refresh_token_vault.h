#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <string>

/// A failure of the secure token store; `permanent` when the stored item can never be read again.
class TokenVaultError : public std::exception
{
public:
    TokenVaultError(QString method, QString message, bool permanent = false);

    [[nodiscard]] const QString &method() const { return m_method; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] bool permanent() const { return m_permanent; }
    /// "TokenVaultError(read: code: message, permanent)".
    [[nodiscard]] QString text() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_method;
    QString m_message;
    bool m_permanent;
    std::string m_what;
};

/// Where the account's refresh token is kept. Every operation fails only with `TokenVaultError`.
class RefreshTokenVault
{
public:
    virtual ~RefreshTokenVault() = default;
    [[nodiscard]] virtual QString name() const = 0;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<> write(QString token) = 0;
    virtual QCoro::Task<> remove() = 0;
};
