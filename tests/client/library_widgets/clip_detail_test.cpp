/*
 * Drives the clip detail views as a user would, finding widgets by object name and comparing their
 * text and the requests they send. A song already held in the library is drawn from there; a row
 * outside it shows its own values and asks the host for its identity. Each reply is fed in by
 * hand, so a test decides when an answer arrives, whether it refuses, and what is on screen before
 * it. For held songs the tests fill the library and set the selected id before presenting the row.
 * Edits to held songs appear before the reply and are rolled back on refusal or silence.
 */
#include "clip_detail_fixture.h"
#include "widgets/library/clip_curation_editors.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

// The odd values are deliberate inputs: the version is padded so trimming shows, the tag x appears
// twice so adding and removing can be told apart, and rating 3 makes the third star the one that
// clears.
const char *const kAlpha = R"({"clip_id":"a","title":"Alpha","version":" Live ","artists":["Ann"],
    "scalars":{"danceability":0.571,"arousal":0.4,"genre_top1":"house"},"is_mix_ready":true,
    "curation":{"rating":3,"tags":["x","y","x"]}})";

// Adds the steps these tests share; the harness, library and transport they work on come from the
// base fixture.
class ClipDetailDrawerTest : public ClipDetailTest
{
protected:
    /// Opens the metadata dialog, fills it and saves.
    void editTo(const QString &title, const QString &artists)
    {
        // The edit button must already be on screen, so a song has to be presented first, and not
        // to a guest. The fields are looked up after this click because they belong to the dialog
        // it opens.
        ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_button")));
        auto *titleField = ui.findAs<QLineEdit>(QStringLiteral("library_curation_metadata_edit_title_field"));
        auto *artistsField = ui.findAs<QLineEdit>(QStringLiteral("library_curation_metadata_edit_artists_field"));
        // A fatal assertion returns only from this helper; the calling test carries on, and its
        // later checks then run without an edit having been sent.
        ASSERT_TRUE(titleField && artistsField);
        titleField->setText(title);
        artistsField->setText(artists);
        ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_save")));
    }

    /// The drawer shows the row, settled.
    static void present(ClipDetailDrawer *drawer, const char *row)
    {
        // This leaves the library selection alone; a caller that wants the held song sets the
        // selected id first.
        drawer->showRow(rowOf(row), nullptr);
        WidgetHarness::flush();
    }

    [[nodiscard]] QString shownTitle() const { return textOf(QStringLiteral("library_curation_clip_detail_title")); }
};

} // namespace

TEST_F(ClipDetailDrawerTest, TheDrawerShowsNothingALibrarySongOrAQueryRow)
{
    ClipDetailDrawer *drawer = showDrawer();
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_empty")));

    holdInLibrary({kAlpha});
    library.setSelectedClipId(QStringLiteral("a"));
    // The row carries only an id and a title, so the version and percentages checked below can
    // only come from the held song.
    present(drawer, R"({"clip_id":"a","title":"Alpha"})");
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_clip_detail_empty")));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_populated")));
    EXPECT_EQ(shownTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_Version")), QStringLiteral("Live"));
    // 0.571 is shown as a whole percentage, 57%; the arousal of 0.4 appears under the label Energy
    // as 40%.
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_Danceability")), QStringLiteral("57%"));
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_Energy")), QStringLiteral("40%"));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_metadata_edit_button")));
    EXPECT_TRUE(queries().empty()) << "a library song needs no identity query";

    // Nothing in the library has the id b, so the drawer falls back to the row's own values and
    // must fetch the identity.
    library.setSelectedClipId(QStringLiteral("b"));
    present(drawer, R"({"clip_id":"b","title":"Bee","bpm":127.6,"duration_seconds":125.4})");
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_query_row")));
    // The tempo is rounded, 127.6 to 128, while 125.4 seconds become two minutes and five seconds.
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_BPM")), QStringLiteral("128"));
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_Duration")), QStringLiteral("2:05"));
    ASSERT_EQ(queries().size(), 1u);
    const json::object asked = queries().back().at("query").as_object();
    // These checks compare encoded text, so a change in the order of the keys fails them as well
    // as a change in value.
    EXPECT_EQ(encodeJson(asked.at("scope")), R"({"kind":"clip_ids","clip_ids":["b"]})");
    EXPECT_EQ(encodeJson(asked.at("fields")), R"(["identity"])");
    EXPECT_EQ(encodeJson(asked.at("page")), R"({"offset":0,"limit":1})");
    EXPECT_EQ(asked.at("query_version").to_number<int>(), 1);
    EXPECT_TRUE(queries().back().at("accept_chunked").as_bool());
}

TEST_F(ClipDetailDrawerTest, TheIdentityAnswerReplacesTheRowsNamesAndALateOneIsDropped)
{
    ClipDetailDrawer *drawer = showDrawer();
    present(drawer, R"({"clip_id":"b","title":"Bee"})");
    answer(
        object(R"({"status":"ok","rows":[{"clip_id":"b","title":"Bee Edited","version":"Remix","artists":["Nia"]}]})"));
    EXPECT_EQ(shownTitle(), QStringLiteral("Bee Edited"));
    EXPECT_EQ(textOf(QStringLiteral("library_curation_clip_detail_artist")), QStringLiteral("Nia"));
    EXPECT_EQ(textOf(QStringLiteral("clip_detail_value_Version")), QStringLiteral("Remix"));

    present(drawer, R"({"clip_id":"b","title":"Bee"})");
    // The request is kept so it can be answered after a newer one has gone out, which is how the
    // late reply is staged.
    const json::object forB = queries().back();
    present(drawer, R"({"clip_id":"c","title":"Cee"})");
    const json::object forC = queries().back();
    // The drawer has moved on to c, so an answer about b must not touch its title. The answer to c
    // is then still accepted, which shows that dropping one reply does not end the wait for the
    // other.
    replyTo(forB, object(R"({"status":"ok","rows":[{"clip_id":"b","title":"Too late"}]})"));
    EXPECT_EQ(shownTitle(), QStringLiteral("Cee"));
    replyTo(forC, object(R"({"status":"ok","rows":[{"clip_id":"c","title":"Cee Edited"}]})"));
    EXPECT_EQ(shownTitle(), QStringLiteral("Cee Edited"));
    // A refusal only logs; the row's names stay.
    present(drawer, R"({"clip_id":"d","title":"Dee"})");
    answer(object(R"({"status":"error","code":"busy"})"));
    EXPECT_EQ(shownTitle(), QStringLiteral("Dee"));
    // The log line names the clip and the reply's status, not its code "busy".
    EXPECT_TRUE(logged("clip-detail", "identity fetch for d answered \"error\""));
}

TEST_F(ClipDetailDrawerTest, TheSheetAsksForTheCompletionOfARowWithoutOne)
{
    auto *context = new QWidget;
    showInWindow(context, QSize(700, 1000));
    openClipDetailSheet(context, rowOf(R"({"clip_id":"b","title":"Bee"})"), detailStores());
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_body")));
    // The sheet may send more than one query, so the loop picks the one whose fields include the
    // completion; the last match wins. An empty object means none was sent, and the assertion
    // stops the test before its members are read.
    json::object completionFrame;
    for (const json::object &frame : queries())
        if (encodeJson(frame.at("query").at("fields")) == R"(["identity","completion"])")
            completionFrame = frame;
    ASSERT_FALSE(completionFrame.empty());
    EXPECT_EQ(encodeJson(completionFrame.at("query").at("scope")), R"({"kind":"clip_ids","clip_ids":["b"]})");
    EXPECT_EQ(encodeJson(completionFrame.at("query").at("page")), R"({"offset":0,"limit":1})");
    EXPECT_FALSE(ui.shows(QStringLiteral("clip_completion_section")));
    // The section is absent until the reply arrives. Even an error brings it up, here with the
    // unsupported notice instead of a result.
    replyTo(completionFrame, object(R"({"status":"error","code":"unknown_band"})"));
    EXPECT_TRUE(ui.shows(QStringLiteral("clip_completion_section")));
    EXPECT_TRUE(ui.shows(QStringLiteral("clip_completion_unsupported")));
}

TEST_F(ClipDetailDrawerTest, AGuestSeesNoEditButtonAndReadOnlyCuration)
{
    // The role is set before the drawer is built, so the first drawing is already the read-only
    // one.
    t.setGuest(true);
    holdInLibrary({R"({"clip_id":"a","title":"Alpha","scalars":{},"curation":{"rating":2}})"});
    library.setSelectedClipId(QStringLiteral("a"));
    ClipDetailDrawer *drawer = showDrawer();
    present(drawer, R"({"clip_id":"a"})");
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_metadata_edit_button")));
    // The typed lookup finds no button, yet the next check finds something shown under the same
    // name: a guest sees the stars as a display that cannot be clicked.
    EXPECT_EQ(ui.findAs<QToolButton>(QStringLiteral("library_curation_rating_star_1")), nullptr);
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_rating_star_1")));
    EXPECT_FALSE(ui.shows(QStringLiteral("library_curation_tag_add_field")));
    EXPECT_TRUE(ui.find(QStringLiteral("library_curation_clip_detail_tags"))->findChild<QLabel *>()->text()
                == QStringLiteral("No tags"));
    // The row is not presented again, so the open drawer has to react to the change of role by
    // itself.
    t.setGuest(false);
    WidgetHarness::flush();
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_metadata_edit_button"))) << "the host edits again";
}

TEST_F(ClipDetailDrawerTest, ALibrarySongEditIsSavedOrUndoneWithItsCause)
{
    holdInLibrary({kAlpha});
    library.setSelectedClipId(QStringLiteral("a"));
    ClipDetailDrawer *drawer = showDrawer();
    present(drawer, R"({"clip_id":"a"})");

    // The title is trimmed. The artists split at commas into A, B, an empty part, a and A; the
    // empty part and the repeated A are dropped, while a stays because the comparison respects
    // case.
    editTo(QStringLiteral(" New "), QStringLiteral("A, B,, a, A"));
    ASSERT_EQ(sent("set_clip_metadata_edit").size(), 1u);
    EXPECT_EQ(encodeJson(sent("set_clip_metadata_edit").back().at("metadata_edits")),
              R"({"title":"New","artists":["A","B","a"]})");
    EXPECT_EQ(shownTitle(), QStringLiteral("New")) << "shown at once";
    reply(transport, "set_clip_metadata_edit", kDetailRefused);
    EXPECT_EQ(shownTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_metadata_edit_failed_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't save those song details. The change was undone."));

    editTo(QStringLiteral("New"), QString());
    // Silence also undoes the edit, but the message differs from a refusal: the host may have
    // saved it, so the user is told to check first.
    advanceAlive(std::chrono::seconds(11)); // no answer within the request's time
    EXPECT_EQ(shownTitle(), QStringLiteral("Alpha"));
    EXPECT_EQ(barText(), QStringLiteral("No reply from the host. Check whether it worked before you try again."));

    editTo(QStringLiteral("New"), QString());
    reply(transport, "set_clip_metadata_edit", kDetailSuccess);
    EXPECT_EQ(shownTitle(), QStringLiteral("New"));
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_metadata_edit_saved_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Song details saved."));
}

TEST_F(ClipDetailDrawerTest, AQueryRowEditSavesRefreshesAndAsksTheIdentityAgain)
{
    // The list gets a query of its own so that a refresh after saving can be seen. Its first page
    // and the drawer's identity request are both answered before the edit, leaving no earlier
    // request to confuse with the new ones.
    query.setQuery(ClipQuery({QStringLiteral("identity")}, QueryScope::catalog()));
    WidgetHarness::flush();
    answer(pageOf(0, 1, 1));
    ClipDetailDrawer *drawer = showDrawer();
    present(drawer, R"({"clip_id":"b","title":"Bee","artists":["Ann","Bo"]})");
    answer(object(R"({"status":"ok","rows":[{"clip_id":"b","title":"Bee","artists":["Ann","Bo"]}]})"));

    ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_button")));
    // The dialog joins the artists with a comma and a space, a form that its own splitting on save
    // can read back.
    EXPECT_EQ(ui.findAs<QLineEdit>(QStringLiteral("library_curation_metadata_edit_artists_field"))->text(),
              QStringLiteral("Ann, Bo"));
    ui.findAs<QLineEdit>(QStringLiteral("library_curation_metadata_edit_title_field"))
        ->setText(QStringLiteral("Bee Two"));
    ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_save")));
    EXPECT_EQ(sent("set_clip_metadata_edit").back().at("clip_id").as_string(), "b");
    // Counted before the reply, because the reply is what sets off the new queries.
    const size_t queriesBefore = queries().size();
    reply(transport, "set_clip_metadata_edit", kDetailSuccess);
    EXPECT_EQ(barText(), QStringLiteral("Song details saved."));
    EXPECT_EQ(shownTitle(), QStringLiteral("Bee Two"));
    // Exactly one query may be out at this point. The identity request follows only once the
    // list's page has been answered, which the second count confirms.
    ASSERT_EQ(queries().size(), queriesBefore + 1);
    EXPECT_EQ(encodeJson(queries().back().at("query").at("scope")), R"({"kind":"catalog"})") << "the list first";
    answer(pageOf(0, 1, 1));
    ASSERT_EQ(queries().size(), queriesBefore + 2);
    EXPECT_EQ(encodeJson(queries().back().at("query").at("fields")), R"(["identity"])") << "then the identity";
    advanceAlive(std::chrono::seconds(2));
    EXPECT_EQ(barText(), QString()) << "the saved bar lasts 2 s";

    // Saving without changing anything still sends a request, which the refusal below answers.
    ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_button")));
    ui.click(ui.find(QStringLiteral("library_curation_metadata_edit_save")));
    reply(transport, "set_clip_metadata_edit", kDetailRefused);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_metadata_edit_failed_snackbar"));
    // For a row outside the library the message does not claim that a change was undone, unlike
    // the one for a held song.
    EXPECT_EQ(barText(), QStringLiteral("Couldn't save the song details."));
    EXPECT_TRUE(ui.shows(QStringLiteral("failure_snackbar_details")));
}

TEST_F(ClipDetailDrawerTest, StarsSendTheirNumberOrNullForTheCurrentRating)
{
    holdInLibrary({kAlpha});
    library.setSelectedClipId(QStringLiteral("a"));
    present(showDrawer(), R"({"clip_id":"a"})");
    // Looks the star up on each call, so no pointer is kept across a reply that may redraw the
    // stars.
    auto star = [this](int n) {
        return ui.findAs<QToolButton>(QStringLiteral("library_curation_rating_star_") + QString::number(n));
    };
    // The song is rated 3, so clicking that star clears the rating and sends null instead of 3.
    EXPECT_EQ(star(3)->toolTip(), QStringLiteral("Clear rating"));
    EXPECT_EQ(star(5)->toolTip(), QStringLiteral("Rate 5"));
    ui.click(star(3));
    EXPECT_TRUE(sent("set_clip_rating").back().at("rating").is_null());
    reply(transport, "set_clip_rating", kDetailSuccess);
    // With the rating cleared, no star offers to clear it any more.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(star(n)->toolTip(), QStringLiteral("Rate ") + QString::number(n));
    ui.click(star(4));
    EXPECT_EQ(sent("set_clip_rating").back().at("rating").to_number<int>(), 4);
    reply(transport, "set_clip_rating", kDetailRefused);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_rating_failed_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't save that rating. The change was undone."));
    // The rating before this click was none, so the fourth star offers to rate again; had the 4
    // remained, it would read "Clear rating".
    EXPECT_EQ(star(4)->toolTip(), QStringLiteral("Rate 4")) << "the refused rating went back";
}

TEST_F(ClipDetailDrawerTest, TagsAreWrittenOnceAndTheFieldKeepsTheFocus)
{
    holdInLibrary({kAlpha});
    library.setSelectedClipId(QStringLiteral("a"));
    present(showDrawer(), R"({"clip_id":"a"})");
    // This pointer is used until after the submits, so the checks also rely on the field outliving
    // the redrawing of the tags.
    auto *field = ui.findAs<QLineEdit>(QStringLiteral("library_curation_tag_add_field"));
    ASSERT_TRUE(field);
    auto submit = [&](const QString &text) {
        field->setFocus();
        field->setText(text);
        ui.key(field, Qt::Key_Return);
    };
    submit(QStringLiteral("y"));
    EXPECT_TRUE(sent("set_clip_tags").empty()) << "already a tag";
    EXPECT_TRUE(field->text().isEmpty());
    // The second z is entered before the first write is answered, so it must be compared with the
    // tags as already changed on screen, not with what the host has confirmed.
    submit(QStringLiteral(" z "));
    submit(QStringLiteral("z"));
    ASSERT_EQ(sent("set_clip_tags").size(), 1u) << "typed twice, written once";
    // Adding appends to the list as it stands, so the x already held twice is sent twice.
    EXPECT_EQ(encodeJson(sent("set_clip_tags").back().at("tags")), R"(["x","y","x","z"])");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->hasFocus());
    reply(transport, "set_clip_tags", kDetailSuccess);

    // Removal goes by value: x, y, x, z becomes y, z. The refusal then brings x back.
    ui.click(ui.find(QStringLiteral("library_curation_tag_remove_x")));
    ASSERT_EQ(sent("set_clip_tags").size(), 2u);
    EXPECT_EQ(encodeJson(sent("set_clip_tags").back().at("tags")), R"(["y","z"])") << "both x in one write";
    reply(transport, "set_clip_tags", kDetailRefused);
    EXPECT_EQ(barKey(), QStringLiteral("library_curation_tags_failed_snackbar"));
    EXPECT_EQ(barText(), QStringLiteral("Couldn't save those tags. The change was undone."));
    EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_tag_remove_x")));
}

TEST_F(ClipDetailDrawerTest, TheLibraryPageShowsTheDetailInItsDrawerOrASheet)
{
    holdInLibrary({R"({"clip_id":"clip-1","title":"Held Song","scalars":{}})"});
    // One width on each side of 1600, where the page switches between the drawer and the sheet.
    for (const int width : {1700, 1280}) {
        SCOPED_TRACE(width);
        LibraryPageStores stores = pageStores();
        stores.library = &library;
        stores.detail = std::make_shared<LibraryClipDetailPresenter>(detailStores());
        auto *page = new LibraryCurationPage(stores);
        showInWindow(page, QSize(width, 900));
        WidgetHarness::flush();
        answer(pageOf(0, 3, 3));
        BrowseListView *list = page->librarySurface()->listView();
        // A sheet covers the list: the narrow page taps once.
        const std::vector<const char *> taps = width >= 1600 ? std::vector{"clip-2", "clip-1"} : std::vector{"clip-1"};
        // The wide page goes through clip-2 first, so its drawer has to change from another row to
        // the held song.
        for (const char *id : taps) {
            const QString clip = QLatin1String(id);
            const auto row = list->revealPart(clip, QStringLiteral("library_curation_library_clip_row_") + clip);
            ASSERT_TRUE(row);
            // The click goes to the list's viewport at the row's rectangle, since the row is
            // reached by position and not as a widget.
            ui.click(list->viewport(), row->rect.center());
        }
        EXPECT_EQ(ui.shows(QStringLiteral("library_curation_clip_detail_sheet")), width < 1600);
        if (width < 1600) {
            EXPECT_FALSE(ui.find(QStringLiteral("library_curation_clip_detail_drawer"))
                             ->findChild<QWidget *>(QStringLiteral("library_curation_clip_detail_populated")))
                << "the hidden drawer builds nothing";
        }
        // The search is limited to the view in use, because the drawer exists on the narrow page
        // too, though hidden and unfilled.
        QWidget *shown = width < 1600 ? ui.find(QStringLiteral("library_curation_clip_detail_body"))
                                      : ui.find(QStringLiteral("library_curation_clip_detail_drawer"));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(ui.shows(QStringLiteral("library_curation_clip_detail_populated"), shown))
            << "the held song, in full";
        EXPECT_EQ(ui.findAs<QLabel>(QStringLiteral("library_curation_clip_detail_title"), shown)->text(),
                  QStringLiteral("Held Song"));
    }
}

TEST_F(ClipDetailDrawerTest, StartHereGetsTheSongsIdentityLabelAndMixReadiness)
{
    std::vector<StartMixSong> asked;
    ClipDetailStores stores = detailStores();
    // The hook is set before the drawer is built from these stores. It records into a local vector
    // by reference, so that vector must outlive any call the drawer makes.
    stores.startMixButton = [&](const StartMixSong &song, QWidget *parent) -> QWidget * {
        asked.push_back(song);
        return new QWidget(parent);
    };
    auto *drawer = new ClipDetailDrawer(stores);
    showInWindow(drawer, QSize(420, 1000));
    holdInLibrary({kAlpha});
    library.setSelectedClipId(QStringLiteral("a"));
    present(drawer, R"({"clip_id":"a"})");
    library.setSelectedClipId(QStringLiteral("q"));
    present(drawer, R"({"clip_id":"q","title":"Quay","version":"Dub","artists":["Ode"],"is_mix_ready":false})");
    // One button is requested for each song presented, in that order.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].clipId, QStringLiteral("a"));
    // The label is built as artist, title, then version in brackets. The presented row held only
    // an id, so these parts come from the library, with the version trimmed; the second label
    // comes from its row alone.
    EXPECT_EQ(asked[0].label, QStringLiteral("Ann - Alpha (Live)"));
    EXPECT_EQ(asked[0].mixReady, true);
    EXPECT_EQ(asked[1].label, QStringLiteral("Ode - Quay (Dub)"));
    EXPECT_EQ(asked[1].mixReady, false);
}
