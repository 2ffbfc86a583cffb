#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

/// The failures of the pack service, the pack files and the host's pack verbs. Each prints as its
/// class name, ": " and its message, the form log details show.
class CollectionsError : public std::exception
{
public:
    explicit CollectionsError(QString message)
        : m_message(std::move(message))
    {}
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] virtual const char *className() const { return "CollectionsError"; }
    [[nodiscard]] QString toString() const
    {
        return QString::fromLatin1(className()) + QStringLiteral(": ") + m_message;
    }
    [[nodiscard]] const char *what() const noexcept override;

    /// A withdrawal update that fails so can never finish, so the pack is removed instead.
    [[nodiscard]] virtual bool upgradeCannotFinish() const { return false; }
    /// The host keeps the pack because a mix is playing.
    [[nodiscard]] virtual bool heldByPlayback() const { return false; }

private:
    QString m_message;
    mutable std::string m_what;
};

#define TAVOLUNE_COLLECTIONS_ERROR(Name, Base) \
    class Name : public Base \
    { \
    public: \
        using Base::Base; \
        [[nodiscard]] const char *className() const override { return #Name; } \
    };

TAVOLUNE_COLLECTIONS_ERROR(CollectionsReachError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsCancelledError, CollectionsReachError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsAuthError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsNotFoundError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsGoneError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsUnconfiguredError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsWireDataError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsOldFormatError, CollectionsWireDataError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsSignatureError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsVerifyError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsRollbackError, CollectionsError)
TAVOLUNE_COLLECTIONS_ERROR(CollectionsSetRunningError, CollectionsError)

#undef TAVOLUNE_COLLECTIONS_ERROR

/// The host engine refused a pack verb with `code`.
class HostCollectionsRefusal : public CollectionsError
{
public:
    explicit HostCollectionsRefusal(QString code);
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const char *className() const override { return "HostCollectionsRefusal"; }
    [[nodiscard]] bool upgradeCannotFinish() const override { return m_code == QStringLiteral("refused"); }
    [[nodiscard]] bool heldByPlayback() const override { return m_code == QStringLiteral("mix_playing"); }

private:
    QString m_code;
};

/// A pack operation asked of a pack in the wrong phase, or after the store ended.
class CollectionsStateError : public std::runtime_error
{
public:
    explicit CollectionsStateError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    [[nodiscard]] QString message() const { return QString::fromStdString(what()); }
};

/// The volume lacks room for a download plus the headroom.
class InsufficientSpaceError : public std::exception
{
public:
    InsufficientSpaceError(std::int64_t needed, std::int64_t free, std::int64_t download);
    [[nodiscard]] std::int64_t needed() const { return m_needed; }
    [[nodiscard]] std::int64_t free() const { return m_free; }
    [[nodiscard]] std::int64_t download() const { return m_download; }
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString toString() const { return QStringLiteral("InsufficientSpaceError: ") + message(); }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }
    /// Bytes as whole megabytes (MiB, rounded).
    [[nodiscard]] static std::int64_t mb(std::int64_t bytes);

private:
    std::int64_t m_needed;
    std::int64_t m_free;
    std::int64_t m_download;
    std::string m_what;
};

/// The class name of a failure, for log details ("CollectionsReachError", "RequestTimeoutException").
[[nodiscard]] QString failureTypeName(const std::exception_ptr &error);
/// "<class>: <message>" of a pack failure; the plain text of any other.
[[nodiscard]] QString failureText(const std::exception_ptr &error);
