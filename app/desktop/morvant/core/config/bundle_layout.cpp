/*
 * Works out app bundle paths and reads facts from a bundle's Info.plist. The path functions split
 * a path into components and test or cut its tail by name alone, without touching the disk, so
 * links are not resolved. The reading functions go through infoDictionary, which loads the file
 * afresh on each call, and give none when there is no dictionary.
 */
#include "core/config/bundle_layout.h"

#include "core/files/file_bytes.h"
#include "core/files/property_list.h"

#include <sys/stat.h>

#include <vector>

namespace {

// Path components after standardising: empty pieces and "." dropped, ".." takes one back.
std::vector<std::string> components(const std::string &path)
{
    // For /a//./b/../c/ this gives a and c; a .. with nothing before it is dropped.
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::string piece = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return parts;
}

bool endsWithApp(const std::string &s)
{
    // The size test keeps size() - 4 from wrapping below zero on a short name.
    return s.size() >= 4 && s.compare(s.size() - 4, 4, ".app") == 0;
}

} // namespace

std::optional<std::string> BundleLayout::outerApp(const std::string &helperBundle)
{
    const auto parts = components(helperBundle);
    const std::size_t n = parts.size();
    // Five parts are the least the pattern needs, and the test guards the n - 5 index below.
    if (n == 0 || !endsWithApp(parts.back()) || n < 5)
        return std::nullopt;
    if (parts[n - 4] != "Contents" || parts[n - 3] != "Library" || parts[n - 2] != "LoginItems"
        || !endsWithApp(parts[n - 5]))
        return std::nullopt;
    std::string out;
    // Drops the last four parts: /A/Outer.app/Contents/Library/LoginItems/Helper.app has six, so A
    // and Outer.app remain and the answer is /A/Outer.app.
    for (std::size_t i = 0; i + 4 < n; ++i)
        out += "/" + parts[i];
    return out;
}

namespace {

/// The bundle's "Contents/Info.plist" as a dictionary, none when missing or no dictionary.
std::optional<std::map<std::string, PropertyList::Entry>> infoDictionary(const std::string &bundle)
{
    const auto bytes = readFileBytes(appendPath(bundle, "Contents/Info.plist"));
    if (!bytes)
        return std::nullopt;
    return PropertyList::parseDictionary(*bytes);
}

} // namespace

std::optional<BundleIdentity> BundleIdentity::read(const std::string &bundle)
{
    struct stat st
    {};
    if (::stat(bundle.c_str(), &st) != 0)
        return std::nullopt;
    const auto dict = infoDictionary(bundle);
    if (!dict)
        return std::nullopt;
    // A missing or non-string key becomes ?, so a bundle without versions still gets an identity,
    // with the text ? (?).
    const auto text = [&](const char *key) {
        const auto it = dict->find(key);
        return it != dict->end() && it->second.isString ? it->second.text : std::string("?");
    };
    return BundleIdentity{bundle, static_cast<std::uint64_t>(st.st_ino),
                          text("CFBundleShortVersionString") + " (" + text("CFBundleVersion") + ")"};
}

// /A/X.app/Contents/MacOS/x gives /A/X.app; a program outside that layout gives its own folder, so
// /usr/bin/x gives /usr/bin.
std::string bundleOfExecutable(const std::string &executablePath)
{
    auto parts = components(executablePath);
    if (!parts.empty())
        parts.pop_back();
    const std::size_t n = parts.size();
    std::size_t keep = n;
    if (n >= 2 && parts[n - 1] == "MacOS" && parts[n - 2] == "Contents")
        keep = n - 2;
    std::string out;
    for (std::size_t i = 0; i < keep; ++i)
        out += "/" + parts[i];
    // An executable directly under the root leaves no parts.
    return out.empty() ? "/" : out;
}

std::optional<std::string> BundleLayout::executable(const std::string &bundle)
{
    const auto dict = infoDictionary(bundle);
    if (!dict)
        return std::nullopt;
    const auto it = dict->find("CFBundleExecutable");
    // A name with a slash or a dot folder would lead out of the bundle.
    if (it == dict->end() || !it->second.isString || it->second.text.empty() || it->second.text == "."
        || it->second.text == ".." || it->second.text.find('/') != std::string::npos)
        return std::nullopt;
    // Only the path is built; whether the file exists is not checked.
    return appendPath(bundle, "Contents/MacOS/" + it->second.text);
}

std::optional<std::string> BundleLayout::identifier(const std::string &bundle)
{
    const auto dict = infoDictionary(bundle);
    if (!dict)
        return std::nullopt;
    const auto it = dict->find("CFBundleIdentifier");
    // An empty identifier counts as missing.
    if (it == dict->end() || !it->second.isString || it->second.text.empty())
        return std::nullopt;
    return it->second.text;
}
