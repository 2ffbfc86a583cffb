#pragma once

#include "kit/json.h"
#include "models/failure_cause.h"
#include "state/host_scope.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

/// A music folder the engine reads.
struct MusicFolder
{
    QString path;
    int songs = 0;
    std::optional<int> notInLibrary;
    /// Set when the engine cannot open the folder.
    std::optional<QString> error;

    /// None unless `entry` is a map with a non-empty text `path`, an integer `songs`, and
    /// `not_in_library` and `error` each none or of their type.
    [[nodiscard]] static std::optional<MusicFolder> fromWire(const json::value &entry);
    bool operator==(const MusicFolder &) const = default;
};

enum class MusicFolderScanOutcome { Started, Busy, Failed };

/// How the library stores reach the engine: the link's general request (10 s), whether it is
/// connected, and its cause of a failed request given that flag.
struct LibraryDiskCalls
{
    std::function<QCoro::Task<json::object>(json::object request)> request;
    std::function<bool()> isConnected;
    std::function<FailureCause(const std::exception_ptr &failure, bool connected)> causeOf;
    /// "scan_and_match_library" for a folder, through the link (which drives a wired scan store).
    std::function<QCoro::Task<json::object>(QString folder)> scan;
};

/// The host's music folders with their song counts; removes and rescans a folder. Re-reads the list
/// after each finished scan once it was loaded. App lifetime; UI thread.
class MusicFoldersStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    MusicFoldersStore(HostScope &hostScope, LibraryDiskCalls calls, QObject *parent = nullptr);
    ~MusicFoldersStore() override;

    /// Where finished scans are counted: `subscribe` connects a callback to each change of the count.
    void listenToFinishedScans(const std::function<QMetaObject::Connection(std::function<void()>)> &subscribe);

    [[nodiscard]] const std::vector<MusicFolder> &folders() const { return m_folders; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const std::optional<QString> &failureDetail() const { return m_failureDetail; }
    [[nodiscard]] const std::optional<QString> &failureMessage() const { return m_failureMessage; }
    [[nodiscard]] const std::optional<int> &notAdded() const { return m_notAdded; }
    [[nodiscard]] std::optional<MusicFolderScanOutcome> scanOutcomeFor(const QString &folder) const;
    [[nodiscard]] std::optional<QString> scanMessageFor(const QString &folder) const;

    QCoro::Task<> refresh();
    QCoro::Task<> remove(QString folder);
    QCoro::Task<> scanAgain(QString folder);
    void resetForNewHost() override;
    /// Stops listening to finished scans.
    void dispose();

signals:
    void changed();

private:
    /// Answers whether the list must be read again.
    QCoro::Task<bool> requestStep(json::object request, QString purpose);
    void applyReply(const json::object &reply, const QString &purpose);
    void recordFailure(const QString &text, FailureCause cause, const QString &purpose);
    [[nodiscard]] FailureCause causeOf(const std::exception_ptr &failure) const;
    void onScansFinished();

    HostScope &m_hostScope;
    LibraryDiskCalls m_calls;
    QMetaObject::Connection m_finishedScans;
    std::vector<MusicFolder> m_folders;
    bool m_loaded = false;
    bool m_loading = false;
    std::optional<QString> m_failureDetail;
    std::optional<QString> m_failureMessage;
    std::optional<int> m_notAdded;
    std::map<QString, MusicFolderScanOutcome> m_scanOutcomes;
    std::map<QString, QString> m_scanMessages;
};

/// Which songs of the host's library have lost their file on disk. App lifetime; UI thread.
class LibraryFilesStore : public QObject, public HostScopedStore
{
    Q_OBJECT
public:
    LibraryFilesStore(HostScope &hostScope, LibraryDiskCalls calls, QObject *parent = nullptr);

    [[nodiscard]] const std::set<QString> &missing() const { return m_missing; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool isMissing(const QString &clipId) const { return m_missing.count(clipId) != 0; }

    QCoro::Task<> refresh();
    void resetForNewHost() override;

signals:
    void changed();

private:
    HostScope &m_hostScope;
    LibraryDiskCalls m_calls;
    std::set<QString> m_missing;
    bool m_loaded = false;
    bool m_loading = false;
};
