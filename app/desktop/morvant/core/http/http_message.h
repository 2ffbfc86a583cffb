#pragma once

#include <boost/json/fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <variant>

/// One parsed request of the control API. Header names are lower-cased; names and values are
/// trimmed of horizontal white space.
struct HTTPRequest
{
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;

    bool operator==(const HTTPRequest &) const = default;
};

/// What the bytes received so far amount to.
class HTTPParseResult
{
public:
    struct Complete
    {
        HTTPRequest request;
        bool operator==(const Complete &) const = default;
    };
    struct Invalid
    {
        std::string reason;
        bool operator==(const Invalid &) const = default;
    };
    struct Incomplete
    {
        bool operator==(const Incomplete &) const = default;
    };

    static HTTPParseResult complete(HTTPRequest request) { return HTTPParseResult(Complete{std::move(request)}); }
    static HTTPParseResult invalid(std::string reason) { return HTTPParseResult(Invalid{std::move(reason)}); }
    static HTTPParseResult incomplete() { return HTTPParseResult(Incomplete{}); }

    [[nodiscard]] const HTTPRequest *request() const
    {
        return std::get_if<Complete>(&m_value) ? &std::get<Complete>(m_value).request : nullptr;
    }
    [[nodiscard]] const std::string *reason() const
    {
        return std::get_if<Invalid>(&m_value) ? &std::get<Invalid>(m_value).reason : nullptr;
    }
    [[nodiscard]] bool isIncomplete() const { return std::holds_alternative<Incomplete>(m_value); }

    bool operator==(const HTTPParseResult &) const = default;

private:
    explicit HTTPParseResult(std::variant<Complete, Invalid, Incomplete> value)
        : m_value(std::move(value))
    {}
    std::variant<Complete, Invalid, Incomplete> m_value;
};

namespace HTTPRequestParser {

inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr long long kMaxBodyBytes = 1024;

/// Parses everything received so far on one connection; keeps no state between calls.
[[nodiscard]] HTTPParseResult parse(std::string_view bytes);

} // namespace HTTPRequestParser

struct HTTPResponse
{
    int status = 200;
    /// Names as written: the writer's own headers are matched with exact case.
    std::map<std::string, std::string> headers;
    std::string body;

    /// The bytes to send, with Content-Length, Connection and Cache-Control set.
    [[nodiscard]] std::string serialized() const;

    [[nodiscard]] static std::string_view reason(int status);

    /// A reply whose body is `value` as sorted compact JSON; {"error":"encode_failed"} under the
    /// same status when the value cannot be written.
    [[nodiscard]] static HTTPResponse json(int status, const boost::json::value &value);
};
