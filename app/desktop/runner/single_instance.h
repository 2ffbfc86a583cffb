#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;

/// One running copy per user: the first start claims it for its whole life (a lock beside the
/// socket, taken before anything else is built) and serves later starts on a local socket; a later
/// start hands its document paths (none for a plain reopen) to that copy and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// The socket's path: in the user's runtime folder, else in the temporary folder by user id.
    [[nodiscard]] static QString socketPath();
    /// Hands `paths` to a running copy; true when one took them.
    static bool handOff(const QStringList &paths, const QString &socketPath = SingleInstance::socketPath());
    /// Claims the one copy for this process and listens for later starts; null while another live
    /// process holds the claim. Where no lock can be made, the copy runs unclaimed (and says so).
    [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const QString &socketPath = SingleInstance::socketPath());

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
