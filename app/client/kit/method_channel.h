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

/// The two ends of a channel: the client library's and the desktop host program's.
enum class ChannelEnd { Client, Host };

/// A named in-process channel between the client and its host program. Each end of a name has one
/// handler, process-wide, which serves the calls the other end makes; so a channel that carries calls
/// both ways keeps both handlers. UI thread only.
class MethodChannel
{
public:
    explicit MethodChannel(QString name, ChannelEnd end = ChannelEnd::Client)
        : m_name(std::move(name))
        , m_end(end)
    {}

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] ChannelEnd end() const { return m_end; }

    /// Installs this end's handler of the channel, replacing any earlier one of this end; an empty
    /// function removes it. The other end's handler is untouched.
    void setMethodCallHandler(MethodHandler handler) const;

    /// Calls the other end's handler. A handler that throws answers an error with code "handler_threw".
    [[nodiscard]] QCoro::Task<MethodResult> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString m_name;
    ChannelEnd m_end;
};
