/*
 * Decodes and checks what the engine and the website answer, and turns it into records, links and
 * update verdicts. Bodies are parsed as JSON and then read key by key, and a problem comes back as
 * an error value. A join link must also pass a check of its scheme, host, path and fragment before
 * it is returned. UpdateAnswers draws one kind of answer from either source: the engine's own
 * verdict, or a comparison of the app's version with the published one. LocalAddress stands apart
 * and looks for a private IPv4 address of this machine.
 */
#include "core/net/engine_routes.h"

#include "core/json/json_read.h"

#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>

namespace bj = boost::json;

namespace {

// Builds the error text from the kind: a bad status of 404 gives badStatus(404), a transport error
// gives its reason alone, and the remaining kinds put the reason in quotes and brackets.
std::string describe(const char *kind, int status, const std::string &reason)
{
    std::string k = kind;
    if (k == "badStatus")
        return "badStatus(" + std::to_string(status) + ")";
    if (k == "noBody")
        return "noBody";
    if (k == "transport")
        return reason;
    return k + "(\"" + reason + "\")";
}

// There is no range check, so the index must lie between 0 and 4.
const char *kindName(int index)
{
    static const char *names[] = {"badStatus", "notARecord", "notAJoinLink", "noBody", "transport"};
    return names[index];
}

/// The body as a JSON object, or the parser's error.
Expected<bj::object, std::string> readJsonObject(std::string_view body)
{
    auto parsed = readJson(body);
    if (!parsed)
        return Expected<bj::object, std::string>::failure(parsed.error());
    if (!parsed->is_object())
        return Expected<bj::object, std::string>::failure("the top level is not an object");
    return std::move(parsed.value().get_object());
}

// An absent key and a null both give no value and leave the error untouched. A value of another
// type sets the error, which a caller must check because the return value looks the same. With
// several bad keys the last one read is reported.
std::optional<std::string> optionalString(const bj::object &obj, const char *key, std::string &error)
{
    const bj::value *v = obj.if_contains(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        error = std::string(key) + " is not a string";
        return std::nullopt;
    }
    return std::string(v->get_string());
}

} // namespace

// QUrl gives the host in lower case and without a port, which is the form validated() compares a
// link's authority with.
std::string WebAddresses::joinLinkHost()
{
    return QUrl(QStringLiteral(TAVOLUNE_WEB_BASE)).host().toStdString();
}

std::string WebAddresses::downloadPageURL()
{
    return std::string(TAVOLUNE_WEB_BASE) + "/download";
}

std::string WebAddresses::publishedReleaseURL()
{
    return std::string(TAVOLUNE_WEB_BASE) + "/beta/download.json";
}

Expected<HostStatusReply, std::string> HostStatusReply::decode(std::string_view body)
{
    using Result = Expected<HostStatusReply, std::string>;
    const auto parsed = readJsonObject(body);
    if (!parsed)
        return Result::failure(parsed.error());
    const bj::object &obj = parsed.value();
    HostStatusReply reply;
    // Keys in the decoder's order; the first problem is the reason.
    const auto need = [&](const char *key) -> const bj::value * {
        // A null value is treated like an absent key, so it is reported as missing.
        const bj::value *v = obj.if_contains(key);
        return v && !v->is_null() ? v : nullptr;
    };
    const bj::value *schema = need("schema");
    const auto schemaValue = schema ? jsonIntegral(*schema) : std::nullopt;
    if (!schemaValue)
        return Result::failure(schema ? "schema is not an integer" : "schema is missing");
    const bj::value *reachable = need("reachable");
    if (!reachable || !reachable->is_bool())
        return Result::failure(reachable ? "reachable is not a boolean" : "reachable is missing");
    reply.reachable = reachable->get_bool();
    // The one key that may be left out: reply.playing then keeps its default, but a value that is
    // not a boolean still fails.
    if (const bj::value *playing = need("playing")) {
        if (!playing->is_bool())
            return Result::failure("playing is not a boolean");
        reply.playing = playing->get_bool();
    }
    const bj::value *warmReady = need("warm_ready");
    if (!warmReady || !warmReady->is_bool())
        return Result::failure(warmReady ? "warm_ready is not a boolean" : "warm_ready is missing");
    reply.warmReady = warmReady->get_bool();
    // Each key is paired with the field it fills, so the three required strings share one check.
    for (auto [key, field] : {std::pair{"warm_phase", &reply.warmPhase}, std::pair{"status_text", &reply.statusText},
                              std::pair{"detail_text", &reply.detailText}}) {
        const bj::value *v = need(key);
        if (!v || !v->is_string())
            return Result::failure(std::string(key) + (v ? " is not a string" : " is missing"));
        *field = std::string(v->get_string());
    }
    const bj::value *kinds = need("menu_kinds");
    if (!kinds || !kinds->is_array())
        return Result::failure(kinds ? "menu_kinds is not a list" : "menu_kinds is missing");
    for (const auto &item : kinds->get_array()) {
        if (!item.is_string())
            return Result::failure("menu_kinds holds a non-string");
        reply.menuKinds.emplace_back(item.get_string());
    }
    // The version is compared after the fields are read, so a body holding just schema 2 is
    // reported as "reachable is missing" and not as "schema 2".
    if (*schemaValue != 1)
        return Result::failure("schema " + std::to_string(*schemaValue));
    reply.schema = 1;
    if (reply.statusText.empty())
        return Result::failure("empty status_text");
    return reply;
}

// Maps each kind to its place in the name table, skipping index 2, the join link's own kind.
std::string HostStatusError::text() const
{
    return describe(kindName(kind == Kind::BadStatus    ? 0
                             : kind == Kind::NotARecord ? 1
                             : kind == Kind::NoBody     ? 3
                                                        : 4),
                    status, reason);
}

std::string JoinLinkError::text() const
{
    // The cast needs the enumerators of JoinLinkError::Kind in the same order as the table in
    // kindName(); a reordering would give wrong names without a compile error.
    return describe(kindName(static_cast<int>(kind)), status, reason);
}

// Returns the link exactly as it was given, or the first reason to refuse it. A fragment such as
// s=abc&h=def passes, in either order and with further pieces between.
Expected<std::string, std::string> JoinLink::validated(const std::string &link, const std::string &host)
{
    using Result = Expected<std::string, std::string>;
    // The scheme and the authority are compared as the link writes them: the parsed address has
    // both lower-cased. The authority must be the host alone (no user, password or port).
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    // The prefix test is case-sensitive, so a scheme in capitals is refused even though QUrl
    // accepts it.
    if (!url.isValid() || !link.starts_with("https:"))
        return Result::failure("not an https link");
    std::string authority;
    if (link.starts_with("https://")) {
        // Skips the 8 characters of the scheme and its slashes; the authority runs to the first
        // slash, question mark or hash. A user name or port stays part of it and makes the
        // comparison with the host fail.
        const std::string rest = link.substr(8);
        authority = rest.substr(0, rest.find_first_of("/?#"));
    }
    if (authority != host)
        return Result::failure("not on " + host);
    const std::string notJoin = "not the /join page with its code in the fragment";
    // A bare question mark with nothing after it also counts as a query.
    if (url.path(QUrl::FullyEncoded) != QStringLiteral("/join") || url.hasQuery())
        return Result::failure(notJoin);
    const std::string fragment = url.fragment(QUrl::FullyEncoded).toStdString();
    for (const char *key : {"s", "h"}) {
        const std::string prefix = std::string(key) + "=";
        std::optional<std::string> value;
        std::size_t start = 0;
        // Goes through the pieces between ampersands and stops at the first one with the key. For
        // h in s=abc&h=def the second round starts at 6 and finds def. An empty first value
        // settles it: s=&s=abc is refused. A trailing ampersand leaves start equal to the size,
        // which substr accepts and answers with an empty piece.
        while (start <= fragment.size() && !value) {
            const std::size_t amp = fragment.find('&', start);
            const std::string piece = fragment.substr(start,
                                                      amp == std::string::npos ? std::string::npos : amp - start);
            if (piece.starts_with(prefix))
                value = piece.substr(prefix.size());
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
        if (!value || value->empty())
            return Result::failure(std::string("no ") + key + "= value in the fragment");
    }
    return link;
}

// A body without a join_link string gives NotARecord, while a string that fails the checks gives
// NotAJoinLink with the reason.
Expected<std::string, JoinLinkError> JoinLink::decode(std::string_view body, const std::string &host)
{
    using Result = Expected<std::string, JoinLinkError>;
    const auto parsed = readJson(body);
    if (!parsed || !parsed->is_object())
        return Result::failure({JoinLinkError::Kind::NotARecord, 0, "not a JSON object"});
    const bj::value *link = parsed->get_object().if_contains("join_link");
    if (!link || !link->is_string())
        return Result::failure({JoinLinkError::Kind::NotARecord, 0, "no join_link string"});
    auto valid = validated(std::string(link->get_string()), host);
    if (!valid)
        return Result::failure({JoinLinkError::Kind::NotAJoinLink, 0, valid.error()});
    return valid.value();
}

bool LocalAddress::isGuestReachableIPv4(const std::string &text)
{
    int parts[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.', start);
        // The first three parts must be followed by a dot and the last must not, so both 10.0.0
        // and 10.0.0.1.5 fail here.
        if ((i < 3) != (dot != std::string::npos))
            return false;
        const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Limiting a part to one to three digits rules out signs and blanks and keeps the number
        // well within an int.
        if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string::npos)
            return false;
        int value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size() || value > 255)
            return false;
        parts[i] = value;
        start = dot + 1;
    }
    return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31)
           || (parts[0] == 192 && parts[1] == 168);
}

// Returns the first fitting address in the system's order, so with two networks connected the
// choice depends on that order. A failed query and no match both give nothing.
std::optional<std::string> LocalAddress::guestIPv4()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs *entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_addr
            || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        const std::string name = entry->ifa_name;
        // Goes by the interface's name: eth0 and wlan0 are considered, while docker0 and tun0 are
        // left out even if they hold a private address.
        if (!name.starts_with("en") && !name.starts_with("eth") && !name.starts_with("wl"))
            continue;
        char host[1025] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // The text is copied into the result, so it outlives the list that is freed below.
        if (isGuestReachableIPv4(host))
            found = host;
    }
    ::freeifaddrs(list);
    return found;
}

// The verdict is required and accepted as any string; its meaning is settled in
// UpdateAnswers::fromRoute(). The other three keys may be missing or null.
Expected<UpdateCheckReply, std::string> UpdateCheckReply::decode(std::string_view body)
{
    using Result = Expected<UpdateCheckReply, std::string>;
    const auto parsed = readJsonObject(body);
    if (!parsed)
        return Result::failure(parsed.error());
    const bj::object &obj = parsed.value();
    const bj::value *verdict = obj.if_contains("verdict");
    if (!verdict || !verdict->is_string())
        return Result::failure(verdict && !verdict->is_null() ? "verdict is not a string" : "verdict is missing");
    UpdateCheckReply reply;
    reply.verdict = std::string(verdict->get_string());
    std::string error;
    reply.current = optionalString(obj, "current", error);
    reply.latest = optionalString(obj, "latest", error);
    reply.releaseUrl = optionalString(obj, "release_url", error);
    if (!error.empty())
        return Result::failure(error);
    return reply;
}

Expected<PublishedRelease, std::string> PublishedRelease::decode(std::string_view body)
{
    using Result = Expected<PublishedRelease, std::string>;
    const auto parsed = readJson(body);
    if (!parsed || !parsed->is_object())
        return Result::failure("not a JSON object");
    const bj::value *artifacts = parsed->get_object().if_contains("artifacts");
    if (!artifacts || !artifacts->is_array())
        return Result::failure("no artifacts list");
    // The whole list is checked before any entry is used, so one item that is not an object fails
    // the record even when it comes after a usable one.
    for (const auto &item : artifacts->get_array()) {
        if (!item.is_object())
            return Result::failure("no artifacts list");
    }
    PublishedRelease release;
    for (const auto &item : artifacts->get_array()) {
        const bj::object &artifact = item.get_object();
        const bj::value *platform = artifact.if_contains("platform");
        const bj::value *state = artifact.if_contains("state");
        // An entry for another platform or in another state is skipped without an error.
        if (!platform || !platform->is_string() || platform->get_string() != "linux")
            continue;
        if (!state || !state->is_string() || state->get_string() != "available")
            continue;
        // The first available entry ends the search even if it has no version string. The release
        // then has no version, and fromPublished() answers unknown.
        if (const bj::value *version = artifact.if_contains("version"); version && version->is_string())
            release.version = std::string(version->get_string());
        break;
    }
    return release;
}

namespace {

// Reads the leading number of a version: "1.2.3-beta" and "1.2.3 (45)" both give 1, 2, 3. A text
// such as "v1.2" has no leading number and gives nothing.
std::optional<std::vector<std::int64_t>> versionParts(std::string_view text)
{
    // The prefix of dots and numeric characters (any script); only ASCII digits make a version.
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype end = 0;
    while (end < whole.size() && (whole[end] == QLatin1Char('.') || whole[end].isNumber()))
        ++end;
    if (end == 0)
        return std::nullopt;
    const QStringList pieces = whole.left(end).split(QLatin1Char('.'));
    std::vector<std::int64_t> parts;
    for (const QString &piece : pieces) {
        // An empty piece comes from a leading, trailing or doubled dot, so "1.2." is refused and
        // not read as 1.2.
        if (piece.isEmpty())
            return std::nullopt;
        const std::string ascii = piece.toStdString();
        std::int64_t value = 0;
        // The scan above also lets in digits of other scripts, which are refused here.
        for (const char c : ascii) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        // A part too large for 64 bits fails here instead of wrapping round.
        const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
        if (ec != std::errc() || ptr != ascii.data() + ascii.size())
            return std::nullopt;
        parts.push_back(value);
    }
    return parts;
}

} // namespace

// Compares part by part as numbers, so 1.10 is above 1.9. What follows the leading number has no
// weight: 1.2.3-beta equals 1.2.3. No result means that at least one side could not be read, which
// is different from equal.
std::optional<std::strong_ordering> VersionOrder::compare(std::string_view a, std::string_view b)
{
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right)
        return std::nullopt;
    const std::size_t n = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter version is filled up with zeros, so 1.2 and 1.2.0 are equal.
        const std::int64_t x = i < left->size() ? (*left)[i] : 0;
        const std::int64_t y = i < right->size() ? (*right)[i] : 0;
        if (x != y)
            return x <=> y;
    }
    return std::strong_ordering::equal;
}

// A verdict of behind needs a version to name and is otherwise unknown; a missing release address
// is replaced by the download page. A verdict with no branch here becomes unknown with its text in
// the reason.
UpdateAnswer UpdateAnswers::fromRoute(const UpdateCheckReply &reply)
{
    if (reply.verdict == "behind") {
        if (!reply.latest)
            return UpdateAnswer::unknown("the engine said behind with no version");
        return UpdateAnswer::behind(*reply.latest, reply.releaseUrl.value_or(WebAddresses::downloadPageURL()));
    }
    if (reply.verdict == "up_to_date")
        return UpdateAnswer::upToDate();
    return UpdateAnswer::unknown("the engine's verdict was " + reply.verdict);
}

// Needs both versions, and each gap gives unknown with a reason of its own.
UpdateAnswer UpdateAnswers::fromPublished(const PublishedRelease &release, const std::optional<std::string> &appVersion)
{
    if (!release.version)
        return UpdateAnswer::unknown("the download record has no Mac download");
    if (!appVersion)
        return UpdateAnswer::unknown("the app's version is not known");
    const auto order = VersionOrder::compare(*appVersion, *release.version);
    if (!order)
        return UpdateAnswer::unknown("can't compare app " + *appVersion + " with " + *release.version);
    // An app newer than the published release also counts as up to date: 1.5.0 against 1.4.2 is
    // not behind.
    if (*order == std::strong_ordering::less)
        return UpdateAnswer::behind(*release.version, WebAddresses::downloadPageURL());
    return UpdateAnswer::upToDate();
}
