/*
 * Reads a launch specification from JSON, checks it, and prepares the environment and log text for
 * it. load() passes the file's bytes to decode(), which pulls fields through a small decoder that
 * remembers its first error, so several fields can be read before one check. Values are judged in
 * a fixed order and a spec is returned only when all of them pass. The environment is made in two
 * steps: a small base from the helper's own variables, then the spec's entries laid over it.
 */
#include "core/engine/launch_spec.h"

#include "core/files/file_bytes.h"
#include "core/json/json_read.h"
#include "core/json/quoted.h"

#include <optional>

namespace {

namespace bj = boost::json;

// Reads typed fields from one object and keeps the first error. After an error the getters return
// empty values, so callers must check error before they use what they got. The object is held by
// reference and must outlive the decoder.
struct Decoder
{
    const bj::object &obj;
    std::optional<LaunchSpecError> error;

    // Treats an explicit null like an absent key. Once an error is set it returns null at once,
    // which keeps a later field from overwriting the first fault.
    const bj::value *fetch(const char *key)
    {
        if (error)
            return nullptr;
        const bj::value *v = obj.if_contains(key);
        if (!v || v->is_null()) {
            error = LaunchSpecError::missingField(key);
            return nullptr;
        }
        return v;
    }
    JsonWholeNumber integer(const char *key)
    {
        const bj::value *v = fetch(key);
        if (!v)
            return {};
        auto n = jsonWholeNumber(*v);
        if (!n) {
            error = LaunchSpecError::invalid(std::string(key) + " is not an integer");
            return {};
        }
        return std::move(*n);
    }
    std::string string(const char *key)
    {
        const bj::value *v = fetch(key);
        if (!v)
            return {};
        if (!v->is_string()) {
            error = LaunchSpecError::invalid(std::string(key) + " is not a string");
            return {};
        }
        return std::string(v->get_string());
    }
    std::string absolutePath(const char *key)
    {
        std::string value = string(key);
        // Runs only while no error is set, since the empty string that a failed read returns would
        // otherwise replace the real cause with "not absolute".
        if (!error && (value.empty() || value.front() != '/'))
            error = LaunchSpecError::invalid(std::string(key) + " is not absolute: " + value);
        return value;
    }
};

} // namespace

std::string LaunchSpecError::description() const
{
    switch (kind) {
    case Kind::Unreadable:
        return "unreadable(" + quotedText(text) + ")";
    case Kind::BadJSON:
        return "badJSON(" + quotedText(text) + ")";
    case Kind::UnsupportedSchema:
        return "unsupportedSchema(" + text + ")";
    case Kind::MissingField:
        return "missingField(" + quotedText(text) + ")";
    case Kind::Invalid:
        return "invalid(" + quotedText(text) + ")";
    }
    return {};
}

Expected<LaunchSpec, LaunchSpecError> LaunchSpec::decode(std::string_view bytes)
{
    using Decoded = Expected<LaunchSpec, LaunchSpecError>;
    const auto parsed = readJson(bytes);
    if (!parsed)
        return Decoded::failure(LaunchSpecError::badJSON(parsed.error()));
    // Stops scalars such as 5; a top-level array gets past this and is refused by the next check
    // with its own message.
    if (!parsed->is_object() && !parsed->is_array())
        return Decoded::failure(LaunchSpecError::badJSON("the top level is not an object or an array"));
    if (!parsed->is_object())
        return Decoded::failure(LaunchSpecError::badJSON("not an object"));

    Decoder d{parsed->get_object(), std::nullopt};
    LaunchSpec spec;
    // The schema is settled before any other field is read, so a spec of another schema is
    // reported as such and not as one with missing or wrong fields.
    const JsonWholeNumber schema = d.integer("schema");
    if (d.error)
        return Decoded::failure(*d.error);
    if (schema.value != 1)
        return Decoded::failure(LaunchSpecError::unsupportedSchema(schema.decimal));
    spec.version = d.string("version");

    // If the version failed, fetch() returns null, this block is skipped and the error surfaces at
    // the check after the ports. The direct returns inside are therefore reached only when no
    // earlier field was at fault.
    if (const bj::value *argv = d.fetch("argv")) {
        if (!argv->is_array())
            return Decoded::failure(LaunchSpecError::invalid("argv is not a list"));
        for (const auto &item : argv->get_array()) {
            if (!item.is_string())
                return Decoded::failure(LaunchSpecError::invalid("argv holds a non-string"));
            spec.argv.emplace_back(item.get_string());
        }
        // Must precede the path check, because front() on an empty list is undefined.
        if (spec.argv.empty())
            return Decoded::failure(LaunchSpecError::invalid("argv is empty"));
        if (spec.argv.front().empty() || spec.argv.front().front() != '/')
            return Decoded::failure(LaunchSpecError::invalid("argv[0] is not absolute: " + spec.argv.front()));
    }
    spec.cwd = d.absolutePath("cwd");
    if (const bj::value *env = d.fetch("env")) {
        if (!env->is_object())
            return Decoded::failure(LaunchSpecError::invalid("env is not an object"));
        for (const auto &entry : env->get_object()) {
            if (!entry.value().is_string())
                return Decoded::failure(
                    LaunchSpecError::invalid("env " + std::string(entry.key()) + " is not a string"));
            spec.env.insert_or_assign(std::string(entry.key()), std::string(entry.value().get_string()));
        }
    }
    spec.stdoutPath = d.absolutePath("stdout");
    spec.stderrPath = d.absolutePath("stderr");
    // A braced list is evaluated from left to right, so when several ports are missing the first
    // one named here is reported.
    const JsonWholeNumber wholePorts[3] = {d.integer("port"), d.integer("audio_engine_port"), d.integer("image_port")};
    if (d.error)
        return Decoded::failure(*d.error);
    const char *portKeys[3] = {"port", "audio_engine_port", "image_port"};
    std::int64_t ports[3] = {};
    for (int i = 0; i < 3; ++i) {
        // The number may be absent although its decimal text is there, so the message uses the
        // text. Ports 1 and 65535 pass; 0 and 65536 are refused. The check also makes the later
        // narrowing to int lossless.
        const auto &value = wholePorts[i].value;
        if (!value || *value < 1 || *value > 65535)
            return Decoded::failure(
                LaunchSpecError::invalid(std::string(portKeys[i]) + " out of range: " + wholePorts[i].decimal));
        ports[i] = *value;
    }
    // Compares each pair: 8000, 8001, 8000 fails on the first and third.
    if (ports[0] == ports[1] || ports[0] == ports[2] || ports[1] == ports[2])
        return Decoded::failure(LaunchSpecError::invalid("ports are not distinct: " + std::to_string(ports[0]) + ", "
                                                         + std::to_string(ports[1]) + ", " + std::to_string(ports[2])));
    spec.port = static_cast<int>(ports[0]);
    spec.audioEnginePort = static_cast<int>(ports[1]);
    spec.imagePort = static_cast<int>(ports[2]);
    return spec;
}

Expected<LaunchSpec, LaunchSpecError> LaunchSpec::load(const std::string &path)
{
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return Expected<LaunchSpec, LaunchSpecError>::failure(LaunchSpecError::unreadable(path + ": " + bytes.error()));
    return decode(*bytes);
}

// HOME comes from the argument alone; a HOME in the helper's environment is not looked up. The
// listed variables are copied only where they exist, and all others are dropped.
LaunchSpec::Environment LaunchSpec::baseEnvironment(const Environment &helperEnvironment, const std::string &home)
{
    Environment base{{"HOME", home}};
    for (const char *key : {"USER", "LOGNAME", "TMPDIR", "LANG", "__CF_USER_TEXT_ENCODING"}) {
        if (const auto it = helperEnvironment.find(key); it != helperEnvironment.end())
            base.insert_or_assign(key, it->second);
    }
    return base;
}

LaunchSpec::Environment LaunchSpec::environment(const Environment &base) const
{
    Environment merged = base;
    // The spec wins over the base: with HOME=/a in the base and HOME=/b in env, the result holds
    // /b.
    for (const auto &[key, value] : env)
        merged.insert_or_assign(key, value);
    return merged;
}

std::string LaunchSpec::logForm() const
{
    std::string text = "LaunchSpec(schema: " + std::to_string(schema) + ", version: " + quotedText(version)
                       + ", argv: [";
    for (std::size_t i = 0; i < argv.size(); ++i)
        text += (i ? ", " : "") + quotedText(argv[i]);
    text += "], cwd: " + quotedText(cwd) + ", env keys: [";
    bool first = true;
    // Only the names of the variables are written, so their values stay out of the log text; argv,
    // by contrast, is written in full.
    for (const auto &entry : env) {
        text += (first ? "" : ", ") + quotedText(entry.first);
        first = false;
    }
    text += "], stdout: " + quotedText(stdoutPath) + ", stderr: " + quotedText(stderrPath)
            + ", port: " + std::to_string(port) + ", audioEnginePort: " + std::to_string(audioEnginePort)
            + ", imagePort: " + std::to_string(imagePort) + ")";
    return text;
}
