#include "services/engine_link/chunk_assembler.h"

#include <gtest/gtest.h>

using namespace engine_link;
using Kind = ChunkAssembler::AppendResult::Kind;

namespace {
json::object chunk(json::value seq, json::value data)
{
    json::object c;
    c["chunk_of"] = "c1";
    c["seq"] = std::move(seq);
    c["data"] = std::move(data);
    return c;
}
} // namespace

TEST(ChunkAssembler, PiecesInAnyOrderWithRepeatsJoinInSeqOrder)
{
    ChunkAssembler a;
    const json::value five(5);
    ASSERT_TRUE(a.begin("c1", &five).accepted());
    EXPECT_EQ(a.append("c1", chunk(4, "}")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(2, "\"stale\"")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(0, "{\"x\":")).kind, Kind::Stored);
    // A repeated seq overwrites its piece, whether it was joined already (at the start or between
    // others) or waits for an earlier one, and does not complete the reply early.
    EXPECT_EQ(a.append("c1", chunk(0, "{\"abc\":")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(2, "+")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(1, "\"b\"")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(1, "\"bb\"")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(0, "{\"a\":")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(2, "++")).kind, Kind::Stored);
    const auto done = a.append("c1", chunk(3, "\"c\""));
    ASSERT_EQ(done.kind, Kind::Complete);
    EXPECT_EQ(done.text, "{\"a\":\"bb\"++\"c\"}");
    EXPECT_FALSE(a.contains("c1"));
    EXPECT_EQ(a.append("c1", chunk(0, "x")).kind, Kind::UnknownId) << "a completed reply is settled";
}

TEST(ChunkAssembler, ATextHandedBackCarriesOnlyTheNextReplysText)
{
    ChunkAssembler a;
    const json::value two(2);
    std::vector<std::string> pieces = {std::string(5000, 'a'), std::string(300, 'b')};
    for (int reply = 0; reply < 4; ++reply) {
        SCOPED_TRACE(reply);
        ASSERT_TRUE(a.begin("c1", &two).accepted());
        EXPECT_EQ(a.append("c1", chunk(1, json::string(pieces[1]))).kind, Kind::Stored);
        auto done = a.append("c1", chunk(0, json::string(pieces[0])));
        ASSERT_EQ(done.kind, Kind::Complete);
        EXPECT_EQ(done.text, pieces[0] + pieces[1]);
        a.recycle(std::move(done.text));
        // Next time shorter and longer pieces, in the room of this text.
        pieces = {std::string(pieces[1].size() / 2 + 1, static_cast<char>('c' + reply)),
                  std::string(pieces[0].size() + 7, static_cast<char>('k' + reply))};
    }
}

TEST(ChunkAssembler, RejectsBadHeadersAndMalformedChunksButKeepsTheAssembly)
{
    ChunkAssembler a;
    const json::value zero(0), minus(-2), real(2.0), text("2");
    for (const auto *total : {&zero, &minus, &real, &text})
        EXPECT_FALSE(a.begin("c1", total).accepted()) << encodeJson(*total);
    EXPECT_FALSE(a.begin("c1", nullptr).accepted());
    EXPECT_EQ(a.size(), 0u);

    const json::value two(2);
    ASSERT_TRUE(a.begin("c1", &two).accepted());
    EXPECT_EQ(a.append("c1", chunk(2, "x")).kind, Kind::Malformed) << "seq equal to total_chunks";
    EXPECT_EQ(a.append("c1", chunk(-1, "x")).kind, Kind::Malformed);
    EXPECT_EQ(a.append("c1", chunk(0.0, "x")).kind, Kind::Malformed);
    EXPECT_EQ(a.append("c1", chunk(0, 5)).kind, Kind::Malformed);
    EXPECT_EQ(a.append("c1", chunk(0, "[")).kind, Kind::Stored);
    EXPECT_EQ(a.append("c1", chunk(1, "]")).kind, Kind::Complete);
}

TEST(ChunkAssembler, NinthHeaderEvictsTheOldestAndARepeatedHeaderStartsOver)
{
    ChunkAssembler a;
    const json::value two(2);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(a.begin("r" + std::to_string(i), &two).evicted.empty());
    const auto ninth = a.begin("r8", &two);
    ASSERT_EQ(ninth.evicted, std::vector<std::string>{"r0"});
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(a.append("r0", chunk(0, "x")).kind, Kind::UnknownId);

    EXPECT_EQ(a.append("r1", chunk(0, "stale")).kind, Kind::Stored);
    EXPECT_TRUE(a.begin("r1", &two).evicted.empty()) << "replacing an open id needs no room";
    EXPECT_EQ(a.append("r1", chunk(1, "b")).kind, Kind::Stored) << "the earlier piece went with the old header";
    // The replaced assembly keeps its place in the eviction order: r1 is still the oldest.
    EXPECT_EQ(a.begin("r9", &two).evicted, std::vector<std::string>{"r1"});

    // A header announcing the most pieces collected costs nothing up front; one more is refused, and
    // so are its pieces, until a header for that id announces a count that is taken.
    const json::value most(ChunkAssembler::kMaxChunks), tooMany(ChunkAssembler::kMaxChunks + 1);
    EXPECT_TRUE(a.begin("big", &most).accepted());
    EXPECT_EQ(a.heldBytes(), 0u);
    EXPECT_EQ(a.begin("big", &tooMany).kind, ChunkAssembler::BeginResult::Kind::ClaimsTooMuch);
    EXPECT_FALSE(a.contains("big"));
    EXPECT_EQ(a.append("big", chunk(0, "x")).kind, Kind::Refused);
    EXPECT_TRUE(a.begin("big", &two).accepted());
    EXPECT_EQ(a.append("big", chunk(0, "x")).kind, Kind::Stored);
}
