#pragma once

#include "common/expected.h"
#include "core/state/update_answer.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The maker's web site (TAVOLUNE_WEB_BASE) and the addresses derived from it.
namespace WebAddresses {
[[nodiscard]] std::string joinLinkHost();        ///< the host name of the web base
[[nodiscard]] std::string downloadPageURL();     ///< <web base>/download
[[nodiscard]] std::string publishedReleaseURL(); ///< <web base>/beta/download.json
} // namespace WebAddresses

/// The engine's own status line for the menu (GET /host/status).
struct HostStatusReply
{
    int schema = 1;
    bool reachable = false;
    std::optional<bool> playing;
    bool warmReady = false;
    std::string warmPhase;
    std::string statusText;
    std::string detailText;
    std::vector<std::string> menuKinds;

    /// The reply, or the reason of notARecord.
    [[nodiscard]] static Expected<HostStatusReply, std::string> decode(std::string_view body);
    bool operator==(const HostStatusReply &) const = default;
};

struct HostStatusError
{
    enum class Kind { BadStatus, NotARecord, NoBody, Transport };
    Kind kind = Kind::NoBody;
    int status = 0;     ///< badStatus
    std::string reason; ///< notARecord, transport
    /// badStatus(503), notARecord("schema 2"), noBody, or the transport's own text.
    [[nodiscard]] std::string text() const;
    bool operator==(const HostStatusError &) const = default;
};

struct JoinLinkError
{
    enum class Kind { BadStatus, NotARecord, NotAJoinLink, NoBody, Transport };
    Kind kind = Kind::NoBody;
    int status = 0;
    std::string reason;
    [[nodiscard]] std::string text() const;
    bool operator==(const JoinLinkError &) const = default;
};

namespace JoinLink {
/// The link unchanged when it is an https link to <joinLinkHost>/join with s= and h= values in
/// its fragment; otherwise the reason of notAJoinLink.
[[nodiscard]] Expected<std::string, std::string> validated(const std::string &link, const std::string &host);
[[nodiscard]] Expected<std::string, JoinLinkError> decode(std::string_view body, const std::string &host);
} // namespace JoinLink

namespace LocalAddress {
/// A dotted-decimal IPv4 address in 10/8, 172.16/12 or 192.168/16.
[[nodiscard]] bool isGuestReachableIPv4(const std::string &text);
/// The first private IPv4 address of an up, non-loopback interface named en*, eth* or wl*.
[[nodiscard]] std::optional<std::string> guestIPv4();
} // namespace LocalAddress

/// The engine's answer to GET /host/update-check.
struct UpdateCheckReply
{
    std::string verdict;
    std::optional<std::string> current;
    std::optional<std::string> latest;
    std::optional<std::string> releaseUrl;
    /// The reply, or the JSON decoder's error.
    [[nodiscard]] static Expected<UpdateCheckReply, std::string> decode(std::string_view body);
    bool operator==(const UpdateCheckReply &) const = default;
};

/// The maker's published download record, as far as the supervisor reads it.
struct PublishedRelease
{
    std::optional<std::string> version; ///< the first available Linux artifact's version
    /// The record, or the reason of notARecord ("not a JSON object", "no artifacts list").
    [[nodiscard]] static Expected<PublishedRelease, std::string> decode(std::string_view body);
    bool operator==(const PublishedRelease &) const = default;
};

namespace VersionOrder {
/// less: the first is older; none when either text is not a version.
[[nodiscard]] std::optional<std::strong_ordering> compare(std::string_view a, std::string_view b);
} // namespace VersionOrder

namespace UpdateAnswers {
[[nodiscard]] UpdateAnswer fromRoute(const UpdateCheckReply &reply);
[[nodiscard]] UpdateAnswer fromPublished(const PublishedRelease &release, const std::optional<std::string> &appVersion);
} // namespace UpdateAnswers
