/*
 * Fixes the wording of failures: what each exception prints, which cause a failure has given the
 * connection state, and which sentence a refusal reply becomes. Replies are written as JSON text,
 * parsed, and passed to ReplyFailure or to a message function. Codes without an entry end in a
 * general sentence or the caller's fallback. Two of the tests also read the captured app log,
 * which keeps the raw code even when the user sees general wording.
 */
#include "models/tap_refusal.h"
#include "services/engine_link/link_failures.h"
#include "support/app_log_capture.h"
#include "services/engine_link/failure_copy.h"
#include "kit/json.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The text must be a valid JSON object, because the parse result is used directly.
json::object object(std::string_view text)
{
    return parseJson(text)->as_object();
}

// Null becomes an absent value and "" a present but empty one, so a table can tell the two apart.
std::optional<QString> opt(const char *text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// Builds the exception pointer without a throw and catch in the test. E is named by the caller and
// the argument types are deduced, as in failure<std::runtime_error>("x").
template<class E, class... Args>
std::exception_ptr failure(Args &&...args)
{
    return std::make_exception_ptr(E(std::forward<Args>(args)...));
}

// The request broker tests compare several of these texts word for word, so a change here has to
// be made there too.
TEST(LinkFailures, Texts)
{
    EXPECT_STREQ(BusyRejectException().what(), "BusyRejectException(server busy; retries exhausted)");
    // The holder is optional: with "scan" the phrase "held by scan" is added, without it the
    // sentence closes up.
    EXPECT_STREQ(BusyRejectException(QStringLiteral("scan")).what(),
                 "BusyRejectException(server busy, held by scan; retries exhausted)");
    EXPECT_STREQ(HostHandshakeHeldException().what(),
                 "HostHandshakeHeldException(a request was not sent: the engine build check has not passed yet)");
    // The action name replaces the words "a request" from the default text.
    EXPECT_STREQ(HostHandshakeHeldException(QStringLiteral("get_mix")).what(),
                 "HostHandshakeHeldException(get_mix was not sent: the engine build check has not passed yet)");
    EXPECT_STREQ(HostChangedException::instance().what(),
                 "HostChangedException(the request was not answered before the session moved to another host)");
    // Wraps another exception and ends its own text with that one's message, here "bad map", after
    // the request id.
    const ReplyRoutingException routing(QStringLiteral("c7"), std::make_exception_ptr(std::runtime_error("bad map")));
    EXPECT_STREQ(routing.what(),
                 "ReplyRoutingException(request_id=c7; the reply was delivered but routing it threw: bad map)");
    // These three print a bare sentence without their type name, unlike the ones above.
    EXPECT_STREQ(NotConnectedException().what(), "WebSocket not connected");
    EXPECT_STREQ(DisconnectedException().what(), "WebSocket disconnected");
    EXPECT_STREQ(RequestTimeoutException().what(), "Request timed out");
}

TEST(FailureCause, ClassifiesEveryFailure)
{
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        bool connected;
        FailureCause cause;
        const char *shortSentence;
        const char *longSentence;
    };
    // The kind of exception is looked at before the connected flag. A time-out is NotConfirmed
    // with either flag, because the host may have carried out the request, so the user is told to
    // check first. The flag decides for the remaining failures: even DisconnectedException counts
    // as Unexplained while connected, and an empty slot is classified in the same way.
    const Case cases[] = {
        {"busy", failure<BusyRejectException>(), true, FailureCause::Busy, "The host is busy. Try again in a moment.",
         "Couldn't open the mix because the host is busy. Try again in a moment."},
        {"held", failure<HostHandshakeHeldException>(), false, FailureCause::Connecting,
         "Still connecting to the host.", "Still connecting to the host. Try again in a moment."},
        {"time-out connected", failure<RequestTimeoutException>(), true, FailureCause::NotConfirmed,
         "No reply from the host. Check whether it worked before you try again.",
         "No reply from the host. Check whether it worked before you try again."},
        {"time-out disconnected", failure<RequestTimeoutException>(), false, FailureCause::NotConfirmed,
         "No reply from the host. Check whether it worked before you try again.",
         "No reply from the host. Check whether it worked before you try again."},
        {"other, connected", failure<DisconnectedException>(), true, FailureCause::Unexplained, "Try again.",
         "Couldn't open the mix. Try again."},
        {"other, disconnected", failure<std::runtime_error>("x"), false, FailureCause::Disconnected,
         "Not connected to the host.", "Not connected to the host. Couldn't open the mix."},
        {"empty slot, connected", FailureSlot{}.error, true, FailureCause::Unexplained, "Try again.",
         "Couldn't open the mix. Try again."},
        {"empty slot, disconnected", FailureSlot{}.error, false, FailureCause::Disconnected,
         "Not connected to the host.", "Not connected to the host. Couldn't open the mix."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FailureCause cause = causeOfFailure(c.failure, c.connected);
        EXPECT_EQ(cause, c.cause);
        EXPECT_EQ(failureReasonFor(c.failure, c.connected), QString::fromUtf8(c.shortSentence));
        // The long sentence is built from the cause alone, without the exception. "open the mix"
        // is the caller's action and appears only in the sentences that name what failed, so the
        // time-out text is the same in both forms.
        EXPECT_EQ(messageForCause(cause, QStringLiteral("open the mix")), QString::fromUtf8(c.longSentence));
    }
}

TEST(FailureCause, ConnectedFlagSource)
{
    // With neither source set the answer is not connected.
    EXPECT_FALSE(connectedFrom({}));
    // The first source is left empty, so the second one is asked; where both exist, as in the next
    // check, the first wins even when it says false.
    EXPECT_TRUE(connectedFrom({{}, [] { return true; }}));
    EXPECT_FALSE(connectedFrom({[] { return false; }, [] { return true; }})) << "the mix store answers first";
}

TEST(ReplyFailure, ReadsCodeStatusAndDetail)
{
    struct Case
    {
        const char *reply;
        const char *code;
        const char *status;
        const char *detail;
        const char *details;
    };
    // In the first row " busy " is trimmed to "busy", the blank message is passed over in favour
    // of "queue full", and "try later" follows on its own line. The fourth row shows the reverse:
    // message wins, so the error "e" is dropped, and a detail that is an object is printed as
    // compact JSON. A numeric code such as 404 is kept as text.
    const Case cases[] = {
        {R"({"code":" busy ","status":"error","message":"  ","error":"queue full","detail":"try later"})", "busy",
         "error", "queue full\ntry later", "code: busy\nstatus: error\nqueue full\ntry later"},
        {R"({"detail":"only this"})", nullptr, nullptr, "only this", "only this"},
        {R"({"code":404,"status":"error"})", "404", "error", nullptr, "code: 404\nstatus: error"},
        {R"({"message":"m","error":"e","detail":{"a":1}})", nullptr, nullptr, "m\n{\"a\":1}", "m\n{\"a\":1}"},
        {R"({"code":"","status":null})", nullptr, nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        const json::object reply = object(c.reply);
        const ReplyFailure failure = ReplyFailure::fromReply(&reply);
        // Absent and empty differ here: the empty code and the null status of the last row must
        // both come back as no value, not as "".
        EXPECT_EQ(failure.code, opt(c.code));
        EXPECT_EQ(failure.status, opt(c.status));
        EXPECT_EQ(failure.detail, opt(c.detail));
        // Joins labelled code and status lines with the detail, leaving out absent parts; with
        // nothing to say the result is empty.
        EXPECT_EQ(failure.details(), QString::fromUtf8(c.details));
    }
    // A missing reply is accepted and gives a failure with nothing set.
    const ReplyFailure none = ReplyFailure::fromReply(nullptr);
    EXPECT_FALSE(none.code || none.status || none.detail);
    // Parts are trimmed, and absent or blank ones leave no empty line: four parts go in, two lines
    // come out.
    EXPECT_EQ(joinDetails({std::nullopt, QStringLiteral("  a "), QStringLiteral(" "), QStringLiteral("b")}),
              QStringLiteral("a\nb"));
}

TEST(RefusalTables, RefusalReasonFor)
{
    AppLogCapture log;
    const json::object reply = object(R"({"status":"error","code":"name_taken"})");
    // The caller brings its own sentences; a code found here wins over the general "Try again."
    const QMap<QString, QString> codes{{QStringLiteral("name_taken"), QStringLiteral("That name is taken.")}};
    EXPECT_EQ(refusalReasonFor(&reply, QStringLiteral("playlist"), QStringLiteral("rename"), codes),
              QStringLiteral("That name is taken."));
    const json::object other = object(R"({"status":"error","code":"other"})");
    EXPECT_EQ(refusalReasonFor(&other, QStringLiteral("playlist"), QStringLiteral("rename"), codes),
              QStringLiteral("Try again."));
    // No reply at all, but with a fallback of the caller's own, which replaces "Try again."
    EXPECT_EQ(refusalReasonFor(nullptr, QStringLiteral("playlist"), QStringLiteral("rename"), codes,
                               QStringLiteral("Couldn't rename it.")),
              QStringLiteral("Couldn't rename it."));
    const auto records = log.records("playlist");
    // Each of the three calls leaves a record, including the one that found a sentence and the one
    // without a reply.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(jsonString(records[0], "level"), "warn");
    EXPECT_EQ(jsonString(records[0], "summary"), "rename refused");
    // The detail has the same labelled form as ReplyFailure::details.
    EXPECT_EQ(jsonString(records[0], "detail"), "code: name_taken\nstatus: error");
}

TEST(RefusalTables, MixStart)
{
    struct Case
    {
        const char *reply;
        const char *sentence;
    };
    AppLogCapture log;
    const char *fallback = "Couldn't start the mix. Try again.";
    // The first row has a known error code but the status "warming", and the status wins: the
    // library may only look empty while things get ready. Compare the second row, where the same
    // code with status "error" gets the sentence about adding music. An error that is a number, as
    // in the last row, has no sentence and falls back.
    const Case cases[] = {
        {R"({"status":"warming","error":"empty_library"})",
         "Tavolune is still getting ready. Wait a moment, then try again."},
        {R"({"status":"error","error":"empty_library"})",
         "There are no songs to mix yet. Add music or choose playlists first."},
        {R"({"status":"error","error":"insufficient_library","ready":3,"required":12})",
         "Only 3 of the 12 songs a mix needs are ready. Add more music, or wait for more to get ready."},
        // A count sent as text is not a count: the caller's fallback shows.
        {R"({"status":"error","error":"insufficient_library","ready":"3","required":12})", fallback},
        {R"({"status":"error","error":"seed_not_applied"})",
         "The mix was rebuilt, but it doesn't open on the song you picked."},
        {R"({"status":"error","error":"collection_not_playing"})",
         "This mix has songs from a pack that's off. Turn the pack on to start it."},
        {R"({"status":"error","error":"something_new"})", fallback},
        {R"({"status":"error","error":7})", fallback},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(mixStartFailureMessage(object(c.reply), QString::fromUtf8(fallback)), QString::fromUtf8(c.sentence));
    }
    const auto records = log.records("mix");
    // One record per reply, whether or not a sentence was found for it.
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(jsonString(records[0], "summary"), "mix start refused: code=empty_library");
    // The number 7 is unusable for choosing a sentence but is still written to the log as text.
    EXPECT_EQ(jsonString(records.back(), "summary"), "mix start refused: code=7");
}

TEST(RefusalTables, LoadMixPreviewAndOnlinePreparation)
{
    EXPECT_EQ(loadMixFailureMessage(object(R"({"status":"error","code":"collection_not_playing"})")),
              QStringLiteral("This mix has songs from a pack that's off. Turn the pack on to open the mix."));
    // This sentence needs the transport state from the reply as well as the code; without it, as
    // in the next check, no message is given.
    EXPECT_EQ(loadMixFailureMessage(object(R"({"status":"error","code":"mix_open_failed","transport":"paused"})")),
              QStringLiteral("Couldn't open that mix. The current mix is paused."));
    EXPECT_FALSE(loadMixFailureMessage(object(R"({"status":"error","code":"mix_open_failed"})")));
    // The same code that was worded above gives nothing here, because the status says success.
    EXPECT_FALSE(loadMixFailureMessage(object(R"({"status":"success","code":"collection_not_playing"})")));

    auto preview = [](const char *code) {
        // Only the code is filled in, as the sentence is chosen from that; a null code gives the
        // general one.
        return previewFailureMessage(ReplyFailure{opt(code), std::nullopt, std::nullopt});
    };
    EXPECT_EQ(preview("transport_playing"), QStringLiteral("Pause the mix first, then preview the song."));
    EXPECT_EQ(preview("preview_empty"), QStringLiteral("Couldn't read this song's audio, so it can't be previewed."));
    EXPECT_EQ(preview(nullptr), QStringLiteral("Couldn't preview that song."));

    const QString fallback = QStringLiteral("Couldn't prepare it.");
    EXPECT_EQ(cloudReanalysisMessage(QStringLiteral("owes_nothing"), fallback),
              QStringLiteral("This song already has everything online preparation adds."));
    EXPECT_EQ(cloudReanalysisMessage(QStringLiteral("stems_not_reusable"), fallback),
              QStringLiteral("This song can't be prepared online."));
    // This code has a sentence of its own, so the fallback must not appear; the two checks below
    // use it for an absent and for an unknown code.
    EXPECT_EQ(cloudReanalysisMessage(QStringLiteral("check_error"), fallback),
              QStringLiteral("That request didn't go through. Try again."));
    EXPECT_EQ(cloudReanalysisMessage(std::nullopt, fallback), fallback);
    EXPECT_EQ(cloudReanalysisMessage(QStringLiteral("new_code"), fallback), fallback);
}

TEST(RefusalTables, ScanHalt)
{
    struct Case
    {
        const char *reason;
        const char *fault;
        const char *headline;
        const char *body;
    };
    // The reason is judged first: disk_exhausted keeps its own text even next to runtime_broken.
    // The fault matters in the separation_unavailable rows, where disk_full changes the headline
    // as well, while the other faults keep the headline and change the advice. Without a fault the
    // advice is to scan again.
    const Case cases[] = {
        {"disk_exhausted", "runtime_broken", "This computer is low on disk space.",
         "Some songs didn't get prepared. Free up space, then scan this folder again."},
        {"gpu_occupied", "disk_full", "Another app is using the graphics card.",
         "Some songs didn't get prepared. Close games or video editors, then scan this folder again."},
        {"cancelled", "disk_full", "Tavolune stopped preparing your music.",
         "Some songs didn't get prepared. Scan this folder again to pick up where it stopped."},
        {"separation_unavailable", "disk_full", "This computer is low on disk space.",
         "Some songs didn't get prepared. Free up space, then scan this folder again."},
        {"separation_unavailable", "runtime_broken", "This computer can't prepare songs for mashups right now.",
         "Some songs didn't get prepared. Install Tavolune again to repair it, then scan this folder once more."},
        {"separation_unavailable", "model_unavailable", "This computer can't prepare songs for mashups right now.",
         "Some songs didn't get prepared. Connect this computer to the internet, then scan this folder again."},
        {"separation_unavailable", "placement_mismatch", "This computer can't prepare songs for mashups right now.",
         "Some songs didn't get prepared. Restart Tavolune, then scan this folder again."},
        {"separation_unavailable", nullptr, "This computer can't prepare songs for mashups right now.",
         "Some songs didn't get prepared. Scan this folder again to pick up where it stopped."},
    };
    for (const auto &c : cases) {
        // The null check is needed because adding a null pointer to a std::string is undefined.
        SCOPED_TRACE(std::string(c.reason) + "/" + (c.fault ? c.fault : "none"));
        // The fault comes first and the reason last, both optional strings, so the compiler would
        // not notice if they were swapped. The middle argument becomes the start of the body.
        const ScanHaltCopy copy = scanHaltCopy(opt(c.fault), QStringLiteral("Some songs"), opt(c.reason));
        EXPECT_EQ(copy.headline, QString::fromUtf8(c.headline));
        EXPECT_EQ(copy.body, QString::fromUtf8(c.body));
    }
}

TEST(TapRefusal, ReadsAndPrints)
{
    const TapRefusal full = TapRefusal::fromReply(
        object(R"({"status":"error","code":"lane_busy","lane_bed_reason":"bed_locked","message":"wait"})"));
    // The message is left out of the printed form and read from its own field instead.
    EXPECT_EQ(full.toString(), QStringLiteral("TapRefusal(code=lane_busy, lane_bed_reason=bed_locked)"));
    EXPECT_EQ(full.message, QStringLiteral("wait"));

    // An empty reason counts as absent, and so does a message that is not a string. The number is
    // not turned into text here, unlike a numeric code in ReplyFailure.
    const TapRefusal sparse = TapRefusal::fromReply(object(R"({"code":"x","lane_bed_reason":"","message":5})"));
    EXPECT_EQ(sparse.toString(), QStringLiteral("TapRefusal(code=x)"));
    EXPECT_FALSE(sparse.laneBedReason);
    EXPECT_FALSE(sparse.message);
}

} // namespace
