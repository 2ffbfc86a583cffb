#pragma once

#include "common/expected.h"

#include <optional>
#include <string>

/// Why the install receipt or the package manifest could not be used; the text names the file.
struct ReceiptError
{
    enum class Kind { Unreadable, Invalid };
    Kind kind = Kind::Invalid;
    std::string text;

    static ReceiptError unreadable(std::string why) { return {Kind::Unreadable, std::move(why)}; }
    static ReceiptError invalid(std::string why) { return {Kind::Invalid, std::move(why)}; }
    /// unreadable("…") or invalid("…").
    [[nodiscard]] std::string description() const;
    bool operator==(const ReceiptError &) const = default;
};

/// "install-receipt.json": what the setup driver installed.
struct Receipt
{
    int schema = 1;
    std::string version;
    std::optional<std::string> sourceCommit;
    std::optional<std::string> app;
    std::optional<bool> startAtLogin;

    /// No file gives no receipt; a file that cannot be read or has no string "version" is an error.
    [[nodiscard]] static Expected<std::optional<Receipt>, ReceiptError> load(const std::string &dataRoot);
    bool operator==(const Receipt &) const = default;
};

/// "manifest.json" of the engine package: what this bundle ships.
struct PackageManifest
{
    std::string version;
    std::optional<std::string> sourceCommit;

    [[nodiscard]] static Expected<PackageManifest, ReceiptError> load(const std::string &package);
    bool operator==(const PackageManifest &) const = default;
};

/// How much setup work a start needs.
enum class SetupKind { FirstLaunch, Update, Check };

/// "firstLaunch", "update", "check".
[[nodiscard]] const char *setupKindName(SetupKind kind);
/// Pure: no receipt, first launch; no manifest, check; another version or source commit, update.
[[nodiscard]] SetupKind decideSetupKind(const std::optional<Receipt> &receipt,
                                        const std::optional<PackageManifest> &manifest);
