#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

class QIODevice;

/// CRC-32 of ISO 3309 / PKZIP (reflected 0xEDB88320), continuing from `crc` (0 to start).
[[nodiscard]] std::uint32_t crc32Of(QByteArrayView bytes, std::uint32_t crc = 0);

struct StoredZipMember
{
    QByteArray name; // UTF-8
    QByteArray data;
};

/// The lengths of a member, for checking a layout before its bytes exist.
struct StoredZipMemberSize
{
    std::uint64_t nameBytes = 0;
    std::uint64_t dataBytes = 0;
};

/// A layout that a zip without ZIP64 records cannot hold.
class StoredZipTooLarge : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Throws StoredZipTooLarge when the members need ZIP64: 65,535 members or more, or a size or
/// offset that would reach 0xFFFFFFFF (readers take both values as ZIP64 markers).
void checkStoredZipFits(std::span<const StoredZipMemberSize> members);

/// Writes a stored zip to a seekable device one member at a time, each member's bytes in as many
/// pieces as the caller likes: a local header goes out with its CRC and lengths open and is filled in
/// once the member ends, so no member is ever held whole. Every step is held to the limits of
/// `checkStoredZipFits` and throws StoredZipTooLarge past them; false means the device refused a
/// write or a seek.
class StoredZipWriter
{
public:
    explicit StoredZipWriter(QIODevice &out);

    [[nodiscard]] bool beginMember(const QByteArray &name);
    [[nodiscard]] bool append(QByteArrayView bytes);
    [[nodiscard]] bool endMember();
    /// The central directory and the end record, after the last member.
    [[nodiscard]] bool finish();

private:
    struct Entry
    {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    QIODevice &m_out;
    std::vector<Entry> m_entries;
    std::uint64_t m_offset = 0; // where the next local header starts
    bool m_open = false;
};

/// Writes the members, stored and UTF-8 named, then the central directory and the end record.
/// Checks the layout first, so nothing is written for one that does not fit. Returns false when the
/// device refused a write.
[[nodiscard]] bool writeStoredZip(QIODevice &out, std::span<const StoredZipMember> members);
