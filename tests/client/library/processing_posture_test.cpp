/*
 * Checks how a host's posture reply is parsed, how its models are worded for the user, and how the
 * store keeps the outcome. The parse tests feed JSON straight to fromReply, and the label test
 * builds ProcessingModelSelection values by hand. The store tests go through a fixture whose read
 * and write levers both end in one FakeEngineCalls, answered by hand or through autoReply. Where a
 * call is answered by hand, the order is start the task, answer, then wait, because waiting on an
 * unanswered call would not return.
 */
#include "state/library/processing_posture_store.h"

#include "fake_engine_calls.h"
#include "library_test_util.h"
#include "support/app_log_capture.h"

#include <gtest/gtest.h>

namespace {

// Leaves out the optional members (processing_models, the counts, idle_processing_enabled), so a
// case built on it shows the effect of the members it adds or replaces and nothing else.
constexpr const char *kGood = R"({"status":"success","posture":"fast_start","pin_main_only":false,
    "fast_start_light_intake":true,"light_admission_active":false})";

/// `kGood` with `extra` members merged over it.
json::object goodWith(const char *extra)
{
    json::object reply = objectOf(kGood);
    // The merge is shallow: a member of extra replaces the whole value of that name, so a nested
    // object has to be given complete. It cannot take a member away either, which is why the
    // missing-flag case writes out its whole reply.
    for (const auto &member : objectOf(extra))
        reply[member.key()] = member.value();
    return reply;
}

// Pins the order of the checks as well as their wording. Some replies break two rules at once, and
// only the message of the earlier rule is accepted: status comes before posture, posture before
// the flags, and pin_main_only before light_admission_active.
TEST(ProcessingPostureParse, TheFirstBrokenRuleInOrderNamesTheFailure)
{
    struct Case
    {
        const char *name;
        json::object reply;
        // Compared in full, including the part that quotes the received type and value.
        const char *message;
    };
    // A null quality_class and an absent one differ: the case without the key fails on quality,
    // while the "tpu" case sends null, passes that check and fails on the backend. In the same way
    // an "intel" vendor is refused here because the backend is vulkan; the next test sends it
    // beside cuda and it is accepted.
    const Case cases[] = {
        {"refused, with a code only", objectOf(R"({"status":"error","code":"warming","posture":"x"})"),
         "the host refused the posture read: warming"},
        {"refused, nothing said", objectOf(R"({"status":"busy"})"), "the host refused the posture read: (no message)"},
        {"unknown posture before a missing flag", objectOf(R"({"status":"success","posture":"turbo"})"),
         "posture is missing or unrecognised (got turbo) — this client renders a different sentence per posture and "
         "has none for that"},
        {"the first required flag wins", goodWith(R"({"pin_main_only":"no","light_admission_active":1})"),
         "pin_main_only is missing or not a bool (got string: no)"},
        {"a missing required flag", objectOf(R"({"status":"success","posture":"full","pin_main_only":true,
            "fast_start_light_intake":false})"),
         "light_admission_active is missing or not a bool (got null: null)"},
        {"an optional flag as text", goodWith(R"({"idle_processing_enabled":"yes"})"),
         "idle_processing_enabled was sent but is not a bool (got string: yes)"},
        {"models not an object", goodWith(R"({"processing_models":[]})"), "processing_models is not an object"},
        {"quality missing", goodWith(R"({"processing_models":{"separation":{"backend":"cpu"},"stt":{}}})"),
         "processing model quality is missing"},
        {"quality outside the three", goodWith(R"({"processing_models":{"separation":{"quality_class":"ultra",
            "backend":"cpu"}}})"),
         "processing model quality is invalid"},
        {"backend outside the five", goodWith(R"({"processing_models":{"separation":{"quality_class":null,
            "backend":"tpu"}}})"),
         "processing model backend is invalid"},
        {"vulkan with another vendor", goodWith(R"({"processing_models":{"separation":{"quality_class":"high",
            "backend":"vulkan","gpu_vendor":"intel"},"stt":{"quality_class":"low","backend":"cpu"}}})"),
         "Vulkan GPU vendor is invalid"},
        {"fallback code not text", goodWith(R"({"processing_models":{"separation":{"quality_class":"high",
            "backend":"cpu","gpu_fallback_code":3},"stt":{"quality_class":"low","backend":"cpu"}}})"),
         "processing model fallback code is invalid"},
        {"a negative redo count", goodWith(R"({"gpu_redo_pending":-1})"),
         "gpu_redo_pending was sent but is not a non-negative integer (got int: -1)"},
        {"a real clip count", goodWith(R"({"clips_on_cpu_fallback":2.5})"),
         "clips_on_cpu_fallback was sent but is not a non-negative integer (got double: 2.5)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)ProcessingPosture::fromReply(c.reply);
            // Reached only if fromReply returned. The failure is non-fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const PostureWireException &e) {
            // An exception of another type is not caught here and fails the whole test, so the
            // type is part of what is checked.
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// Counterpart of the failure table: the optional members are present and valid, and the parsed
// values must lead to the right labels and sentences.
TEST(ProcessingPostureParse, AcceptsWhatItCanExplain)
{
    const auto p = ProcessingPosture::fromReply(goodWith(R"({"clips_on_gpu":5,"gpu_redo_pending":2,
        "processing_models":{"separation":{"quality_class":"high","backend":"cuda","gpu_vendor":"intel"},
                             "stt":{"quality_class":null,"backend":"vulkan","gpu_vendor":"amd",
                                    "gpu_fallback_code":"card_too_small"}}})"));
    EXPECT_EQ(p.posture, "fast_start");
    // The flag was not sent, and it stays empty instead of turning into false, so "not reported"
    // remains distinct from "off".
    EXPECT_EQ(p.idleProcessingEnabled, std::nullopt);
    EXPECT_EQ(p.gpuRedoPending, 2);
    // Fatal on purpose, since the lines below dereference the optional.
    ASSERT_TRUE(p.processingModels);
    // Only a vulkan backend keeps its vendor.
    EXPECT_EQ(p.processingModels->separation.gpuVendor, std::nullopt);
    // The reply named intel as the vendor, yet the label says NVIDIA: for cuda the backend alone
    // decides the label.
    EXPECT_EQ(p.processingModels->separation.deviceLabel(), "NVIDIA graphics card");
    // For vulkan the backend does not settle the maker, so the label comes from the vendor, here
    // amd.
    EXPECT_EQ(p.processingModels->stt.deviceLabel(), "AMD graphics card");
    EXPECT_EQ(p.processingModels->stt.fallbackLine(),
              "Your graphics card doesn't have enough memory, so songs are prepared on the processor.");
    EXPECT_FALSE(p.isMainOnly());
    // pin_main_only is still false in this reply, so it is the posture text that turns the answer
    // to true.
    EXPECT_TRUE(ProcessingPosture::fromReply(goodWith(R"({"posture":"main_only_host"})")).isMainOnly());
}

// Builds selections directly, without a reply, to reach each label and line, including values that
// the parser would refuse.
TEST(ProcessingModelSelection, LabelsAndFallbackLines)
{
    struct Case
    {
        const char *backend;
        // Null stands for a selection without a vendor.
        const char *vendor;
        const char *label;
    };
    for (const Case &c :
         {Case{"cpu", nullptr, "Processor"}, Case{"mps", nullptr, "Apple graphics chip"},
          Case{"rocm", nullptr, "AMD graphics card"}, Case{"vulkan", "nvidia", "NVIDIA graphics card"}}) {
        // Filled by position: the backend is second, the vendor third and the fallback code
        // fourth. A null vendor is turned into an empty optional before fromUtf8 sees it;
        // otherwise the selection would hold a vendor that is present but blank.
        ProcessingModelSelection s{std::nullopt, c.backend,
                                   c.vendor ? std::optional(QString::fromUtf8(c.vendor)) : std::nullopt, std::nullopt};
        EXPECT_EQ(s.deviceLabel(), c.label) << c.backend;
    }
    // fromReply rejects "tpu", so only a hand-built value can reach the guard inside deviceLabel,
    // which throws instead of returning a made-up label.
    const ProcessingModelSelection unknown{std::nullopt, QStringLiteral("tpu"), std::nullopt, std::nullopt};
    EXPECT_THROW((void)unknown.deviceLabel(), std::logic_error);

    // The fourth known code, card_too_small, is checked in the parse test above.
    const std::pair<const char *, const char *> lines[] = {
        {"runtime_locked", "Tavolune can't use your graphics card, so songs are prepared on the processor."},
        {"runtime_missing", "Tavolune couldn't start the graphics card, so songs are prepared on the processor. "
                            "Updating your graphics driver or reinstalling Tavolune may help."},
        {"card_not_answering", "The graphics card didn't respond, so songs are prepared on the processor."},
    };
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    for (const auto &[code, line] : lines)
        EXPECT_EQ((ProcessingModelSelection{std::nullopt, "cpu", {}, QString::fromUtf8(code)}.fallbackLine()), line);
    // An unknown code gives no line at all; the raw code is not shown to the user.
    EXPECT_EQ((ProcessingModelSelection{std::nullopt, "cpu", {}, QStringLiteral("other")}.fallbackLine()),
              std::nullopt);
}

// A store wired to a fake engine. The store is declared last because its constructor takes the
// scope and its levers use the engine and the writes list; being last, it is also destroyed first.
struct PostureFixture : ::testing::Test
{
    AppLogCapture log;
    HostScope scope;
    FakeEngineCalls engine;
    std::vector<PostureCalls::Levers> writes;
    ProcessingPostureStore store{scope, PostureCalls{.read =
                                                         [this] {
                                                             // The request carries just the action, which is what
                                                             // an autoReply looks at to tell a read from a write.
                                                             return engine.call({{"action", "read"}});
                                                         },
                                                     .write =
                                                         [this](PostureCalls::Levers levers) {
                                                             // Recorded before the engine is called, so a write
                                                             // that is later refused is still in the list.
                                                             writes.push_back(levers);
                                                             return engine.call({{"action", "write"}});
                                                         }}};
};

TEST_F(PostureFixture, AFailedReadKeepsTheLastGoodPosture)
{
    auto good = store.refresh();
    // refresh runs up to the engine call before it returns, so the store is already busy while
    // nothing has been answered.
    EXPECT_TRUE(store.busy());
    engine.last().answer(objectOf(kGood));
    QCoro::waitFor(std::move(good));
    ASSERT_TRUE(store.posture());

    auto bad = store.refresh();
    // The reply is a success with good flags and fails only on its posture, so this is a failed
    // parse and not a refusal by the host.
    engine.last().answer(goodWith(R"({"posture":"warp"})"));
    QCoro::waitFor(std::move(bad));
    // Still the value of the first read: a reply that fails to parse does not clear or partly
    // overwrite it.
    EXPECT_EQ(store.posture()->posture, "fast_start");
    EXPECT_TRUE(store.failure()->startsWith("posture is missing or unrecognised (got warp"));
    EXPECT_FALSE(store.busy());
    // One record over both reads: the failed read logs once and the good one logs nothing.
    EXPECT_EQ(log.records("posture").size(), 1u);
}

TEST_F(PostureFixture, AWriteIsConfirmedByItsReadOrLeavesTheRefusal)
{
    // Answers both halves of a change. The write reply holds only a status, so the new posture can
    // come only from the read that follows it.
    engine.autoReply = [](const json::object &r) -> std::optional<json::object> {
        if (r.at("action") == "write")
            return objectOf(R"({"status":"success"})");
        return goodWith(R"({"posture":"pinned_main_only","pin_main_only":true})");
    };
    EXPECT_TRUE(QCoro::waitFor(store.setPinMainOnly(true)));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].pinMainOnly, true);
    // A lever the caller did not name stays empty, so the request does not carry a value for it.
    EXPECT_EQ(writes[0].idleProcessingEnabled, std::nullopt);
    EXPECT_TRUE(store.posture()->isPinnedMainOnly());

    // From here on reads and writes are both refused, with a code and no message.
    engine.autoReply = [](const json::object &) -> std::optional<json::object> {
        return objectOf(R"({"status":"error","code":"locked"})");
    };
    EXPECT_FALSE(QCoro::waitFor(store.setProcessAllAsap(true)));
    // With no message in the refusal, the failure text is the bare code.
    EXPECT_EQ(store.failure(), "locked");
    EXPECT_EQ(writes.back().processAllAsap, true);
}

// Two reads overlap and their answers arrive in reverse order; only the newer read may decide what
// the store shows.
TEST_F(PostureFixture, AnOverlappedReadLeavesTheJobToTheNewest)
{
    auto older = store.refresh();
    auto newer = store.refresh();
    // calls is in the order of asking, so index 1 is the newer read and index 0 the older one.
    engine.calls[1]->answer(objectOf(kGood));
    QCoro::waitFor(std::move(newer));
    // A late refusal for the older read. Were it applied, the failure would be set over a posture
    // that has just been read successfully.
    engine.calls[0]->answer(objectOf(R"({"status":"error"})"));
    QCoro::waitFor(std::move(older));
    EXPECT_EQ(store.failure(), std::nullopt);
    EXPECT_TRUE(store.posture());

    // A posture describes one host, so it must not survive the move to another.
    store.resetForNewHost();
    EXPECT_EQ(store.posture(), std::nullopt);
}

} // namespace
