/*
 * Tests the music folders section against a fake link: showing the section sends a request, the
 * test answers it by hand, and the resulting texts and buttons are checked. dial() has to come
 * before showSection(), because the transport it returns is where requests are counted and answers
 * are given. The gallery test renders the section in several states at two widths. A separate test
 * at the end covers the label that shortens long paths.
 */
#include "client/gallery/gallery_support.h"
#include "client/mix_widgets/mix_widget_fixture.h"
#include "main/library_data_stores.h"
#include "state/library/music_folders_store.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/navigator.h"
#include "widgets/library/music_folders_section.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Optional values are left out of the object when they are not given. A notIn of 0 is still
// written, because the test is for presence and not for the value.
json::object folder(const char *path, int songs, std::optional<int> notIn = std::nullopt, const char *error = nullptr)
{
    json::object f{{"path", path}, {"songs", songs}};
    if (notIn)
        f["not_in_library"] = *notIn;
    if (error)
        f["error"] = error;
    return f;
}

class MusicFoldersSectionTest : public MixWidgetTest
{
protected:
    // A new AppStores is put together on each call, but the folder store in it comes from data. A
    // later call therefore reaches the same store as the section on screen.
    [[nodiscard]] AppStores stores()
    {
        AppStores s = t.stores();
        data.provideTo(s);
        return s;
    }

    /// Dials `address` and completes the handshake.
    FakeLinkTransport *dial(const QString &address)
    {
        // The address is dereferenced without a check, so callers must pass one that parses.
        link.connectVia(*parseHostAddress(address).address);
        FakeLinkTransport *made = net.latest();
        made->completeHandshake();
        WidgetHarness::flush();
        // Drops what the handshake sent, so that later counts start from nothing and cover only
        // the section's own requests.
        made->sent.clear();
        return made;
    }

    /// Shows the section as the home page of a navigator, with a fake add-a-folder page.
    void showSection(QSize size = QSize(900, 600))
    {
        // Takes the previous section down before a new one is built, which lets a test call this
        // several times.
        delete ui.window();
        navigator = new Navigator;
        navigator->setHandlesMouseBack(true);
        auto *section = new MusicFoldersSection(stores(), [this](std::function<void()> finish) {
            auto *page = new QPushButton(QStringLiteral("Done"));
            page->setObjectName(QStringLiteral("fake-onboarding"));
            QObject::connect(page, &QPushButton::clicked, page, [finish] { finish(); });
            ++pagesMade;
            return page;
        });
        navigator->push(section);
        ui.show(navigator, size);
    }

    // Counts the list requests sent on the current transport since it was dialled. Answers do not
    // lower the count.
    [[nodiscard]] std::size_t reads() const { return transport->sentFrames("get_music_folders").size(); }
    void answerList(json::array folders, std::optional<int> notAdded = std::nullopt)
    {
        json::object fields{{"status", "success"}, {"folders", std::move(folders)}};
        if (notAdded)
            fields["not_added"] = *notAdded;
        reply(transport, "get_music_folders", std::move(fields));
    }
    [[nodiscard]] QString textOf(const QString &key) const
    {
        // A missing label gives an empty string, so a failed lookup shows up as a text mismatch
        // and not as a crash.
        auto *label = ui.findAs<QLabel>(key);
        return label ? label->text() : QString();
    }
    // A control that does not exist counts as disabled.
    [[nodiscard]] bool enabled(const QString &key) const { return ui.find(key) && ui.find(key)->isEnabled(); }

    LibraryDataStores data = makeLibraryDataStores(t.hostScope(), t.mixStatus(), link);
    FakeLinkTransport *transport = nullptr;
    // Becomes null by itself when the navigator is destroyed, for example along with its window.
    QPointer<Navigator> navigator;
    int pagesMade = 0;
};

TEST_F(MusicFoldersSectionTest, NothingOnAnotherComputerOrForAGuest)
{
    struct Case
    {
        const char *name;
        const char *address;
        bool guest;
    };
    // The first case fails on the address alone and the second on the guest alone, since its
    // address is the local one used by the other tests.
    for (const Case &c : {Case{"another machine", "engine.lan", false}, Case{"a guest", "127.0.0.1:6789", true}}) {
        SCOPED_TRACE(c.name);
        transport = dial(QString::fromUtf8(c.address));
        t.setGuest(c.guest);
        showSection();
        EXPECT_FALSE(ui.shows(QStringLiteral("music-folders-title")));
        EXPECT_FALSE(ui.shows(QStringLiteral("music-folders-add")));
        // Hiding the widgets is not enough: the section must not ask for the folder list either.
        EXPECT_EQ(reads(), 0u);
    }
}

TEST_F(MusicFoldersSectionTest, TitleAndAddFolderFirstThenTheList)
{
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    showSection();
    ASSERT_EQ(reads(), 1u);
    EXPECT_TRUE(ui.shows(QStringLiteral("music-folders-title")));
    EXPECT_TRUE(ui.shows(QStringLiteral("music-folders-add")));
    // Until the answer arrives the list is unknown, not empty, so the text for an empty list must
    // not appear yet.
    EXPECT_FALSE(ui.shows(QStringLiteral("music-folders-none")));
    EXPECT_FALSE(enabled(QStringLiteral("music-folders-add"))) << "busy while the list is read";

    // The rows cover the wordings: 3 missing songs add a second part, 0 adds none and a single
    // song takes the singular. For the folder with an error, the message replaces both counts.
    answerList(json::array{folder("/m/a", 120, 3), folder("/m/b", 1, 0), folder("/m/gone", 7, 2, "not found")}, 5);
    EXPECT_EQ(textOf(QStringLiteral("music-folders-not-added")),
              "5 songs in your music folders aren't added yet.");
    EXPECT_EQ(textOf(QStringLiteral("music-folder-status:/m/a")), "120 songs · 3 not added yet");
    EXPECT_EQ(textOf(QStringLiteral("music-folder-status:/m/b")), "1 song");
    EXPECT_EQ(textOf(QStringLiteral("music-folder-status:/m/gone")),
              "Can't open this folder. If it's on a drive that's unplugged, plug it back in.");
    // A folder that cannot be opened cannot be scanned, but it must still be possible to take it
    // off the list.
    EXPECT_FALSE(enabled(QStringLiteral("music-folder-rescan:/m/gone")));
    EXPECT_TRUE(enabled(QStringLiteral("music-folder-remove:/m/gone")));
    EXPECT_TRUE(enabled(QStringLiteral("music-folders-add")));

}

TEST_F(MusicFoldersSectionTest, AnEmptyListAndAFailure)
{
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    showSection();
    answerList(json::array{});
    EXPECT_EQ(textOf(QStringLiteral("music-folders-none")), "No music folders yet. Add one to bring your songs in.");
    EXPECT_FALSE(ui.shows(QStringLiteral("music-folders-not-added")));

    // Not awaited, because the answer is given by the next statement and waiting here would come
    // before it.
    fireAndForget(stores().musicFolders->refresh());
    reply(transport, "get_music_folders", json::object{{"status", "error"}, {"code", "boom"}});
    EXPECT_EQ(textOf(QStringLiteral("music-folders-error")), *stores().musicFolders->failureMessage());
}

TEST_F(MusicFoldersSectionTest, ScanLinesAndBusyControls)
{
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    showSection();
    answerList(json::array{folder("/m/a", 2), folder("/m/b", 4), folder("/m/c", 1)});
    const struct
    {
        const char *path;
        json::object answer;
        const char *line;
    } cases[] = {
        {"/m/a", {{"status", "started"}}, "Scanning. New songs join your library as they're ready."},
        {"/m/b", {{"status", "already_running"}}, "A scan is already running. Try again when it finishes."},
        {"/m/c", {{"status", "error"}, {"code", "invalid_directory"}},
         "Couldn't find that folder. Check that it still exists, then try again."},
    };
    // The three folders are scanned one after another, each with a different answer, and the line
    // is looked up by path so that it has to appear under the right folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ui.click(ui.find(QStringLiteral("music-folder-rescan:") + c.path));
        const auto sent = transport->sentFrames("scan_and_match_library");
        ASSERT_FALSE(sent.empty());
        // The sent frames pile up over the passes, so the last one is the request made by this
        // click.
        EXPECT_EQ(jsonString(sent.back(), "directory"), c.path);
        reply(transport, "scan_and_match_library", c.answer);
        EXPECT_EQ(textOf(QStringLiteral("music-folder-scan:") + c.path), c.line);
    }

    // A request in flight disables "Add folder" and every "Remove", not "Scan again".
    ui.click(ui.find(QStringLiteral("music-folder-remove:/m/a")));
    EXPECT_FALSE(enabled(QStringLiteral("music-folders-add")));
    EXPECT_FALSE(enabled(QStringLiteral("music-folder-remove:/m/b")));
    EXPECT_TRUE(enabled(QStringLiteral("music-folder-rescan:/m/b")));
    EXPECT_EQ(jsonString(transport->sentFrames("remove_music_folder").back(), "folder"), "/m/a");
    // The answer to a removal carries the remaining folders, so the removed row goes without a
    // separate list request.
    reply(transport, "remove_music_folder", json::object{{"status", "success"}, {"folders", json::array{folder("/m/b", 4)}}});
    EXPECT_FALSE(ui.shows(QStringLiteral("music-folder:/m/a")));
    EXPECT_TRUE(enabled(QStringLiteral("music-folders-add")));
}

TEST_F(MusicFoldersSectionTest, ClosingTheAddFolderPageReadsTheListAgain)
{
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    showSection();
    answerList(json::array{});
    // Leaving by the back action must lead to the same new read as finishing, because a folder may
    // have been added either way.
    for (const bool byBack : {false, true}) {
        SCOPED_TRACE(byBack ? "back" : "finish");
        const std::size_t before = reads();
        ui.click(ui.find(QStringLiteral("music-folders-add")));
        ASSERT_EQ(navigator->count(), 2);
        EXPECT_EQ(navigator->topPage()->objectName(), "fake-onboarding");
        if (byBack)
            ui.back();
        else
            ui.click(navigator->topPage());
        WidgetHarness::flush();
        EXPECT_EQ(navigator->count(), 1);
        // Compared with the count from the start of this pass, so exactly one read is allowed for
        // each closing.
        ASSERT_EQ(reads(), before + 1);
        // The read has to be answered before the next pass, since the add button is disabled while
        // a list request is open.
        answerList(json::array{folder("/m/new", 3)});
    }
    EXPECT_EQ(pagesMade, 2);
}

TEST_F(MusicFoldersSectionTest, AReconnectReadsAgainOnlyAMissingOrFailedList)
{
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    showSection();
    ASSERT_EQ(reads(), 1u);
    reply(transport, "get_music_folders", json::object{{"status", "error"}, {"code", "boom"}});

    // The link status drops and comes back; the link itself stays up to carry the read.
    const auto reconnect = [this] {
        t.mixStore().setWsStatus(LinkStatus::Disconnected);
        // Flushed between the two changes so that the drop is handled on its own, before the
        // status returns to connected.
        WidgetHarness::flush();
        t.mixStore().setWsStatus(LinkStatus::Connected);
        WidgetHarness::flush();
    };
    reconnect();
    ASSERT_EQ(reads(), 2u) << "a failed list is read again";
    // This answer turns the failed list into a loaded one, which is the difference the second
    // reconnect is checked for.
    answerList(json::array{folder("/m/a", 1)});

    reconnect();
    EXPECT_EQ(reads(), 2u) << "a loaded list is not";
}

TEST_F(MusicFoldersSectionTest, Gallery)
{
    AppThemeScope theme;
    transport = dial(QStringLiteral("127.0.0.1:6789"));
    // Each state pairs a picture name with the steps that lead to it. The steps run after the
    // section is shown, when its list request is waiting for an answer.
    const struct
    {
        const char *name;
        std::function<void()> arrange;
    } states[] = {
        {"music-folders-loaded",
         [this] {
             answerList(json::array{folder("/home/ann/Music", 120, 3), folder("/home/ann/Music/Live Sets", 1, 0),
                                    folder("/media/ann/Backup drive with a rather long name/Collected/Albums/2019", 64)},
                        3);
             ui.click(ui.find(QStringLiteral("music-folder-rescan:/home/ann/Music")));
             reply(transport, "scan_and_match_library", {{"status", "started"}});
         }},
        {"music-folders-folder-error",
         [this] {
             answerList(json::array{folder("/home/ann/Music", 120), folder("/media/usb/Songs", 40, 0, "not found")});
             ui.click(ui.find(QStringLiteral("music-folder-rescan:/home/ann/Music")));
             reply(transport, "scan_and_match_library", {{"status", "error"}, {"code", "scan_interrupted"}});
         }},
        {"music-folders-empty", [this] { answerList(json::array{}); }},
        {"music-folders-request-failed",
         [this] { reply(transport, "get_music_folders", json::object{{"status", "error"}, {"code", "boom"}}); }},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.name);
        for (const auto &[suffix, size] : {std::pair{"wide", QSize(900, 480)}, std::pair{"narrow", QSize(380, 640)}}) {
            // New stores for each picture, so that nothing loaded or scanned for the previous one
            // remains. It also makes the section ask for the list again, which the steps rely on.
            data = makeLibraryDataStores(t.hostScope(), t.mixStatus(), link);
            showSection(size);
            state.arrange();
            // The size is added to the name, as in "music-folders-empty-narrow", so four states at
            // two sizes give eight different names.
            render(ui.window(), QString::fromUtf8(state.name) + QLatin1Char('-') + suffix);
        }
    }
}

} // namespace

namespace {

TEST(ElidedLabelLines, ALongPathBreaksAnywhereAndCutsItsSecondLine)
{
    WidgetHarness ui;
    const QString path = QStringLiteral("/media/ann/Backup-drive-with-a-rather-long-name/Collected/Albums/2019/Live");
    auto *label = new ElidedLabel(path);
    label->setMaximumLines(2);
    ui.show(label, QSize(160, 80));
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    // The path has no spaces, so the break has to fall inside it, and the first line must still be
    // an unchanged beginning of the path.
    EXPECT_TRUE(path.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    // The height has to match the two lines in use, or the layout would clip the second one or
    // leave a gap.
    EXPECT_EQ(label->heightForWidth(160), 2 * label->fontMetrics().lineSpacing());

    // Widening brings the full path back, so the label must keep the original text and not shorten
    // what it last displayed. The height falls to one line although two are allowed.
    ui.resize(QSize(2000, 80));
    EXPECT_EQ(label->text(), path) << "room for the whole path";
    EXPECT_EQ(label->heightForWidth(2000), label->fontMetrics().lineSpacing());
}

} // namespace
