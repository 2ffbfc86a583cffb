/*
 * Builds zip archives whose members are stored uncompressed. Each member takes a `beginMember`,
 * any number of `append` calls and an `endMember`; `finish` then writes the directory from the
 * entries gathered on the way. `append` keeps the running CRC and size in the last entry, and
 * `endMember` seeks back to put them into the header. Offsets are counted from zero in `m_offset`,
 * not read from the device, so the archive has to start at device position 0.
 */
#include "kit/stored_zip.h"

#include <QIODevice>

#include <array>

namespace {

constexpr std::uint64_t kZip32Marker = 0xFFFFFFFFu;
constexpr std::uint64_t kZip16Marker = 0xFFFFu;
// Fixed bytes ahead of the name in each record. They match the fields that `beginMember` writes (4
// + 5 * 2 + 3 * 4 + 2 * 2 = 30) and those of `finish`; `checkStoredZipFits` predicts offsets from
// them, so a field added there has to be counted here.
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kCentralEntryBytes = 46;

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

/// The 256-entry table of the polynomial, and seven more derived from it that let the loop take
/// eight bytes a step (a byte at a time was most of the time a large bundle took).
const CrcTables &crcTables()
{
    static const CrcTables tables = [] {
        CrcTables t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // t[k][n] is the remainder of byte n followed by k zero bytes. Each table is built from
        // the one before it, so k has to rise.
        for (std::size_t k = 1; k < t.size(); ++k)
            for (std::uint32_t n = 0; n < 256; ++n)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
        return t;
    }();
    return tables;
}

// Put together byte by byte, so neither the alignment of `p` nor the byte order of the machine
// matters.
std::uint32_t le32At(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

class LittleEndian
{
public:
    // Keeps the low 16 bits and drops the rest silently, so limits have to be checked before a
    // value gets here. The low byte goes first: 0x04034b50 through `u32` comes out as 50 4b 03 04.
    void u16(std::uint64_t v)
    {
        m_bytes.append(char(v & 0xFF));
        m_bytes.append(char((v >> 8) & 0xFF));
    }
    void u32(std::uint64_t v)
    {
        u16(v & 0xFFFF);
        u16((v >> 16) & 0xFFFF);
    }
    void bytes(const QByteArray &b) { m_bytes.append(b); }
    [[nodiscard]] const QByteArray &result() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

constexpr std::uint16_t kVersion = 20;
// The signature and five 16-bit fields come before the CRC: 4 + 5 * 2 = 14.
constexpr qint64 kCrcAt = 14; // in a local header

[[noreturn]] void tooLarge()
{
    throw StoredZipTooLarge("diagnostic bundle too large for a zip without ZIP64");
}
constexpr std::uint16_t kUtf8Names = 0x0800;

} // namespace

std::uint32_t crc32Of(QByteArrayView bytes, std::uint32_t crc)
{
    const CrcTables &t = crcTables();
    // This inversion undoes the one at the return, so a CRC can be continued: passing the result
    // for A as `crc` with the bytes of B gives the CRC of A followed by B.
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    qsizetype left = bytes.size();
    for (; left >= 8; left -= 8, p += 8) {
        // The running CRC mixes into the first four bytes only. The first byte uses t[7] because
        // seven more follow it in this step, and the last uses t[0].
        const std::uint32_t lo = le32At(p) ^ c;
        const std::uint32_t hi = le32At(p + 4);
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24]
            ^ t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; left > 0; --left, ++p)
        c = t[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void checkStoredZipFits(std::span<const StoredZipMemberSize> members)
{
    const auto fail = [] { tooLarge(); };
    if (members.size() >= kZip16Marker)
        fail();
    std::uint64_t offset = 0;
    std::uint64_t directory = 0;
    for (const StoredZipMemberSize &m : members) {
        // `offset` is still the start of this member's own header here, the value its directory
        // entry has to hold in 32 bits.
        if (m.nameBytes >= kZip16Marker || m.dataBytes >= kZip32Marker || offset >= kZip32Marker)
            fail();
        offset += kLocalHeaderBytes + m.nameBytes + m.dataBytes;
        directory += kCentralEntryBytes + m.nameBytes;
    }
    if (offset >= kZip32Marker || directory >= kZip32Marker)
        fail();
}

StoredZipWriter::StoredZipWriter(QIODevice &out)
    : m_out(out)
{}

bool StoredZipWriter::beginMember(const QByteArray &name)
{
    // The 1 counts the member about to be added, so 65,534 members are the most that pass.
    if (m_entries.size() + 1 >= kZip16Marker || std::uint64_t(name.size()) >= kZip16Marker
        || m_offset >= kZip32Marker)
        tooLarge();
    m_entries.push_back({name, 0, 0, m_offset});
    m_open = true;
    // The CRC and both lengths are filled in when the member ends.
    LittleEndian h;
    h.u32(0x04034b50);
    h.u16(kVersion);
    h.u16(kUtf8Names);
    h.u16(0); // stored
    h.u16(0);
    h.u16(0);
    h.u32(0);
    h.u32(0);
    h.u32(0);
    h.u16(std::uint64_t(name.size()));
    h.u16(0);
    h.bytes(name);
    m_offset += std::uint64_t(h.result().size());
    return m_out.write(h.result()) == h.result().size();
}

bool StoredZipWriter::append(QByteArrayView bytes)
{
    // Needs a member begun by `beginMember`: the last entry is the one being written, and `back`
    // on an empty list is undefined.
    Entry &entry = m_entries.back();
    if (entry.size + std::uint64_t(bytes.size()) >= kZip32Marker)
        tooLarge();
    entry.crc = crc32Of(bytes, entry.crc);
    entry.size += std::uint64_t(bytes.size());
    m_offset += std::uint64_t(bytes.size());
    return m_out.write(bytes.data(), bytes.size()) == bytes.size();
}

bool StoredZipWriter::endMember()
{
    m_open = false;
    const Entry &entry = m_entries.back();
    LittleEndian fill;
    fill.u32(entry.crc);
    fill.u32(entry.size);
    fill.u32(entry.size);
    // The position is restored after the patch, so the next header lands behind the data. For a
    // member at offset 100 the patch covers bytes 114 to 125: the CRC, then the same size twice,
    // since stored data has equal packed and unpacked lengths.
    const qint64 end = m_out.pos();
    return m_out.seek(qint64(entry.offset) + kCrcAt) && m_out.write(fill.result()) == fill.result().size()
           && m_out.seek(end);
}

bool StoredZipWriter::finish()
{
    if (m_open && !endMember())
        return false;
    LittleEndian directory;
    for (const Entry &entry : m_entries) {
        directory.u32(0x02014b50);
        directory.u16(kVersion);
        directory.u16(kVersion);
        directory.u16(kUtf8Names);
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u32(entry.crc);
        directory.u32(entry.size);
        directory.u32(entry.size);
        directory.u16(std::uint64_t(entry.name.size()));
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u32(0);
        directory.u32(entry.offset);
        directory.bytes(entry.name);
    }
    // Measured before the end record joins the same buffer, as that record must state the length
    // of the entries alone. `m_offset` now points behind the last member, which is where the
    // directory starts.
    const std::uint64_t directoryBytes = std::uint64_t(directory.result().size());
    if (m_offset >= kZip32Marker || directoryBytes >= kZip32Marker)
        tooLarge();
    directory.u32(0x06054b50);
    directory.u16(0);
    directory.u16(0);
    directory.u16(m_entries.size());
    directory.u16(m_entries.size());
    directory.u32(directoryBytes);
    directory.u32(m_offset);
    directory.u16(0);
    return m_out.write(directory.result()) == directory.result().size();
}

bool writeStoredZip(QIODevice &out, std::span<const StoredZipMember> members)
{
    std::vector<StoredZipMemberSize> sizes;
    sizes.reserve(members.size());
    for (const StoredZipMember &m : members)
        sizes.push_back({std::uint64_t(m.name.size()), std::uint64_t(m.data.size())});
    checkStoredZipFits(sizes);

    StoredZipWriter zip(out);
    for (const StoredZipMember &m : members) {
        // Stops at the first refusal, which leaves the part already written on the device.
        if (!zip.beginMember(m.name) || !zip.append(m.data) || !zip.endMember())
            return false;
    }
    return zip.finish();
}
