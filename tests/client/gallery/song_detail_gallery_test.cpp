// The song detail of the library: drawer, sheet, editors and the detail's parts, rendered to the
// gallery folder.

#include "client/library_widgets/clip_detail_fixture.h"
#include "gallery_support.h"
#include "widgets/library/clip_completion_section.h"
#include "widgets/library/clip_curation_editors.h"
#include "widgets/library/clip_kind_section.h"
#include "widgets/library/prepare_for_mashups_button.h"
#include "widgets/library/song_preview_button.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The full song as the library holds it. Its clip_id is the same as in kLibraryRow, so the detail
// can match the row to the held song and its rating and tags.
const char *const kLibrarySong = R"({"clip_id":"harbour","title":"Harbour Lights","version":"Live at the Quay",
    "artists":["Mara Quell","The Quays"],"scalars":{"danceability":0.62,"arousal":0.71,"genre_top1":"indie--folk"},
    "is_mix_ready":false,"missing_stems":["vocals"],"has_metadata":true,
    "curation":{"rating":4,"tags":["sunset","warm-up","long one"]}})";
// The list row for the same song, in an unfinished state: lyrics failed, stems missing, and three
// needs owed by the cloud.
const char *const kLibraryRow = R"({"clip_id":"harbour","title":"Harbour Lights","has_metadata":true,
    "lyrics_status":"failed","clip_kind":"song","has_stems":false,
    "completion":{"tier":"light","stems":{"state":"missing","capability_ok":null},"features":true,
    "transcript":{"status":"failed","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"local"},
    "needs":["stems","transcript","vocal_lines"],"owed_by":"cloud","not_before":{}}})";
// A search result for a song that SetUp does not put into the library. It has tempo, key and
// length (214.4 s, about 3 min 34 s) but no completion record, so that part can only come from a
// later reply.
const char *const kQueryRow = R"({"clip_id":"glass-quay","title":"Glass Quay","artists":["Ode"],"bpm":121.6,
    "duration_seconds":214.4,"key":"A minor","genre_top1":"house","arousal":0.43,"has_metadata":true,
    "lyrics_status":"complete","is_mix_ready":false,"mix_ready_gap_reason":"stems","has_stems":false})";

/// A record with every kind of line: a hollow row, a quality note, a shortfall, a hold and details.
const char *const kBusyRecord = R"({"tier":"light","stems":{"state":"stale","capability_ok":false,
    "capability_note":"cpu model"},"features":false,"transcript":{"status":"pending","source":"local"},
    "vocal_lines":{"source":"canonical"},"steering":{"source":"beta","shortfall_code":"stage_gap",
    "shortfall_stages":["embed"]},"needs":["features","steering"],"owed_by":"host",
    "not_before":{"when":1782910800,"reason":"gave_up"}})";

class SongDetailGallery : public ClipDetailTest
{
protected:
    // The base class sets up first, because the lines after it use what it prepares. Only
    // "harbour" is put into the library, which is what separates the library scenes from the
    // "glass-quay" ones.
    void SetUp() override
    {
        ClipDetailTest::SetUp();
        t.mixStore().setCanProcessNow(true);
        holdInLibrary({kLibrarySong});
    }

    /// A dark column holding `part`, shown at `size`.
    void showPart(QWidget *part, QSize size = QSize(420, 360))
    {
        // A new column is built for each part and takes over as its parent, so a part may be
        // created without one.
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(16, 16, 16, 16);
        part->setParent(column);
        layout->addWidget(part);
        layout->addStretch(1);
        showInWindow(column, size);
    }

    // Builds a new section for every record, so nothing from an earlier record or an earlier click
    // carries over into the next picture.
    ClipCompletionSection *completion(const char *record)
    {
        auto *section = new ClipCompletionSection(detailStores());
        // fromWire takes an address, so the parsed JSON needs a named variable that lives through
        // the call.
        const json::value value = object(record);
        section->setRecord(false, QStringLiteral("harbour"), ClipCompletion::fromWire(&value), true);
        showPart(section, QSize(420, 420));
        return section;
    }
};

} // namespace

TEST_F(SongDetailGallery, DrawerStates)
{
    ClipDetailDrawer *drawer = showDrawer();
    render(ui.window(), QStringLiteral("song-detail-drawer-empty"));

    // The selected clip and the row passed to showRow must name the same song, so the two are
    // changed together before each picture.
    library.setSelectedClipId(QStringLiteral("harbour"));
    drawer->showRow(rowOf(kLibraryRow), nullptr);
    render(ui.window(), QStringLiteral("song-detail-drawer-library-song"));

    library.setSelectedClipId(QStringLiteral("glass-quay"));
    drawer->showRow(rowOf(kQueryRow), nullptr);
    render(ui.window(), QStringLiteral("song-detail-drawer-query-row"));

    // Guest mode is set before a new drawer is built, and `drawer` is pointed at the new one
    // before it is used again. The row is the same as in the host's library picture, so the two
    // can be compared directly.
    t.setGuest(true);
    library.setSelectedClipId(QStringLiteral("harbour"));
    drawer = showDrawer();
    drawer->showRow(rowOf(kLibraryRow), nullptr);
    render(ui.window(), QStringLiteral("song-detail-drawer-guest"));
}

TEST_F(SongDetailGallery, SheetStates)
{
    for (const auto &[size, suffix] :
         {std::pair{QSize(1280, 900), QStringLiteral("wide")}, std::pair{QSize(420, 900), QStringLiteral("narrow")}}) {
        auto *context = new QWidget;
        showInWindow(context, size);
        library.setSelectedClipId(QStringLiteral("harbour"));
        openClipDetailSheet(context, rowOf(kLibraryRow), detailStores());
        render(ui.window(), QStringLiteral("song-detail-sheet-library-song-") + suffix);

        // The second sheet gets a page of its own, so that it does not open on top of the first.
        context = new QWidget;
        showInWindow(context, size);
        library.setSelectedClipId(QStringLiteral("glass-quay"));
        openClipDetailSheet(context, rowOf(kQueryRow), detailStores());
        // The flush gives the sheet the chance to send its query before queries() is read. The
        // reply adds what kQueryRow lacks: a version, a second artist and a completion record.
        WidgetHarness::flush();
        for (const json::object &frame : queries())
            replyTo(
                frame,
                object(
                    R"({"status":"ok","rows":[{"clip_id":"glass-quay","title":"Glass Quay","version":"Club Edit","artists":["Ode","Nia"],"completion":{"tier":"light","stems":{"state":"missing"},"features":false,"transcript":{"status":"none","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"none"},"needs":["stems","features"],"owed_by":"host","not_before":{}}}]})"));
        render(ui.window(), QStringLiteral("song-detail-sheet-query-row-") + suffix);
    }
}

TEST_F(SongDetailGallery, MetadataDialog)
{
    library.setSelectedClipId(QStringLiteral("harbour"));
    showDrawer()->showRow(rowOf(kLibraryRow), nullptr);
    // Lets the drawer finish building the row's content before the edit button is looked up and
    // clicked.
    WidgetHarness::flush();
    ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_button")));
    auto *dialog = ui.findAs<MetadataEditDialog>(QStringLiteral("library_curation_metadata_edit_dialog"));
    // The dialog is used right below, so the test has to stop here if it did not open.
    ASSERT_TRUE(dialog);
    dialog->resize(420, 200);
    render(dialog, QStringLiteral("song-detail-metadata-dialog"));
    // Closes the dialog as cancelled, so the edit is not accepted.
    dialog->reject();
}

TEST_F(SongDetailGallery, CompletionStates)
{
    completion(kBusyRecord);
    render(ui.window(), QStringLiteral("song-detail-completion-hold"));
    // The opposite of the busy record: everything is present, nothing is needed and nobody owes
    // anything.
    completion(R"({"tier":"full","stems":{"state":"fresh","capability_ok":true},"features":true,
        "transcript":{"status":"complete","source":"canonical"},"vocal_lines":{"source":"local"},
        "steering":{"source":"local"},"needs":[],"owed_by":"none","not_before":{}})");
    render(ui.window(), QStringLiteral("song-detail-completion-checklist"));
    // Valid JSON, but with an error text instead of the record's fields, so the section has to
    // show that the record could not be read.
    completion(R"({"error":"the host sent a completion record that is not an object"})");
    render(ui.window(), QStringLiteral("song-detail-completion-unreadable"));

    // Only the stems are missing and the cloud owes them, which is the state where the section
    // offers the cloud button. The record is used twice, once for an accepted and once for a
    // refused song.
    const char *owed = R"({"tier":"light","stems":{"state":"missing"},"features":true,
        "transcript":{"status":"complete","source":"none"},"vocal_lines":{"source":"none"},"steering":{"source":"none"},
        "needs":["stems"],"owed_by":"cloud","not_before":{}})";
    completion(owed);
    ui.click(ui.find(QStringLiteral("clip_completion_cloud_ask")));
    // The upload size is 46 MiB (46 * 1048576 = 48234496 bytes), and the lyrics are listed as not
    // measured, so the estimate has a known and an unknown part.
    reply(
        transport, "cloud_full_reanalysis",
        object(
            R"({"status":"success","clips":[{"clip_id":"harbour","eligible":true,"upload_bytes":48234496,"unmeasured":["lyrics"]}]})"));
    render(ui.window(), QStringLiteral("song-detail-completion-estimate"));
    // A new section is needed because the last one already shows its estimate. This time the reply
    // says the song is not eligible and gives a reason code.
    completion(owed);
    ui.click(ui.find(QStringLiteral("clip_completion_cloud_ask")));
    reply(
        transport, "cloud_full_reanalysis",
        object(
            R"({"status":"success","clips":[{"clip_id":"harbour","eligible":false,"status":"skipped","code":"audio_missing","upload_bytes":0,"unmeasured":[]}]})"));
    render(ui.window(), QStringLiteral("song-detail-completion-outcome"));
}

TEST_F(SongDetailGallery, PrepareAndPreviewAndKind)
{
    // The same button goes through three states in order: idle when built, preparing after the
    // click, ready after the event. A picture is taken at each step before moving on.
    showPart(new PrepareForMashupsButton(detailStores(), QStringLiteral("harbour"), false));
    render(ui.window(), QStringLiteral("song-detail-prepare-idle"));
    ui.click(ui.find(QStringLiteral("prepare_for_mashups")));
    render(ui.window(), QStringLiteral("song-detail-prepare-preparing"));
    // The event goes to the processing store and not to the button, which has to pick it up from
    // there. The clip_id must be the one the button was built with.
    processing.handleProgressEvent(object(R"({"clip_id":"harbour","stage":"completed"})"));
    render(ui.window(), QStringLiteral("song-detail-prepare-ready"));

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    auto *preview = new SongPreviewButton(detailStores(), QStringLiteral("harbour"), column);
    layout->addWidget(preview);
    // The row carries no clip_kind, so the section starts without a stored choice.
    layout->addWidget(
        new ClipKindSection(detailStores(), rowOf(R"({"clip_id":"harbour","has_metadata":true})"), {}, column));
    showPart(column);
    // The preview is clicked only once it is in a shown window, and its reply follows the click,
    // since a reply needs a request to answer.
    ui.click(preview->button());
    reply(transport, "preview_clip", object(R"({"status":"success","seconds":12})"));
    ui.click(ui.find(QStringLiteral("clip_kind_option_speech")));
    // The host refuses the new kind, so the picture shows a started preview next to a rejected
    // choice.
    reply(transport, "set_clip_kind", object(R"({"status":"error","code":"speech_too_long"})"));
    render(ui.window(), QStringLiteral("song-detail-preview-and-kind"));
}
