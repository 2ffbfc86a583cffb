/*
 * Turns the supervisor's saved record into JSON and back, and moves it to and from disk. load
 * keeps a file that doesn't exist apart from one that can't be read or decoded, and puts the path
 * before the error text. save writes the encoded record to a temporary file and renames it over
 * morvant.json as its last step, so a reader meets either the old record or the new one. On
 * decoding, engine_pgid and helper_inode may be absent, while the other keys are required.
 */
#include "core/files/helper_state_file.h"

#include "common/json_writer.h"
#include "core/files/file_bytes.h"
#include "core/json/json_read.h"

#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace bj = boost::json;

std::string HelperStateFile::encode() const
{
    // The keys are sorted by hand through the order of these statements, so a new key belongs at
    // its alphabetical place, with its comma.
    std::string out = "{\n";
    out += "  \"engine_pgid\" : " + (enginePgid ? std::to_string(*enginePgid) : std::string("null")) + ",\n";
    if (helperInode)
        out += "  \"helper_inode\" : " + std::to_string(*helperInode) + ",\n";
    out += "  \"helper_path\" : ";
    appendJsonString(out, helperPath);
    out += ",\n  \"helper_version\" : ";
    appendJsonString(out, helperVersion);
    out += ",\n";
    out += std::string("  \"open_at_login\" : ") + (openAtLogin ? "true" : "false") + ",\n";
    out += "  \"schema\" : " + std::to_string(schema) + "\n}\n";
    return out;
}

Expected<HelperStateFile, std::string> HelperStateFile::decode(std::string_view bytes)
{
    using Decoded = Expected<HelperStateFile, std::string>;
    const auto parsed = readJson(bytes);
    if (!parsed)
        return Decoded::failure("not JSON: " + parsed.error());
    if (!parsed->is_object())
        return Decoded::failure("not a JSON object");
    const bj::object &obj = parsed->get_object();
    HelperStateFile record;
    const bj::value *schema = obj.if_contains("schema");
    const auto schemaValue = schema ? jsonIntegral(*schema) : std::nullopt;
    // The range is checked before the cast to int, which would otherwise change a larger number.
    // The value itself isn't judged: a schema of 2 decodes too and is left to the caller.
    if (!schemaValue || *schemaValue < INT32_MIN || *schemaValue > INT32_MAX)
        return Decoded::failure("schema is missing or not an integer");
    record.schema = static_cast<int>(*schemaValue);
    for (const auto &[key, field] :
         {std::pair{"helper_path", &record.helperPath}, std::pair{"helper_version", &record.helperVersion}}) {
        const bj::value *v = obj.if_contains(key);
        if (!v || !v->is_string())
            return Decoded::failure(std::string(key) + " is missing or not a string");
        *field = std::string(v->get_string());
    }
    const bj::value *open = obj.if_contains("open_at_login");
    if (!open || !open->is_bool())
        return Decoded::failure("open_at_login is missing or not a boolean");
    record.openAtLogin = open->get_bool();
    // An absent key and a null both mean no engine group; encode writes the null form.
    if (const bj::value *pgid = obj.if_contains("engine_pgid"); pgid && !pgid->is_null()) {
        const auto value = jsonIntegral(*pgid);
        if (!value || *value < INT32_MIN || *value > INT32_MAX)
            return Decoded::failure("engine_pgid is not a 32-bit integer");
        record.enginePgid = static_cast<std::int32_t>(*value);
    }
    if (const bj::value *inode = obj.if_contains("helper_inode"); inode && !inode->is_null()) {
        // Boost.JSON holds integers above the int64 maximum as uint64, so that kind is taken
        // directly before the signed route, where negative numbers are refused.
        if (inode->is_uint64())
            record.helperInode = inode->get_uint64();
        else if (const auto value = jsonIntegral(*inode); value && *value >= 0)
            record.helperInode = static_cast<std::uint64_t>(*value);
        else
            return Decoded::failure("helper_inode is not an unsigned integer");
    }
    return record;
}

Expected<std::optional<HelperStateFile>, std::string> HelperStateFile::load(const std::string &dataRoot)
{
    using Loaded = Expected<std::optional<HelperStateFile>, std::string>;
    const std::string path = appendPath(dataRoot, "morvant.json");
    // Checked before reading, so that a first run without a record isn't reported as a read
    // failure.
    if (!pathExists(path))
        return std::optional<HelperStateFile>();
    const auto bytes = readFileBytes(path);
    if (!bytes)
        return Loaded::failure(path + ": " + bytes.error());
    auto decoded = decode(*bytes);
    if (!decoded)
        return Loaded::failure(path + ": " + decoded.error());
    return std::optional<HelperStateFile>(std::move(decoded).value());
}

std::optional<std::string> HelperStateFile::save(const std::string &dataRoot) const
{
    std::error_code ec;
    std::filesystem::create_directories(dataRoot, ec);
    if (ec)
        return dataRoot + ": " + ec.message();
    const std::string bytes = encode();
    // The temporary file lies in the same folder as the target, because rename can't cross file
    // systems. The random name together with O_EXCL keeps two writers from sharing one file.
    const std::string temp = appendPath(
        dataRoot, ".morvant-write-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return temp + ": " + std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in to give the message a reason.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return temp + ": " + std::strerror(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so this result must be known before
    // the rename replaces the good record.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return temp + ": " + std::strerror(error);
    }
    const std::string target = appendPath(dataRoot, "morvant.json");
    // rename swaps the name in one step. If it fails, the earlier morvant.json stays as it was and
    // the temporary file is removed.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno ? errno : EIO;
        ::unlink(temp.c_str());
        return temp + ": " + std::strerror(error);
    }
    return std::nullopt;
}
