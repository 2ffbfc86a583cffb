#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

/// The answer of a channel call. A caller tells apart a success, an error answer (code and
/// message), a handler that does not implement the method, and a channel nobody serves.
struct MethodResult
{
    enum class Kind { Success, Error, NotImplemented, NoHandler };

    Kind kind = Kind::Success;
    QVariant value;
    QString code;
    QString message;
    QVariant details;

    static MethodResult success(QVariant value = {}) { return {Kind::Success, std::move(value), {}, {}, {}}; }
    static MethodResult error(QString code, QString message = {}, QVariant details = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented() { return {Kind::NotImplemented, {}, {}, {}, {}}; }
    static MethodResult noHandler() { return {Kind::NoHandler, {}, {}, {}, {}}; }

    [[nodiscard]] bool isSuccess() const { return kind == Kind::Success; }
};

using MethodHandler = std::function<QCoro::Task<MethodResult>(const QString &method, const QVariant &arguments)>;

/// A named in-process channel between the client and its host program. One handler per channel
/// name, process-wide; UI thread only.
class MethodChannel
{
public:
    explicit MethodChannel(QString name)
        : m_name(std::move(name))
    {}

    [[nodiscard]] const QString &name() const { return m_name; }

    /// Installs the handler of this channel's name, replacing any earlier one; an empty function
    /// removes it.
    void setMethodCallHandler(MethodHandler handler) const;

    /// Calls the handler. A handler that throws answers an error with code "handler_threw".
    [[nodiscard]] QCoro::Task<MethodResult> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString m_name;
};
