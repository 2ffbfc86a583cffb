#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

/// How far a TCP connection got, as the probe words it.
namespace TcpPhase {
inline const QString kEstablished = QStringLiteral("tcp=established (upgrade never answered)");
inline const QString kRefused = QStringLiteral("tcp=refused (host up, port closed)");
inline const QString kUnreachable = QStringLiteral("tcp=unreachable (host down or filtered)");
} // namespace TcpPhase

/// A failed connect: the operating system's error code and message when known, and the socket's.
struct SocketFailure
{
    std::optional<int> osErrorCode;
    QString message;
    QString osMessage;
};

/// Connection refused: error 61, 111 or 10061 (macOS, Linux, Windows), or "refused" in the texts.
[[nodiscard]] bool looksRefused(const SocketFailure &failure);
/// "tcp=unknown (<type name>)".
[[nodiscard]] QString tcpPhaseUnknown(const QString &failureTypeName);

/// Opens a plain TCP connection and closes it at once; never fails. It has no time limit of its
/// own: the caller bounds the wait and takes `TcpPhase::kUnreachable` when that runs out.
QCoro::Task<QString> probeTcpPhase(QString host, int port);
