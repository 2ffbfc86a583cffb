#include "kit/stored_zip.h"

#include <QIODevice>

#include <array>

namespace {

constexpr std::uint64_t kZip32Marker = 0xFFFFFFFFu;
constexpr std::uint64_t kZip16Marker = 0xFFFFu;
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kCentralEntryBytes = 46;

const std::array<std::uint32_t, 256> &crcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

class LittleEndian
{
public:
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
constexpr std::uint16_t kUtf8Names = 0x0800;

} // namespace

std::uint32_t crc32Of(QByteArrayView bytes, std::uint32_t crc)
{
    const auto &table = crcTable();
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (const char ch : bytes)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void checkStoredZipFits(std::span<const StoredZipMemberSize> members)
{
    const auto fail = [] { throw StoredZipTooLarge("diagnostic bundle too large for a zip without ZIP64"); };
    if (members.size() >= kZip16Marker)
        fail();
    std::uint64_t offset = 0;
    std::uint64_t directory = 0;
    for (const StoredZipMemberSize &m : members) {
        if (m.nameBytes >= kZip16Marker || m.dataBytes >= kZip32Marker || offset >= kZip32Marker)
            fail();
        offset += kLocalHeaderBytes + m.nameBytes + m.dataBytes;
        directory += kCentralEntryBytes + m.nameBytes;
    }
    if (offset >= kZip32Marker || directory >= kZip32Marker)
        fail();
}

bool writeStoredZip(QIODevice &out, std::span<const StoredZipMember> members)
{
    std::vector<StoredZipMemberSize> sizes;
    sizes.reserve(members.size());
    for (const StoredZipMember &m : members)
        sizes.push_back({std::uint64_t(m.name.size()), std::uint64_t(m.data.size())});
    checkStoredZipFits(sizes);

    std::vector<std::uint32_t> crcs;
    std::vector<std::uint64_t> offsets;
    crcs.reserve(members.size());
    offsets.reserve(members.size());
    std::uint64_t offset = 0;
    for (const StoredZipMember &m : members) {
        const std::uint32_t crc = crc32Of(m.data);
        LittleEndian h;
        h.u32(0x04034b50);
        h.u16(kVersion);
        h.u16(kUtf8Names);
        h.u16(0); // stored
        h.u16(0);
        h.u16(0);
        h.u32(crc);
        h.u32(std::uint64_t(m.data.size()));
        h.u32(std::uint64_t(m.data.size()));
        h.u16(std::uint64_t(m.name.size()));
        h.u16(0);
        h.bytes(m.name);
        if (out.write(h.result()) != h.result().size() || out.write(m.data) != m.data.size())
            return false;
        crcs.push_back(crc);
        offsets.push_back(offset);
        offset += std::uint64_t(h.result().size()) + std::uint64_t(m.data.size());
    }

    LittleEndian directory;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const StoredZipMember &m = members[i];
        directory.u32(0x02014b50);
        directory.u16(kVersion);
        directory.u16(kVersion);
        directory.u16(kUtf8Names);
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u32(crcs[i]);
        directory.u32(std::uint64_t(m.data.size()));
        directory.u32(std::uint64_t(m.data.size()));
        directory.u16(std::uint64_t(m.name.size()));
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u16(0);
        directory.u32(0);
        directory.u32(offsets[i]);
        directory.bytes(m.name);
    }
    const std::uint64_t directoryBytes = std::uint64_t(directory.result().size());
    directory.u32(0x06054b50);
    directory.u16(0);
    directory.u16(0);
    directory.u16(members.size());
    directory.u16(members.size());
    directory.u32(directoryBytes);
    directory.u32(offset);
    directory.u16(0);
    return out.write(directory.result()) == directory.result().size();
}
