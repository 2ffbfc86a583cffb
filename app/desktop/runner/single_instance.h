#pragma once

#include <QObject>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>

class QLocalServer;

/// One running copy per user: the first start claims it for its whole life (a lock beside the
/// socket, taken before anything else is built) and serves later starts on a local socket; a later
/// start hands its document paths (none for a plain reopen) to that copy and exits. The lock and
/// the socket live in a folder only this user can use, and paths go only to a copy of this user:
/// another user can neither hold the claim nor receive them.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// What a hand-over came to.
    enum class HandOff {
        Taken,     ///< a copy of this user took the paths
        NoAnswer,  ///< nobody listens (yet)
        OtherUser, ///< a program of another user listens there; it was told nothing
    };

    /// The socket's path: in the user's runtime folder when only this user can use it, else in a
    /// folder of this user's own in the temporary folder, made owner-only when it is missing.
    [[nodiscard]] static QString socketPath();
    /// Why `folder` cannot hold the claim (missing, a link, not a folder, someone else's, open to
    /// others); empty when it is a folder that only `owner` can use.
    [[nodiscard]] static QString unsafeFolder(const QString &folder, uid_t owner = ::getuid());
    /// Hands `paths` to a running copy of this user; nothing is written to another user's program.
    static HandOff handOff(const QStringList &paths, const QString &socketPath = SingleInstance::socketPath());
    /// Claims the one copy for this process and listens for later starts; null while another live
    /// process holds the claim. In a folder that others could use, or where no lock can be made,
    /// the copy runs unclaimed (and says why on standard error).
    [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const QString &socketPath = SingleInstance::socketPath());
    /// A copy that runs without the claim: no later start finds it.
    [[nodiscard]] static std::unique_ptr<SingleInstance> unclaimed();

    ~SingleInstance() override;
    /// Where hand-overs go (the paths, empty for a reopen); those that arrived before are given to
    /// it at once, in order.
    void setReceiver(std::function<void(const QStringList &paths)> receiver);

private:
    SingleInstance(int lockFd, QObject *parent = nullptr);
    void arrived(const QStringList &paths);

    int m_lockFd = -1;
    std::function<void(const QStringList &)> m_receiver;
    QList<QStringList> m_pending;
    QLocalServer *m_server = nullptr;
};

/// The mix document paths among the program's arguments.
[[nodiscard]] QStringList mixDocumentArguments(const QStringList &arguments);
