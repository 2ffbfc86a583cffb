#pragma once

#include "common/expected.h"
#include "core/net/engine_routes.h"

#include <functional>
#include <memory>
#include <optional>

class HttpClient;

/// Where the menu's status line comes from; the controller holds one per image port.
class HostStatusSource
{
public:
    virtual ~HostStatusSource() = default;
    /// `done` gets the reply or the error, once, on the main thread.
    virtual void fetch(std::optional<int> enginePort,
                       std::function<void(Expected<HostStatusReply, HostStatusError>)> done)
        = 0;
};

/// GET /host/status?port=<engine port> on 127.0.0.1 at the image port: no proxy, no cache, 2 s.
class HostStatusClient final : public HostStatusSource
{
public:
    explicit HostStatusClient(int imagePort);
    ~HostStatusClient() override;
    void fetch(std::optional<int> enginePort,
               std::function<void(Expected<HostStatusReply, HostStatusError>)> done) override;

private:
    int m_imagePort;
    std::unique_ptr<HttpClient> m_client;
};

namespace EngineRequests {
/// GET /host/join-link on the image port: no proxy, 10 s; the validated link or the error.
void fetchJoinLink(HttpClient &client, int imagePort, std::function<void(Expected<std::string, JoinLinkError>)> done);
/// GET /host/update-check on the image port: no proxy, 10 s; the reply or the error's text.
void fetchUpdateCheck(HttpClient &client, int imagePort,
                      std::function<void(Expected<UpdateCheckReply, std::string>)> done);
/// GET of the published download record through the system's proxy, 10 s; the record or the
/// error's text.
void fetchPublishedRelease(HttpClient &client, std::function<void(Expected<PublishedRelease, std::string>)> done);
} // namespace EngineRequests
