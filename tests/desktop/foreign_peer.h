#pragma once

// A program of another user on this machine, for the tests of the single-instance claim: a child
// process that runs as another user id, holds the lock beside a socket path and listens on that
// path, and reports every byte a client sends it. Only root can take another user id, so the tests
// that need one skip elsewhere.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

class ForeignPeer
{
public:
    /// When the child becomes the other user: before it makes its files (they are that user's), or
    /// after it made them and bound the socket as root, just before it listens (so the socket file
    /// is root's, but the program that answers is the other user's).
    enum class Become { BeforeItsFiles, BeforeListening };

    /// A user id no one on this machine is expected to use, different from this process's own.
    static uid_t otherUser() { return ::getuid() == 4242 ? 4243 : 4242; }
    static bool canBeAnotherUser() { return ::geteuid() == 0; }

    ForeignPeer(const QString &socketPath, uid_t user, Become become)
    {
        int ready[2];
        int bytes[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(bytes, O_CLOEXEC) != 0)
            return;
        const QByteArray socketFile = socketPath.toLocal8Bit();
        const QByteArray lockFile = socketFile + ".lock";
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only plain system calls here: the parent has threads.
            ::close(ready[0]);
            ::close(bytes[0]);
            const auto takeTheUser = [user] {
                return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
            };
            if (become == Become::BeforeItsFiles && !takeTheUser())
                ::_exit(2);
            const int lock = ::open(lockFile.constData(), O_RDWR | O_CREAT, 0600);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketFile.constData(), sizeof address.sun_path - 1);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0 || listener < 0
                || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                ::_exit(3);
            if (become == Become::BeforeListening && !takeTheUser())
                ::_exit(2);
            if (::listen(listener, 8) != 0)
                ::_exit(4);
            const char ok = 'r';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(5);
            while (true) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    continue;
                char buffer[4096];
                for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) {
                    if (::write(bytes[1], buffer, static_cast<size_t>(n)) != n)
                        ::_exit(6);
                }
                ::close(connection);
            }
        }
        ::close(ready[1]);
        ::close(bytes[1]);
        m_bytes = bytes[0];
        ::fcntl(m_bytes, F_SETFL, O_NONBLOCK);
        // Waits for the child's word, or its end; a child that says nothing for 30 s counts as failed.
        pollfd waiter{ready[0], POLLIN, 0};
        char word = 0;
        m_ready = m_pid > 0 && ::poll(&waiter, 1, 30000) == 1 && ::read(ready[0], &word, 1) == 1 && word == 'r';
        ::close(ready[0]);
    }
    ~ForeignPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_bytes >= 0)
            ::close(m_bytes);
    }
    ForeignPeer(const ForeignPeer &) = delete;
    ForeignPeer &operator=(const ForeignPeer &) = delete;

    /// True once the child holds the lock and listens.
    [[nodiscard]] bool ready() const { return m_ready; }
    /// Every byte clients sent it so far.
    [[nodiscard]] QByteArray received()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_bytes, buffer, sizeof buffer)) > 0;)
            m_received.append(buffer, n);
        return m_received;
    }

private:
    pid_t m_pid = -1;
    int m_bytes = -1;
    bool m_ready = false;
    QByteArray m_received;
};
