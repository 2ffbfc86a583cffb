/*
 * Checks how queued drop events, audio render events and guest registration results are read from
 * the engine's JSON. The tests call the parsers directly, without a link or a clock. A missing or
 * mistyped required field refuses the whole record, while a bad optional field just reads as none.
 */
#include "models/mix/audio_file_render_event.h"
#include "models/mix/queued_drop_event.h"
#include "models/register_guest_result.h"

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failure
// it returns an empty object, so the caller never dereferences a missing value.
json::object parsed(std::string_view text)
{
    auto value = parseJson(text);
    EXPECT_TRUE(value && value->is_object()) << text;
    return value && value->is_object() ? value->get_object() : json::object{};
}

TEST(QueuedDropEvent, ReadsTheDropsThreeKindsAndNothingElse)
{
    // The time is handed in by the caller and does not come from the push, so a fixed value can be
    // compared exactly.
    const WallTime at{std::chrono::microseconds(1'700'000'000'000'000)};
    struct Case
    {
        const char *name;
        const char *push;
        std::optional<QueuedDropEvent> event;
    };
    const Case cases[] = {
        {"fulfilled", R"({"drop_id":"d1","event_type":"fulfilled"})",
         QueuedDropEvent{QStringLiteral("d1"), DropEventKind::Fulfilled, std::nullopt, at}},
        {"skipped with a reason", R"({"drop_id":"d2","event_type":"skipped","reason":"late"})",
         QueuedDropEvent{QStringLiteral("d2"), DropEventKind::Skipped, QStringLiteral("late"), at}},
        {"expired, a reason of the wrong type", R"({"drop_id":"d3","event_type":"expired","reason":4})",
         QueuedDropEvent{QStringLiteral("d3"), DropEventKind::Expired, std::nullopt, at}},
        {"an unknown kind", R"({"drop_id":"d4","event_type":"queued"})", std::nullopt},
        {"no drop id", R"({"event_type":"fulfilled"})", std::nullopt},
        {"a drop id of the wrong type", R"({"drop_id":7,"event_type":"fulfilled"})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueuedDropEvent::fromJson(parsed(c.push), at), c.event);
    }
}

TEST(AudioFileRenderEvent, NeedsAJobAndAStateAndReadsTheRestLeniently)
{
    // The push also carries a code, which has no place in the expected record and must not disturb
    // the read.
    const auto full = AudioFileRenderEvent::fromJson(parsed(
        R"({"job_id":"j","state":"rendering","fraction":0.25,"seconds_left":12,"file":"a.wav","folder":"/tmp","path":"/tmp/a.wav","message":"ok","code":"x"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (AudioFileRenderEvent{QStringLiteral("j"), QStringLiteral("rendering"), 0.25, 12.0,
                                           QStringLiteral("a.wav"), QStringLiteral("/tmp"),
                                           QStringLiteral("/tmp/a.wav"), QStringLiteral("ok")}));
    // The fraction is text here. The event survives without it, whereas the numeric state further
    // down refuses the event.
    const auto lenient = AudioFileRenderEvent::fromJson(parsed(R"({"job_id":"j","state":"done","fraction":"half"})"));
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->fraction);
    EXPECT_FALSE(AudioFileRenderEvent::fromJson(parsed(R"({"state":"done"})")));
    EXPECT_FALSE(AudioFileRenderEvent::fromJson(parsed(R"({"job_id":"j","state":1})")));
}

TEST(RegisterGuestResult, LifetimesAreFiniteNonNegativeSeconds)
{
    struct Case
    {
        const char *name;
        json::value seconds;
        std::optional<std::chrono::microseconds> lifetime;
    };
    // 1.5 s becomes 1,500,000 microseconds. Zero is a real lifetime and stays apart from none,
    // which is what negative or non-numeric values give.
    const Case cases[] = {
        {"a fraction", 1.5, std::chrono::microseconds(1'500'000)},
        {"zero", 0, std::chrono::microseconds(0)},
        {"negative", -1, std::nullopt},
        {"text", "60", std::nullopt},
        {"null", nullptr, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(durationFromSeconds(&c.seconds), c.lifetime);
    }
    // A null pointer stands for an absent value; the "null" row above is a JSON null that is
    // present.
    EXPECT_EQ(durationFromSeconds(nullptr), std::nullopt);
}

TEST(RegisterGuestResult, ItsTextNeverCarriesTheMediaToken)
{
    const auto result = RegisterGuestResult::accepted(
        parsed(R"({"status":"success","media_token":"secret-token","alpha_host_grant":true})"), ConnectionClass::Guest);
    EXPECT_EQ(result.mediaToken, QStringLiteral("secret-token"));
    EXPECT_TRUE(result.alphaHostGrant);
    // Looks for a part of the token, so a shortened token in the text would be caught as well.
    EXPECT_FALSE(result.toString().contains(QStringLiteral("secret")));
}

} // namespace
