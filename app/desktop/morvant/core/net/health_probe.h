#pragma once

#include "core/state/health_body.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class HttpClient;

/// Decodes the body of a 200 answer of /health: a JSON object whose four keys, each optional,
/// have their types; none for anything else.
[[nodiscard]] std::optional<HealthBody> decodeHealthBody(std::string_view body);

/// Asks the engine whether it is alive; the seam the controller probes through.
class HealthSource
{
public:
    virtual ~HealthSource() = default;
    [[nodiscard]] virtual int port() const = 0;
    /// `done` gets the body, or none for no usable answer; exactly once, on the main thread.
    virtual void probe(std::function<void(std::optional<HealthBody>)> done) = 0;
};

/// GET /health on 127.0.0.1 at one port: no proxy, no cache, 2 s for the whole request.
class HealthProbe final : public HealthSource
{
public:
    explicit HealthProbe(int port);
    ~HealthProbe() override;
    [[nodiscard]] int port() const override { return m_port; }
    void probe(std::function<void(std::optional<HealthBody>)> done) override;

private:
    int m_port;
    std::unique_ptr<HttpClient> m_client;
};
