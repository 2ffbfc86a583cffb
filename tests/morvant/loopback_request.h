#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

/// What one request on a fresh loopback connection brought back.
struct LoopbackReply
{
    int status = 0; ///< 0 when nothing HTTP came back
    std::string raw;
    std::string body;
};

/// Sends `request` as it is to 127.0.0.1 on a fresh connection and reads until the server closes;
/// every read waits at most 10 s, so a broken server fails the caller instead of hanging it.
inline LoopbackReply loopbackExchange(int port, const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    LoopbackReply reply;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (reply.raw.starts_with("HTTP/1.1 ") && reply.raw.size() > 12)
        reply.status = std::stoi(reply.raw.substr(9, 3));
    if (const auto end = reply.raw.find("\r\n\r\n"); end != std::string::npos)
        reply.body = reply.raw.substr(end + 4);
    return reply;
}

/// Sends one control-API request, as the client sends it, to 127.0.0.1 (`loopbackExchange`).
inline LoopbackReply loopbackRequest(int port, const std::string &method, const std::string &path,
                                     const std::string &body = {})
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                          + "\r\nX-Tavolune-Helper: 1\r\nConnection: close\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return loopbackExchange(port, request + "\r\n" + body);
}
