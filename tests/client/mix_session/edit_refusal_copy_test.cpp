/*
 * Runs scripted JSON replies from the host through the functions that word refused edits and
 * undos, and compares the sentence and details a user would get. Each table row is parsed by
 * jsonObjectOf and checked by itself, so rows share no state and their order doesn't matter. The
 * first table covers where the code is looked up and what goes into the details; the second covers
 * which undo confirmation or refusal wins when a reply carries several hints.
 */
#include "client/mix_state/mix_state_test_support.h"

#include "state/mix/edit_refusal_copy.h"

namespace {

// Passed in by the caller, so a row that expects it shows that the reply had no usable sentence of
// its own.
const QString kFallback = QStringLiteral("Couldn't make that switch. Try again.");

TEST(EditRefusal, RepliesBecomeTheirSentence)
{
    // Details are expected as one line per field, in the order code, status, message or error,
    // detail. Values are trimmed and absent ones leave no line: code "weird", error "boom" and
    // detail " d " end as "code: weird", "status: error", "boom", "d".
    struct Case
    {
        const char *name;
        const char *reply;
        QString message;
        QString details;
    };
    // The code is taken from code, then error, then reason, and a blank one counts as absent.
    // Codes with a plain sentence give no details, while load and reload failures keep them beside
    // their sentence. Fields of the wrong type are treated as missing, so code 7 gives the bare
    // fallback.
    const Case cases[] = {
        {"a table code", R"({"status":"error","code":"compseg_not_future","message":"late"})",
         "That section is already playing or has played. Pick one that hasn't started.", ""},
        {"the code from error when there is no code", R"({"status":"error","error":"guest_forbidden"})",
         "Only the host can change the mix.", ""},
        {"the code from reason last", R"({"reason":"no_secondary_mains"})",
         "There's no other song to switch to in this section.", ""},
        {"a blank code falls to error", R"({"code":"  ","error":"rect_not_found"})",
         "That vocal isn't in the mix anymore.", ""},
        {"an own-message code with its message",
         R"({"code":"no_alternative_in_time","message":" Too late for that. "})", "Too late for that.", ""},
        // A blank message must not be shown: the fallback with details instead.
        {"an own-message code with a blank message",
         R"({"status":"error","code":"no_alternative_in_time","message":"  "})", kFallback,
         "code: no_alternative_in_time\nstatus: error"},
        {"clip not found keeps details",
         R"({"status":"error","code":"clip_not_found","message":"gone","detail":"x.wav"})",
         "Couldn't load that song. Pick another one.", "code: clip_not_found\nstatus: error\ngone\nx.wav"},
        {"reload failed", R"({"code":"reload_failed"})",
         "The mix changed, but this section may still play the old audio.", "code: reload_failed"},
        {"audio not unscheduled", R"({"code":"audio_not_unscheduled","error":"e"})",
         "The mix changed, but this section may still play the old audio.", "code: audio_not_unscheduled\ne"},
        {"an unknown code", R"({"status":"error","code":"weird","error":"boom","detail":" d "})", kFallback,
         "code: weird\nstatus: error\nboom\nd"},
        {"an empty reply", R"({})", kFallback, ""},
        {"fields of the wrong type", R"({"code":7,"status":false,"message":[]})", kFallback, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EditRefusal refusal = editRefusal(jsonObjectOf(c.reply), kFallback);
        EXPECT_EQ(refusal.message, c.message);
        EXPECT_EQ(refusal.details, c.details);
        // The flag has to agree with the text, because an empty details string means there is
        // nothing to show.
        EXPECT_EQ(refusal.hasDetails(), !c.details.isEmpty());
    }
    // Without a fallback argument an unknown code gets this function's own default sentence.
    EXPECT_EQ(editRefusalMessage(jsonObjectOf(R"({"code":"nope"})")), "Couldn't load the alternatives. Try again.");
}

TEST(UndoLastEdit, ConfirmationsAndRefusals)
{
    struct Case
    {
        const char *name;
        const char *reply;
        QString message;
    };
    // Pieces already played are checked before the kind of edit: zero truncated pieces with 1.5
    // skipped still gives the partial sentence. The status "ignored" also outranks its code, so
    // nothing_to_undo in that row reads as a guest's refusal.
    const Case cases[] = {
        {"truncated pieces win over the kind",
         R"({"status":"completed","pieces_truncated":2,"undone":{"kind":"extend"}})",
         "Undid the part that had not played yet."},
        {"skipped pieces", R"({"status":"completed","pieces_truncated":0,"skipped_already_played":1.5})",
         "Undid the part that had not played yet."},
        {"dismiss", R"({"status":"completed","undone":{"kind":"dismiss"}})", "Vocal brought back."},
        {"dismissed line", R"({"status":"completed","undone":{"kind":"dismiss_line"}})", "Line brought back."},
        {"extend", R"({"status":"completed","undone":{"kind":"extend"}})", "Extension undone."},
        {"advance", R"({"status":"completed","undone":{"kind":"advance"}})", "Switched back to the previous vocal."},
        {"an undone that is no map", R"({"status":"completed","undone":"extend"})", "Undo applied."},
        // Only "completed" confirms an undo.
        {"success is a refusal", R"({"status":"success","undone":{"kind":"extend"}})",
         "Couldn't undo that edit. Try again."},
        {"ignored", R"({"status":"ignored","code":"nothing_to_undo"})", "Only the host can change the mix."},
        {"nothing to undo", R"({"status":"error","code":"nothing_to_undo"})", "Nothing left to undo."},
        {"no mix", R"({"status":"error","error":"mix_unavailable"})", "There's nothing to undo until a mix loads."},
        {"guest", R"({"status":"error","reason":"guest_forbidden"})", "Only the host can change the mix."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(undoLastEditMessage(jsonObjectOf(c.reply)), c.message);
    }
    // An unknown code keeps its raw fields as details for the undo path too.
    const EditRefusal other = undoLastEditRefusal(jsonObjectOf(R"({"status":"error","code":"boom","message":"m"})"));
    EXPECT_EQ(other.message, "Couldn't undo that edit. Try again.");
    EXPECT_EQ(other.details, "code: boom\nstatus: error\nm");
    // A code with its own sentence drops the details, although the reply does carry a status and a
    // code.
    EXPECT_FALSE(undoLastEditRefusal(jsonObjectOf(R"({"status":"error","code":"nothing_to_undo"})")).hasDetails());
}

} // namespace
