/*
 * Parses the supervisor's status document strictly and names its phases and errors. Parsing first
 * requires all keys to be present, then checks the schema, then reads the fields, and stops with a
 * text for the first fault it meets. A null is allowed for many fields, but a missing key is not.
 * Phase words go through one table in both directions. The error type builds its full text once,
 * on construction.
 */
#include "models/morvant_status.h"

#include <QHash>

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<MorvantPhase, const char *>, 6> kPhaseWire{{
    {MorvantPhase::SettingUp, "setting_up"},
    {MorvantPhase::Updating, "updating"},
    {MorvantPhase::Starting, "starting"},
    {MorvantPhase::Running, "running"},
    {MorvantPhase::Stopped, "stopped"},
    {MorvantPhase::Failed, "failed"},
}};

// These keys must be present even when their value may be null. Their order decides which missing
// key is reported, and the `at` calls further down rely on this check having passed.
constexpr std::array<const char *, 16> kKeys{
    "schema",   "phase",          "step",          "steps",          "label_key",     "label",
    "fraction", "engine_version", "app_version",   "helper_version", "failure_class", "message",
    "port",     "image_port",     "open_at_login", "notices",
};

// The type names the fault texts use, as the supervisor's own diagnostics spell them.
QString typeName(const json::value &value)
{
    switch (value.kind()) {
    case json::kind::null:
        return QStringLiteral("Null");
    case json::kind::bool_:
        return QStringLiteral("bool");
    case json::kind::int64:
    // Signed and unsigned are storage details of the parser, so both read as "int".
    case json::kind::uint64:
        return QStringLiteral("int");
    case json::kind::double_:
        return QStringLiteral("double");
    case json::kind::string:
        return QStringLiteral("String");
    case json::kind::array:
        return QStringLiteral("List<dynamic>");
    case json::kind::object:
        return QStringLiteral("Map<String, dynamic>");
    }
    return QStringLiteral("unknown");
}

QString quoted(std::string_view key)
{
    return QLatin1Char('"') + toQString(key) + QLatin1Char('"');
}

// For a phase of 3 this gives: "phase" is int, expected String.
QString typeFault(std::string_view key, const json::value &value, const char *expected)
{
    return quoted(key) + QStringLiteral(" is ") + typeName(value) + QStringLiteral(", expected ")
           + QLatin1String(expected);
}

QString nullFault(std::string_view key)
{
    return quoted(key) + QStringLiteral(" is null");
}

using Fault = std::optional<QString>;

Fault readText(const json::object &doc, std::string_view key, std::optional<QString> &out)
{
    const json::value &value = doc.at(key);
    // Null is no fault; `out` is left untouched and so stays absent.
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        return typeFault(key, value, "String");
    out = toQString(value.get_string());
    return std::nullopt;
}

Fault readInt(const json::object &doc, std::string_view key, std::optional<std::int64_t> &out)
{
    const json::value &value = doc.at(key);
    if (value.is_null())
        return std::nullopt;
    // The kind is tested first so that a real is refused even when it is whole: a port of 8080.0
    // is a fault.
    const auto number = value.is_int64() || value.is_uint64() ? jsonAsInt(value) : std::nullopt;
    if (!number)
        return typeFault(key, value, "int");
    out = number;
    return std::nullopt;
}

} // namespace

QString morvantPhaseWire(MorvantPhase phase)
{
    for (const auto &[value, wire] : kPhaseWire)
        if (value == phase)
            return QLatin1String(wire);
    // A phase that is not in the table gives an empty string.
    return {};
}

std::optional<MorvantPhase> morvantPhaseFromWire(const QString &wire)
{
    for (const auto &[value, text] : kPhaseWire)
        if (wire == QLatin1String(text))
            return value;
    return std::nullopt;
}

Expected<MorvantStatus, QString> MorvantStatus::fromJson(const json::value &value)
{
    using Result = Expected<MorvantStatus, QString>;
    const json::object *doc = value.if_object();
    if (!doc)
        return Result::failure(QStringLiteral("the reply is not a JSON object"));
    for (const char *key : kKeys)
        if (!doc->contains(key))
            return Result::failure(QStringLiteral("the document has no ") + quoted(key));

    const json::value &schema = doc->at("schema");
    const auto schemaNumber = jsonAsNumber(schema);
    // The comparison is made on a number, so 1 and 1.0 both pass, while the text "1" depends on
    // being a number and is reported with its value.
    if (!schemaNumber || *schemaNumber != 1.0)
        return Result::failure(QStringLiteral("schema ") + jsonValueText(schema)
                               + QStringLiteral(", but this app reads schema 1"));

    MorvantStatus status;
    const json::value &phase = doc->at("phase");
    // A wrong type gets the type fault. Null passes here but ends below as "unknown phase null",
    // because a phase is required.
    if (!phase.is_string() && !phase.is_null())
        return Result::failure(typeFault("phase", phase, "String"));
    const auto known = phase.is_string() ? morvantPhaseFromWire(toQString(phase.get_string())) : std::nullopt;
    if (!known)
        return Result::failure(QStringLiteral("unknown phase ")
                               + (phase.is_null()
                                      ? QStringLiteral("null")
                                      : QLatin1Char('"') + toQString(phase.get_string()) + QLatin1Char('"')));
    status.phase = *known;

    const json::value &notices = doc->at("notices");
    if (!notices.is_array() && !notices.is_null())
        return Result::failure(typeFault("notices", notices, "List<dynamic>"));
    // A null list leaves the notices empty. One malformed entry fails the whole document instead
    // of being skipped.
    if (const json::array *list = notices.if_array()) {
        for (const json::value &entry : *list) {
            const json::object *notice = entry.if_object();
            const auto code = notice ? jsonString(*notice, "code") : std::nullopt;
            const auto message = notice ? jsonString(*notice, "message") : std::nullopt;
            if (!code || !message)
                return Result::failure(QStringLiteral("a notice is not {code, message}"));
            status.notices.append({toQString(*code), toQString(*message)});
        }
    }

    const json::value &fraction = doc->at("fraction");
    if (!fraction.is_null()) {
        // Whole and real numbers are both accepted, and no range is enforced here.
        const auto number = jsonAsNumber(fraction);
        if (!number)
            return Result::failure(QStringLiteral("fraction is ") + typeName(fraction)
                                   + QStringLiteral(", expected a number"));
        status.fraction = number;
    }

    const json::value &helperVersion = doc->at("helper_version");
    if (!helperVersion.is_string() && !helperVersion.is_null())
        return Result::failure(typeFault("helper_version", helperVersion, "String"));
    const json::value &openAtLogin = doc->at("open_at_login");
    if (!openAtLogin.is_bool() && !openAtLogin.is_null())
        return Result::failure(typeFault("open_at_login", openAtLogin, "bool"));
    // Both types are checked before either null, which fixes the fault reported: with a null
    // `helper_version` and an `open_at_login` of 3, the text speaks of `open_at_login`. After
    // these checks the two getters below meet the right kinds.
    if (helperVersion.is_null())
        return Result::failure(nullFault("helper_version"));
    if (openAtLogin.is_null())
        return Result::failure(nullFault("open_at_login"));
    status.helperVersion = toQString(helperVersion.get_string());
    status.openAtLogin = openAtLogin.get_bool();

    // The braced list is evaluated in full, left to right, before the loop starts. All ten fields
    // are therefore read even if an early one fails, and the first fault in written order is
    // returned. The partly filled status is then discarded.
    for (const Fault &fault : {
             readInt(*doc, "step", status.step),
             readInt(*doc, "steps", status.steps),
             readText(*doc, "label_key", status.labelKey),
             readText(*doc, "label", status.label),
             readText(*doc, "engine_version", status.engineVersion),
             readText(*doc, "app_version", status.appVersion),
             readText(*doc, "failure_class", status.failureClass),
             readText(*doc, "message", status.message),
             readInt(*doc, "port", status.port),
             readInt(*doc, "image_port", status.imagePort),
         }) {
        if (fault)
            return Result::failure(*fault);
    }
    return status;
}

std::size_t qHash(const MorvantStatus &status, std::size_t seed) noexcept
{
    const auto opt = [](const auto &value) { return value ? ::qHash(*value) : std::size_t{0x9e37}; };
    return qHashMulti(seed, static_cast<int>(status.phase), opt(status.step), opt(status.steps), opt(status.labelKey),
                      opt(status.label), opt(status.fraction), opt(status.engineVersion), opt(status.appVersion),
                      status.helperVersion, opt(status.failureClass), opt(status.message), opt(status.port),
                      opt(status.imagePort), status.openAtLogin, status.notices.size());
}

QString morvantErrorKindName(MorvantErrorKind kind)
{
    switch (kind) {
    case MorvantErrorKind::Unreachable:
        return QStringLiteral("unreachable");
    case MorvantErrorKind::Timeout:
        return QStringLiteral("timeout");
    case MorvantErrorKind::Rejected:
        return QStringLiteral("rejected");
    case MorvantErrorKind::BadReply:
        return QStringLiteral("badReply");
    case MorvantErrorKind::NotAccepted:
        return QStringLiteral("notAccepted");
    case MorvantErrorKind::LaunchFailed:
        return QStringLiteral("launchFailed");
    }
    // Reached only by a value outside the listed kinds.
    return {};
}

// `m_what` is built by toString(), which reads `kind` and `message`. Members are initialised in
// the order the class declares them, so both must be declared before `m_what`.
MorvantException::MorvantException(MorvantErrorKind errorKind, QString text, std::optional<int> status,
                                   std::optional<QString> refusal)
    : kind(errorKind)
    , message(std::move(text))
    , httpStatus(status)
    , reason(std::move(refusal))
    , m_what(toString().toStdString())
{}

// The HTTP status and the refusal reason are not part of the text; a timeout reads
// "MorvantException(timeout): " and then the message.
QString MorvantException::toString() const
{
    return QStringLiteral("MorvantException(") + morvantErrorKindName(kind) + QStringLiteral("): ") + message;
}
