// Values readers keep from an inbound frame outlive it. A frame's nested values hold no share of its
// arena, so a reader that keeps one past the frame must copy it out; these cases drop the frame and
// write the next frame over the same buffer before looking at what was kept.

#include "link_test_support.h"

#include "models/clip_directory.h"
#include "models/mix/job_records.h"
#include "models/register_guest_result.h"
#include "services/engine_link/frame_codec.h"
#include "services/engine_link/frame_parse_memory.h"
#include "state/host_scope.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/query_library_store.h"
#include "support/fixtures.h"
#include "support/virtual_clock.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace {

using engine_link::decodeInboundFrame;
using engine_link::FrameParseMemory;

/// A frame with nested values only, as long as `bytes`, so that the general parser reads it and its
/// texts cover whatever an earlier frame of that size left in the buffer.
std::string fillerFrame(std::size_t bytes)
{
    // `used` grows by 40 for each 32-character string, up to twice `bytes`. For 4096 that is 205
    // strings; with two quotes and a comma each takes 35 characters of JSON, so the text comes to
    // about 7,175 characters, more than was asked for. Zero bytes gives an empty list.
    json::array texts;
    for (std::size_t used = 0; used < bytes * 2; used += 40)
        texts.emplace_back(std::string(32, '#'));
    return encodeJson(json::object{{"filler", json::object{{"texts", std::move(texts)}}}});
}

/// Decodes `text` as the link decodes a frame, hands it to `read`, drops it, then decodes a filler
/// frame into the next buffer the link would take; whether that was the same buffer.
bool readThenOverwrite(const std::string &text, const std::function<void(json::object)> &read)
{
    // The memory belongs to this one call, so the first lease starts with no buffers left from
    // another case, and the answer depends only on what `read` kept.
    FrameParseMemory memory;
    auto lease = memory.lease();
    // The address is noted for comparison only and is not read through. Callers pass short frames,
    // since a buffer that had to grow between the two leases could come back at another address.
    const unsigned char *buffer = lease.buffer;
    {
        auto frame = decodeInboundFrame(text, lease.storage);
        // The message is streamed only when the check fails, so error() is not asked of a frame
        // that decoded.
        EXPECT_TRUE(frame) << frame.error();
        // The frame is moved into `read`, which then owns it. What `read` does not store ends with
        // the call, before the lease is settled.
        if (frame)
            read(std::move(*frame));
    }
    memory.settle(lease);
    auto next = memory.lease();
    {
        auto filler = decodeInboundFrame(fillerFrame(text.size()), next.storage);
        EXPECT_TRUE(filler);
    }
    memory.settle(next);
    // True means that nothing still held the first buffer when the second lease was taken, so the
    // filler was written over the old frame. False means that something kept a share of it.
    return next.buffer == buffer;
}

// Gives the value to compare with from a parse that takes no lease, so overwriting a frame buffer
// cannot change it. The text must be valid JSON with a map at the top, because get_object does not
// check the kind.
json::object parsedObject(const std::string &text)
{
    return parseJson(text)->get_object();
}

TEST(FrameStorage, NestedValuesHoldNoShareOfTheArenaAndReadLikeTheGeneralParser)
{
    // Together the texts cover each JSON kind, an escape for a non-ASCII character, empty
    // containers, a map inside a list inside a map, a frame without members and a large one.
    const std::vector<std::string> texts = {
        R"({"a":{"b":[1,-2,3.5,"x",null,true,{"c":"\u00e9\n"}]},"d":[],"e":{}})",
        R"({"request_id":"r","rows":[{"clip_id":"A - B","bpm":120.25,"artists":["A","B"]}],"total":1})",
        R"({})",
        largeMixText(),
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        FrameParseMemory memory;
        auto lease = memory.lease();
        {
            auto frame = decodeInboundFrame(text, lease.storage);
            ASSERT_TRUE(frame);
            EXPECT_EQ(*frame, parsedObject(text));
            EXPECT_TRUE(frame->storage().is_shared()) << "the frame keeps its arena alive";
            for (const auto &member : *frame) {
                // Only lists and maps are looked at. Their storage must be neither counted nor in
                // need of freeing: such a value can be dropped at no cost, but it cannot keep the
                // buffer from reuse either, which is why readers have to copy. The frame `{}` has
                // no members and passes this loop untouched.
                if (member.value().is_structured()) {
                    EXPECT_TRUE(member.value().storage().is_not_shared_and_deallocate_is_trivial()) << member.key();
                }
            }
        }
        memory.settle(lease);
    }
}

TEST(FrameStorage, ACopyOfTheWholeFrameKeepsItsArena)
{
    const std::string text = R"({"nested":{"list":["kept",1,2]}})";
    std::optional<json::object> kept;
    // `kept` is empty, so the assignment copy-constructs the map, and a copy made without naming a
    // storage takes that of its source. The copy therefore shares the arena, and the next lease
    // has to take another buffer.
    EXPECT_FALSE(readThenOverwrite(text, [&](json::object frame) { kept = frame; }))
        << "the copy holds the frame's buffer";
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, parsedObject(text));
}

// A case works in two stages. `read` runs while the buffer still holds the frame and puts what the
// reader keeps into shared pointers; the check it returns owns those pointers and runs after the
// filler was written.
struct KeptCase
{
    const char *name;
    std::string frame;
    /// Reads the frame and returns a check to run once the frame's buffer was written over.
    std::function<std::function<void()>(json::object)> read;
};

TEST(FrameStorage, WhatReadersKeepOutlivesTheFrame)
{
    // Each of these texts is spliced into a frame and later parsed alone by the check, so the sent
    // and the expected value come from one string.
    const std::string facets = R"({"genre":{"pop":3,"jazz":1},"bpm":{"histogram":[1,2,3]}})";
    const std::string diagnostics = R"({"scope":{"excluded_by_exclude_list":2},"tiers":["warm"]})";
    const std::string pairing = R"({"pairing_id":"p-1","code":"123456","peers":["a","b"]})";
    const std::string compseg = R"({"sections":[{"start":0,"clip":"A - B"}],"seed":7})";
    const std::string calibration = R"({"source":"measured","seconds_per_clip":[1.5,2.5]})";
    const std::string entry = R"({"title":"Night","artists":["A","B"]})";

    const std::vector<KeptCase> cases = {
        {"query store facets and diagnostics",
         R"({"status":"ok","rows":[{"clip_id":"A - B"}],"total_matched":1,"total_in_scope":1,"facets":)" + facets
             + R"(,"diagnostics":)" + diagnostics + "}",
         [&](json::object frame) -> std::function<void()> {
             auto scope = std::make_shared<HostScope>();
             auto clock = std::make_shared<VirtualClock>();
             // The frame waits here until the store asks for it. It sits behind a shared pointer
             // because the fetch function is kept with the store and must not hold the frame
             // itself.
             auto reply = std::make_shared<std::optional<json::object>>(std::move(frame));
             auto store = std::make_shared<QueryLibraryStore>(
                 *scope, *clock, [reply](json::object) -> QCoro::Task<json::object> {
                     // The answer can be given only once: after the reset below the optional is
                     // empty, and a second fetch would read through nothing.
                     json::object answer = std::move(**reply);
                     reply->reset(); // a moved-from value still holds its storage
                     co_return answer;
                 });
             // Waits until the query has finished, so the coroutine and its answer are done with
             // before the frame's buffer is settled.
             QCoro::waitFor(store->setQuery(ClipQuery({QStringLiteral("identity")}, QueryScope::catalog())));
             // `[=]` captures only what the body names. The two void casts name scope and clock,
             // so the check keeps alive the objects the store was built on.
             return [=] {
                 ASSERT_TRUE(store->facets());
                 EXPECT_EQ(*store->facets(), parsedObject(facets));
                 ASSERT_TRUE(store->diagnostics());
                 EXPECT_EQ(*store->diagnostics(), parsedObject(diagnostics));
                 EXPECT_EQ(store->excludedByExcludeList(), 2);
                 (void)scope;
                 (void)clock;
             };
         }},
        {"guest registration pairing", R"({"status":"success","pairing":)" + pairing + "}",
         [&](json::object frame) -> std::function<void()> {
             auto result = std::make_shared<RegisterGuestResult>(
                 RegisterGuestResult::accepted(frame, ConnectionClass::Guest));
             return [=] {
                 ASSERT_TRUE(result->pairing);
                 EXPECT_EQ(*result->pairing, parsedObject(pairing));
             };
         }},
        {"compseg alternative", R"({"alternative_index":1,"rng_seed":42,"compseg_json":)" + compseg + "}",
         [&](json::object frame) -> std::function<void()> {
             auto alternative = std::make_shared<std::optional<CompsegAlternative>>(
                 CompsegAlternative::fromJson(frame));
             return [=] {
                 ASSERT_TRUE(*alternative);
                 ASSERT_TRUE((*alternative)->compsegJson);
                 EXPECT_EQ(*(*alternative)->compsegJson, parsedObject(compseg));
             };
         }},
        {"catalog processing calibration",
         R"({"event":"processing_progress","pending":1,"in_progress":0,"done":2,"failed":0,"eta_calibration":)"
             + calibration + "}",
         [&](json::object frame) -> std::function<void()> {
             auto scope = std::make_shared<HostScope>();
             auto store = std::make_shared<CatalogProcessingStore>(*scope);
             store->handleProgressEvent(frame);
             return [=] {
                 ASSERT_TRUE(store->state().etaCalibration);
                 EXPECT_EQ(*store->state().etaCalibration, parsedObject(calibration));
                 EXPECT_EQ(store->etaCalibrationSource(), QStringLiteral("measured"));
                 (void)scope;
             };
         }},
        {"clip directory", R"({"clip_directory":{"A - B":)" + entry + R"(,"C - D":3}})",
         [&](json::object frame) -> std::function<void()> {
             // The entry for "C - D" is the number 3, not a map, so it is left out and the
             // directory has one clip.
             auto directory = std::make_shared<std::map<QString, json::object>>(clipDirectoryOf(frame));
             return [=] {
                 ASSERT_EQ(directory->size(), 1u);
                 EXPECT_EQ(directory->at(QStringLiteral("A - B")), parsedObject(entry));
             };
         }},
    };
    for (const KeptCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the call so that it outlives the frame. It stays empty when the frame
        // did not decode, and the assertion below stops before an empty function is called.
        std::function<void()> check;
        EXPECT_TRUE(readThenOverwrite(c.frame, [&](json::object frame) { check = c.read(std::move(frame)); }))
            << "nothing holds the frame, so the next one reuses its buffer";
        ASSERT_TRUE(check);
        check();
    }
}

/// A map a link read hands its caller, read out of a reply that is gone by the time it is used.
TEST_F(LinkTest, AMapALinkReadReturnsOutlivesItsReply)
{
    auto *t = connectLink();
    // The outer optional is filled when the call ends, the inner one is what the call returned.
    // This tells a call still waiting from one that answered with nothing.
    auto health = std::make_shared<std::optional<std::optional<json::object>>>();
    // The lambda captures nothing and takes the task and the slot as parameters. Parameters are
    // held in the coroutine's own frame, while captures would go with the lambda object at the end
    // of this statement, before the reply arrives.
    fireAndForget([](QCoro::Task<std::optional<json::object>> task,
                     std::shared_ptr<std::optional<std::optional<json::object>>> out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(link.getAudioHealth(), health));
    const std::string healthText = R"({"device":"Speakers","rates":[44100,48000],"ok":true})";
    reply(t, "get_audio_health", json::object{{"status", "success"}, {"health", parsedObject(healthText)}});
    ASSERT_TRUE(*health);
    // Later frames take the link's parse buffer again.
    for (int i = 0; i < 4; ++i)
        t->receiveText(QString::fromStdString(fillerFrame(4096)));
    ASSERT_TRUE(**health);
    EXPECT_EQ(***health, parsedObject(healthText));
}

/// The link reads a text frame as the UTF-8 `QString::toStdString` writes, whatever frame came before.
TEST_F(LinkTest, ATextFrameReadsAsItsUtf8WhateverCameBefore)
{
    auto *t = connectLink();
    // The two halves of one surrogate pair, U+1F600. Together they are one character; either alone
    // is not valid UTF-16.
    const QString high(QChar(0xD83D)), low(QChar(0xDE00));
    // The order matters: the short text comes last, so characters left over from the longer frames
    // before it would show up in its reply.
    const struct
    {
        const char *name;
        QString value;
    } cases[] = {
        {"a large text", QString(100'000, QChar(u'x'))},
        {"a pair", QStringLiteral("a") + high + low + QStringLiteral("b")},
        {"a lone high surrogate", QStringLiteral("a") + high + QStringLiteral("b")},
        {"a lone low surrogate", QStringLiteral("a") + low},
        {"a high surrogate last", QStringLiteral("\u00e9\u20ac") + high},
        {"after a large text, a short one", QStringLiteral("é")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = request(json::object{{"action", "echo"}});
        const std::string id(*jsonString(t->lastSent(), "request_id"));
        // Both markers are filled by one arg call, so the text put in for the first is not
        // searched for the second.
        const QString text = QStringLiteral(R"({"request_id":"%1","status":"success","value":"%2"})")
                                 .arg(QString::fromStdString(id), c.value);
        t->receiveText(text);
        ASSERT_TRUE(result->done);
        ASSERT_TRUE(result->reply) << result->error;
        // The expected value goes through toStdString too, so whatever that writes for a lone half
        // is what the link must read, and the test need not name the substitute.
        EXPECT_EQ(*result->reply, parsedObject(text.toStdString()));
    }
}

} // namespace
