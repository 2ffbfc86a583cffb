#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

/// The failure of an account-service call: its error code, the HTTP status when there was one, and
/// the service's detail.
class AuthApiError : public std::runtime_error
{
public:
    AuthApiError(QString code, std::optional<int> httpStatus = std::nullopt, QString detail = {})
        : std::runtime_error(
            ("account service: " + code + (detail.isEmpty() ? QString() : ": " + detail)).toStdString())
        , m_code(std::move(code))
        , m_httpStatus(httpStatus)
        , m_detail(std::move(detail))
    {}
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] std::optional<int> httpStatus() const { return m_httpStatus; }
    [[nodiscard]] const QString &detail() const { return m_detail; }

private:
    QString m_code;
    std::optional<int> m_httpStatus;
    QString m_detail;
};
