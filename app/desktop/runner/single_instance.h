#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QLocalServer;

/// One running copy per user: a second start hands its document paths (none for a plain reopen) to
/// the running copy over a local socket and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// The socket's path: in the user's runtime folder, else in the temporary folder by user id.
    [[nodiscard]] static QString socketPath();
    /// Hands `paths` to a running copy; true when one took them.
    static bool handOff(const QStringList &paths, const QString &socketPath = SingleInstance::socketPath());

    /// Serves later starts; `onArrival` gets the paths one of them handed over (empty: reopen).
    explicit SingleInstance(std::function<void(const QStringList &paths)> onArrival, QObject *parent = nullptr);
    /// Starts listening; false when the socket could not be made.
    bool listen(const QString &socketPath = SingleInstance::socketPath());

private:
    std::function<void(const QStringList &)> m_onArrival;
    QLocalServer *m_server = nullptr;
};

/// The mix document paths among the program's arguments.
[[nodiscard]] QStringList mixDocumentArguments(const QStringList &arguments);
