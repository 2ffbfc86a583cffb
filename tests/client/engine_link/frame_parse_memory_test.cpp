#include "services/engine_link/frame_codec.h"
#include "services/engine_link/frame_parse_memory.h"
#include "support/fixtures.h"

#include <gtest/gtest.h>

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
    memory.settle(first);
    EXPECT_GT(*first.overflow, 0u) << "the first large frame outgrows the first buffer";

    for (int i = 0; i < 3; ++i) {
        auto again = memory.lease();
        {
            auto frame = engine_link::decodeInboundFrame(text, again.storage);
            ASSERT_TRUE(frame);
        }
        memory.settle(again);
        EXPECT_EQ(*again.overflow, 0u) << "the buffer now holds the whole frame";
    }
    EXPECT_EQ(memory.bufferCount(), 1u);
    EXPECT_GE(memory.largestBufferBytes(), text.size());
}

TEST(FrameParseMemory, AValueKeptPastItsFrameKeepsItsBufferFromReuse)
{
    FrameParseMemory memory;
    auto first = memory.lease();
    auto kept = engine_link::decodeInboundFrame(R"({"reply":"kept"})", first.storage);
    ASSERT_TRUE(kept);
    memory.settle(first);

    // A nested frame (the reply a chunk completes) and the next frame both take other buffers.
    for (int i = 0; i < 6; ++i) {
        auto next = memory.lease();
        auto frame = engine_link::decodeInboundFrame(R"({"reply":"overwrites?"})", next.storage);
        ASSERT_TRUE(frame);
        memory.settle(next);
    }
    EXPECT_EQ(jsonString(*kept, "reply"), "kept");
    EXPECT_LE(memory.bufferCount(), FrameParseMemory::kMaxBuffers);
}

} // namespace
