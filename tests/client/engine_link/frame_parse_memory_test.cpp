/*
 * Decodes inbound frames into buffers leased from a FrameParseMemory and checks what each lease
 * recorded. A lease is taken, its storage is handed to the decoder, and the lease is settled
 * before its figures are read. A buffer whose values are gone can serve the next lease, while a
 * value that lives on keeps its buffer out of use. The last test also gives the lease the length
 * of the text, which sets a budget, and expects OverBudget for long texts made of tiny values.
 */
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/frame_parse_memory.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using engine_link::FrameParseMemory;

TEST(FrameParseMemory, ALargeFrameGrowsItsBufferOnceAndLaterFramesTakeNothingMore)
{
    const std::string &text = largeMixText();
    ASSERT_FALSE(text.empty());
    FrameParseMemory memory;
    auto first = memory.lease();
    {
        auto parsed = engine_link::decodeInboundFrame(text, first.storage);
        ASSERT_TRUE(parsed);
    }
    // The inner block has closed, so no decoded value holds the buffer when the lease is settled.
    memory.settle(first);
    EXPECT_GT(first.use->overflow, 0u) << "the first large frame outgrows the first buffer";

    for (int i = 0; i < 3; ++i) {
        auto again = memory.lease();
        {
            auto frame = engine_link::decodeInboundFrame(text, again.storage);
            ASSERT_TRUE(frame);
        }
        memory.settle(again);
        EXPECT_EQ(again.use->overflow, 0u) << "the buffer now holds the whole frame";
    }
    // One buffer served all four leases, so it grew in place of being joined by a second. The text
    // length is a lower bound for its size, not the exact figure.
    EXPECT_EQ(memory.bufferCount(), 1u);
    EXPECT_GE(memory.largestBufferBytes(), text.size());
}

TEST(FrameParseMemory, AValueKeptPastItsFrameKeepsItsBufferFromReuse)
{
    FrameParseMemory memory;
    auto first = memory.lease();
    // `kept` lives to the end of the test, so it still holds its storage when the lease is settled
    // and through the later rounds.
    auto kept = engine_link::decodeInboundFrame(R"({"reply":"kept"})", first.storage);
    ASSERT_TRUE(kept);
    memory.settle(first);

    // A nested frame (the reply a chunk completes) and the next frame both take other buffers.
    for (int i = 0; i < 6; ++i) {
        auto next = memory.lease();
        auto frame = engine_link::decodeInboundFrame(R"({"reply":"overwrites?"})", next.storage);
        ASSERT_TRUE(frame);
        // Here the frame is still alive while its lease is settled; it goes at the end of the
        // round. Six such rounds must still stay within kMaxBuffers.
        memory.settle(next);
    }
    EXPECT_EQ(jsonString(*kept, "reply"), "kept");
    EXPECT_LE(memory.bufferCount(), FrameParseMemory::kMaxBuffers);
}

} // namespace

namespace {

/// Parses `text` as the link does (a flat frame first), within the parse budget of its length.
struct BudgetedParse
{
    bool parsed = false;
    bool refused = false;
    std::size_t took = 0; ///< bytes the arena handed out
};
BudgetedParse parseWithinBudget(const std::string &text)
{
    FrameParseMemory memory;
    auto lease = memory.lease(text.size());
    BudgetedParse out;
    try {
        // The general parser runs only when the flat one returns nothing, and both draw on the
        // same lease. The results are temporaries, gone before settle, and a throw from either is
        // caught, so settle runs on both paths.
        out.parsed = engine_link::decodeFlatFrame(text, lease.storage).has_value()
                     || static_cast<bool>(engine_link::decodeInboundFrame(text, lease.storage));
    } catch (const FrameParseMemory::OverBudget &) {
        out.refused = true;
    }
    memory.settle(lease);
    out.took = lease.use->total;
    return out;
}

TEST(FrameParseMemory, ARealFrameParsesWithinItsBudgetAndAFrameOfTinyValuesIsRefusedAtIt)
{
    // The engine's densest real frame: a mix view, read whole into values (no member claimed).
    const std::string &mix = largeMixText();
    ASSERT_FALSE(mix.empty());
    const BudgetedParse real = parseWithinBudget(mix);
    EXPECT_TRUE(real.parsed);
    EXPECT_FALSE(real.refused);
    std::printf("[ budget   ] a mix view of %zu bytes took %zu bytes of values (%.2f a byte; budget %zu a byte)\n",
                mix.size(), real.took, static_cast<double>(real.took) / static_cast<double>(mix.size()),
                FrameParseMemory::kParseBytesPerTextByte);

    struct Case
    {
        const char *name;
        std::string text;
    };
    // 8 << 20 is 8,388,608 bytes. At two characters for each "7," the first text holds about 4.2
    // million numbers; each text ends with one more element so that no comma trails.
    const std::size_t size = std::size_t{8} << 20;
    std::string numbers = R"({"numbers":[)";
    while (numbers.size() < size)
        numbers += "7,";
    numbers += "7]}";
    std::string members = "{";
    // The counter is the key, so no member repeats another.
    for (int i = 0; members.size() < size; ++i)
        members += "\"" + std::to_string(i) + "\":1,";
    members += "\"end\":1}";
    std::string maps = R"({"maps":[)";
    while (maps.size() < size)
        maps += "{},";
    maps += "{}]}";
    const Case hostile[] = {
        {"a list of small numbers", numbers},
        {"a flat map of many members", members},
        {"a list of empty maps", maps},
    };
    for (const Case &c : hostile) {
        SCOPED_TRACE(c.name);
        const BudgetedParse parse = parseWithinBudget(c.text);
        EXPECT_TRUE(parse.refused);
        EXPECT_LE(parse.took, FrameParseMemory::parseBudget(c.text.size()));
    }
}

} // namespace
