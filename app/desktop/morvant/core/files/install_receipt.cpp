/*
 * Reads two small JSON files, an install receipt and a package manifest, and compares them to
 * decide how much setup work a start needs. Both loaders take the same path: read the bytes, parse
 * them, demand a string "version", and turn a failure into an error text that begins with the
 * file's path. Optional fields never fail a load; one with the wrong type is treated as absent.
 * The decision itself touches no file and works on the loaded values.
 */
#include "core/files/install_receipt.h"

#include "core/files/file_bytes.h"
#include "core/json/json_read.h"
#include "core/json/quoted.h"

namespace {

namespace bj = boost::json;

// A member of another type gives the same empty result as a missing one, so a numeric "version" is
// later reported as no version.
std::optional<std::string> stringMember(const bj::object &obj, const char *key)
{
    const bj::value *v = obj.if_contains(key);
    if (v && v->is_string())
        return std::string(v->get_string());
    return std::nullopt;
}

} // namespace

std::string ReceiptError::description() const
{
    return (kind == Kind::Unreadable ? "unreadable(" : "invalid(") + quotedText(text) + ")";
}

Expected<std::optional<Receipt>, ReceiptError> Receipt::load(const std::string &dataRoot)
{
    using Loaded = Expected<std::optional<Receipt>, ReceiptError>;
    const std::string path = appendPath(dataRoot, "install-receipt.json");
    // A missing receipt is a success holding an empty optional, which decideSetupKind reads as a
    // first launch. Failures below use Loaded::failure, so callers can tell the two apart.
    if (!pathExists(path))
        return std::optional<Receipt>();
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return Loaded::failure(ReceiptError::unreadable(path + ": " + bytes.error()));
    const auto parsed = readJson(*bytes);
    // Broken JSON and a valid non-object such as [] share this message; the parser's own text is
    // dropped.
    if (!parsed || !parsed->is_object())
        return Loaded::failure(ReceiptError::invalid(path + " is not a JSON object"));
    const bj::object &obj = parsed->get_object();
    Receipt receipt;
    const auto version = stringMember(obj, "version");
    if (!version)
        return Loaded::failure(ReceiptError::invalid(path + " has no version"));
    receipt.version = *version;
    // The setting may be an object with a boolean "enabled" or a bare boolean. Any other shape
    // leaves startAtLogin unset, which differs from false.
    if (const bj::value *start = obj.if_contains("start_at_login")) {
        if (start->is_object()) {
            if (const bj::value *enabled = start->get_object().if_contains("enabled"); enabled && enabled->is_bool())
                receipt.startAtLogin = enabled->get_bool();
        } else if (start->is_bool()) {
            receipt.startAtLogin = start->get_bool();
        }
    }
    // The range is checked before the cast, so no value is cut down to int. A number that does not
    // fit, or one written as 2.0, leaves the default of 1.
    if (const bj::value *schema = obj.if_contains("schema");
        schema && schema->is_int64() && schema->get_int64() >= INT32_MIN && schema->get_int64() <= INT32_MAX)
        receipt.schema = static_cast<int>(schema->get_int64());
    receipt.sourceCommit = stringMember(obj, "source_commit");
    receipt.app = stringMember(obj, "app");
    return std::optional<Receipt>(std::move(receipt));
}

Expected<PackageManifest, ReceiptError> PackageManifest::load(const std::string &package)
{
    using Loaded = Expected<PackageManifest, ReceiptError>;
    const std::string path = appendPath(package, "manifest.json");
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return Loaded::failure(ReceiptError::unreadable(path + ": " + bytes.error()));
    const auto parsed = readJson(*bytes);
    // A parse failure, a non-object and a missing version all collapse into an empty version, so
    // past the check below parsed is known to hold an object.
    const auto version = parsed && parsed->is_object() ? stringMember(parsed->get_object(), "version") : std::nullopt;
    if (!version)
        return Loaded::failure(ReceiptError::invalid(path + " has no version"));
    return PackageManifest{*version, stringMember(parsed->get_object(), "source_commit")};
}

const char *setupKindName(SetupKind kind)
{
    switch (kind) {
    case SetupKind::FirstLaunch:
        return "firstLaunch";
    case SetupKind::Update:
        return "update";
    case SetupKind::Check:
        return "check";
    }
    return "check";
}

SetupKind decideSetupKind(const std::optional<Receipt> &receipt, const std::optional<PackageManifest> &manifest)
{
    // The receipt is tested first, so with neither file the answer is FirstLaunch.
    if (!receipt)
        return SetupKind::FirstLaunch;
    if (!manifest)
        return SetupKind::Check;
    // Versions are tested for difference, not order, so an older package also counts as an update.
    // An absent commit equals only another absent one: "1.2" without a commit against "1.2" with
    // one gives Update.
    if (receipt->version != manifest->version || receipt->sourceCommit != manifest->sourceCommit)
        return SetupKind::Update;
    return SetupKind::Check;
}
