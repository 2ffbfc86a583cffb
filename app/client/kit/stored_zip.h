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

/// Writes the members, stored and UTF-8 named, then the central directory and the end record.
/// Checks the layout first, so nothing is written for one that does not fit. Returns false when the
/// device refused a write.
[[nodiscard]] bool writeStoredZip(QIODevice &out, std::span<const StoredZipMember> members);
