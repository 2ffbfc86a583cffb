/*
 * Turns one loopback GET of /health into a HealthBody or none. The answer passes a check of its
 * status and length, then goes to decodeHealthBody, which reads four keys through take and gives
 * up at the first mistyped one.
 */
#include "core/net/health_probe.h"

#include "core/json/json_read.h"
#include "core/net/http_get.h"

namespace {

// A present, non-null key of the wrong type spoils the whole body.
template<class T>
bool take(const boost::json::object &obj, const char *key, std::optional<T> &out)
{
    const boost::json::value *v = obj.if_contains(key);
    // Missing and null keys leave out empty yet count as success, so a body without is_playing
    // decodes, while "is_playing": 1 fails.
    if (!v || v->is_null())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!v->is_bool())
            return false;
        out = v->get_bool();
    } else {
        if (!v->is_string())
            return false;
        out = std::string(v->get_string());
    }
    return true;
}

} // namespace

std::optional<HealthBody> decodeHealthBody(std::string_view body)
{
    const auto parsed = readJson(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto &obj = parsed->get_object();
    HealthBody health;
    if (!take(obj, "status", health.status) || !take(obj, "warm_phase", health.warmPhase)
        || !take(obj, "warm_ready", health.warmReady) || !take(obj, "is_playing", health.isPlaying))
        return std::nullopt;
    return health;
}

HealthProbe::HealthProbe(int port)
    : m_port(port)
    , m_client(std::make_unique<HttpClient>(HttpClient::Proxy::None, 2000, HttpClient::Limit::WholeExchange))
{}

HealthProbe::~HealthProbe() = default;

void HealthProbe::probe(std::function<void(std::optional<HealthBody>)> done)
{
    m_client->get(loopbackUrl(m_port, QStringLiteral("/health")), [done = std::move(done)](HttpAnswer answer) {
        // Time-outs and transport errors arrive with status 0, so this test catches them along
        // with replies such as 503.
        if (answer.status != 200 || answer.body.isEmpty()) {
            done(std::nullopt);
            return;
        }
        // The view borrows the answer's bytes, which last only until this handler returns; take
        // copies the strings out.
        done(decodeHealthBody(std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size()))));
    });
}
