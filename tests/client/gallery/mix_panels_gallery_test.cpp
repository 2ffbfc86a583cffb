// The screen gallery of the alternatives panel, the song panel header, the mix launcher's sheets and
// buttons and the new mix button, at the wide and the narrow size.

#include "client/mix_widgets/mix_widget_fixture.h"
#include "gallery_support.h"
#include "kit/fatal_handler.h"
#include "state/mix/new_mix_attention.h"
#include "support/widgets/roll_fakes.h"
#include "widgets/alternatives_panel/alternatives_panel.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/mix_launcher/new_mix_button.h"
#include "widgets/song_panel/song_panel_header.h"
#include "widgets/style/palette.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Pictures the alternatives panel, the song panel header, the launcher's sheets and the mix
// buttons at two window widths. The fixture loads a small mix into the store, and header scenes
// look their clips up in it. Scenes are lambdas that renderBoth runs once per size: they show a
// window, add the widget or sheet, and return with it still open. The focus scene also checks
// behaviour, asserting that Tab reaches a choice and that the ring surrounds it.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

// Drops the sheet's answer, so sheets with different result types all become a plain task that
// fireAndForget can take. The sheet's task is moved into this coroutine's frame and lives there
// while the sheet waits for a choice.
template<class T>
QCoro::Task<> leaveOpen(QCoro::Task<T> sheet)
{
    co_await std::move(sheet);
}

class MixPanelsGallery : public MixWidgetTest
{
protected:
    MixPanelsGallery()
    {
        // Two clips are known: "a", a song that the segment plays, and "s", a speech found only in
        // the directory. The header scenes depend on both, and on "zz-unknown" being absent.
        // EXPECT is used because ASSERT returns from its function, which a constructor doesn't
        // allow.
        EXPECT_TRUE(t.mixStore().updateMixContent(object(R"({"segments":[
            {"compseg_index":0,"start_downbeat":0,"downbeats":8,"is_transition":false,"main_vocal_lines":[],
             "section_vocal_lines":[],"line_vocal_lines":[],"instrumental_clip_id":"a","bpm":124}],
            "clip_directory":{"a":{"title":"Harbour Lights","version":"Extended","artists":["Mara Quell","Ode"],
                                   "bpm":123.9,"key":"F minor","camelot":"4A"},
                              "s":{"title":"Moon Landing Address","clip_kind":"speech","artists":["Mission Control"],
                                   "speech_source":"Archive tape","speech_date":"20 July 1969"}}})")));
    }

    // A bare widget with no layout and no parent; the caller adds a column where it needs one and
    // puts the page in a window.
    QWidget *page()
    {
        auto *page = new QWidget;
        return page;
    }

    // The order is arrange, flush, picture. The window isn't deleted between sizes, so `arrange`
    // must show a new one on every call.
    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            WidgetHarness::flush();
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    // One row per state: next best, plain with an overlong label, rejected, and disabled with a
    // reason.
    std::vector<AlternativeItem> items() const
    {
        std::vector<AlternativeItem> out;
        const char *labels[] = {"Harbour Lights #3",
                                "Glass (Extended Dance Version, Remastered Twenty Twenty-Four) by The Very Long Band Name #1",
                                "Tidewater #0", "Northern Line #2"};
        for (int i = 0; i < 4; ++i) {
            AlternativeItem item;
            item.rank = i;
            item.title = i == 0 ? QStringLiteral("Next best, same song") : QStringLiteral("Alternative");
            item.label = QString::fromUtf8(labels[i]);
            // Scores fall evenly with rank: 0.92, 0.81, 0.70 and 0.59.
            item.score = 0.92 - 0.11 * i;
            item.nextBestSameSong = i == 0;
            // The handlers are set but do nothing: the row has an action to offer, and using it
            // would leave the list as it is.
            item.reject = [] {};
            // Replaces the title given above and adds a restore handler, which only this row has.
            if (i == 2) {
                item.title = QStringLiteral("Rejected");
                item.rejected = true;
                item.restore = [] {};
            }
            if (i == 3) {
                item.disabled = true;
                item.disabledReason = QStringLiteral("Too far from this song's tempo to play.");
            }
            out.push_back(item);
        }
        return out;
    }

    // The owner goes into its window first and the panel is then created as its child. Qt doesn't
    // show a child added to a parent that is already visible, hence the explicit show().
    void showPanel(QSize size, AlternativesPanelInputs in)
    {
        QWidget *owner = page();
        showInWindow(owner, size);
        auto *panel = new AlternativesPanel(std::move(in), nullptr, &pictures, owner);
        panel->show();
    }

    // Leaves items, loading and error untouched, so a scene sets just the one it is about. The
    // header is built from clip "a" and uses the same segment index, 4, as the target.
    AlternativesPanelInputs inputs(bool withHeader)
    {
        AlternativesPanelInputs in;
        in.target.compsegIndex = 4;
        in.target.label = QStringLiteral("Harbour Lights");
        if (withHeader)
            in.header = songPanelHeaderForClip(&t.mixStore(), QStringLiteral("a"), 4, QStringLiteral("Section vocals"));
        return in;
    }

    FakePictures pictures;
    NewMixAttention attention;
};

TEST_F(MixPanelsGallery, SongPanelHeaders)
{
    // Makes an arrange function for one clip and role. Both are captured by value, because the
    // inner lambda runs later, inside renderBoth, when the parameters of this call are gone.
    const auto header = [this](const QString &clip, const QString &role) {
        return [this, clip, role](QSize size) {
            QWidget *p = page();
            auto *column = new QVBoxLayout(p);
            column->setContentsMargins(16, 16, 16, 16);
            auto *close = new QLabel(QStringLiteral("✕"));
            close->setStyleSheet(QStringLiteral("color: white;"));
            column->addWidget(new SongPanelHeader(songPanelHeaderForClip(&t.mixStore(), clip, 2, role),
                                                  SongPanelArtSource{nullptr, &pictures}, close, p));
            column->addStretch(1);
            // Only the width follows the requested size; the height is fixed, giving 1280 by 200
            // and 420 by 200.
            showInWindow(p, QSize(size.width(), 200));
        };
    };
    renderBoth(QStringLiteral("song-panel-header-song"), header(QStringLiteral("a"), QStringLiteral("Main song")));
    renderBoth(QStringLiteral("song-panel-header-speech"), header(QStringLiteral("s"), QStringLiteral("Section vocals")));
    // This id isn't in the clip directory, so the header has to be built without any details of
    // the clip.
    renderBoth(QStringLiteral("song-panel-header-missing"),
               header(QStringLiteral("zz-unknown"), QStringLiteral("Vocals")));
}

TEST_F(MixPanelsGallery, AlternativesPanelStates)
{
    renderBoth(QStringLiteral("alternatives-panel-items"), [this](QSize size) {
        AlternativesPanelInputs in = inputs(true);
        in.items = items();
        showPanel(size, std::move(in));
    });
    renderBoth(QStringLiteral("alternatives-panel-loading"), [this](QSize size) {
        AlternativesPanelInputs in = inputs(false);
        in.loading = true;
        showPanel(size, std::move(in));
    });
    renderBoth(QStringLiteral("alternatives-panel-error"), [this](QSize size) {
        AlternativesPanelInputs in = inputs(false);
        in.errorText = QStringLiteral("Couldn't load alternatives. Try again.");
        showPanel(size, std::move(in));
    });
    // The inputs go in as they come, with a header but no items, loading flag or error.
    renderBoth(QStringLiteral("alternatives-panel-empty"), [this](QSize size) { showPanel(size, inputs(true)); });
}

TEST_F(MixPanelsGallery, LauncherSheets)
{
    renderBoth(QStringLiteral("mix-thin-vocals-sheet"), [this](QSize size) {
        QWidget *p = page();
        showInWindow(p, size);
        // Awaiting the sheet here would hold the scene until somebody chose; letting it run on its
        // own returns with the sheet open for the picture.
        fireAndForget(leaveOpen(showThinVocalsSheet(p, QStringLiteral("Road Trip"))));
    });
    renderBoth(QStringLiteral("mix-now-or-blend-sheet-named"), [this](QSize size) {
        QWidget *p = page();
        showInWindow(p, size);
        fireAndForget(leaveOpen(showNowOrBlendSheet(p, QStringLiteral("Late Harbour Session"), true,
                                                    QStringLiteral("Road Trip"))));
    });
    // The other form of the same sheet: a null name with the flag false, and a general phrase in
    // place of a playlist name.
    renderBoth(QStringLiteral("mix-now-or-blend-sheet-unnamed"), [this](QSize size) {
        QWidget *p = page();
        showInWindow(p, size);
        fireAndForget(leaveOpen(showNowOrBlendSheet(p, QString(), false, QStringLiteral("your music"))));
    });
    renderBoth(QStringLiteral("mix-rebuild-from-song-sheet"), [this](QSize size) {
        QWidget *p = page();
        showInWindow(p, size);
        fireAndForget(leaveOpen(showRebuildFromSongSheet(p, true, QStringLiteral("Harbour Lights"), true)));
    });
}

TEST_F(MixPanelsGallery, FocusRing)
{
    // The sheet's second choice reached by Tab: the ring around it, none around the rest.
    renderBoth(QStringLiteral("focus-ring-sheet-choice"), [this](QSize size) {
        QWidget *p = page();
        showInWindow(p, size);
        // QApplication::focusWidget() is null while none of the application's windows is active,
        // so the Tab loop below needs this.
        ui.window()->activateWindow();
        fireAndForget(leaveOpen(showNowOrBlendSheet(p, QStringLiteral("Late Harbour Session"), true,
                                                    QStringLiteral("Road Trip"))));
        WidgetHarness::flush();
        QWidget *blend = ui.find(QStringLiteral("mix_now_or_blend_blend"));
        // Stops as soon as the choice has focus. The limit of ten presses makes a broken tab order
        // fail at the assertion below and not loop for ever.
        for (int i = 0; i < 10 && QApplication::focusWidget() != blend; ++i) {
            // With nothing focused yet, the key goes to the window itself, since keyClick needs a
            // widget to send to.
            QWidget *at = QApplication::focusWidget() ? QApplication::focusWidget() : ui.window();
            QTest::keyClick(at, Qt::Key_Tab);
        }
        // A failed ASSERT leaves only this lambda, so renderBoth still saves the picture, which
        // then shows where things stood.
        ASSERT_EQ(QApplication::focusWidget(), blend) << "Tab never reached the choice";
        WidgetHarness::flush();
        QWidget *ring = KeyboardKeeper::instance().ring();
        ASSERT_TRUE(ring && ring->isVisible()) << "no ring around the focused choice";
        // The ring's geometry is in its parent's coordinates, so the choice's top left corner is
        // mapped there first. A choice mapped to (40, 300) and sized 200 by 48 needs a ring
        // covering that whole rectangle; touching edges still count as contained.
        EXPECT_TRUE(ring->geometry().contains(QRect(blend->mapTo(ring->parentWidget(), QPoint()), blend->size())));
    });
}

TEST_F(MixPanelsGallery, Buttons)
{
    renderBoth(QStringLiteral("mix-buttons"), [this](QSize size) {
        QWidget *p = page();
        auto *column = new QVBoxLayout(p);
        column->setContentsMargins(16, 16, 16, 16);
        // Adds one button to the column. Label and playlist are the same throughout, so the
        // pictures differ only by caption, the two style flags and the song count.
        const auto add = [&](const QString &caption, bool prominent, bool outlined,
                             std::optional<std::int64_t> songCount) {
            MixButtonConfig config;
            config.label = QStringLiteral("Road Trip");
            config.playlists = {QStringLiteral("Road Trip")};
            config.caption = caption;
            config.prominent = prominent;
            config.outlined = outlined;
            config.songCount = songCount;
            column->addWidget(new MixButton(screens(), std::move(config), p));
        };
        add(QStringLiteral("Mix my music"), true, false, std::nullopt);
        add(QStringLiteral("Mix"), false, true, 12);
        add(QStringLiteral("Mix"), false, false, std::nullopt);
        // A count of 0 is a known count, unlike std::nullopt above, where no count is given at
        // all.
        add(QStringLiteral("Mix"), false, true, 0);
        auto *row = new QHBoxLayout;
        // Both buttons are built alike and given the same attention object; what sets them apart
        // is the disconnect below.
        auto *rest = new NewMixButton({}, &attention, t.clock(), p);
        auto *pulsing = new NewMixButton({}, &attention, t.clock(), p);
        row->addWidget(rest);
        row->addWidget(pulsing);
        row->addStretch(1);
        column->addLayout(row);
        column->addStretch(1);
        showInWindow(p, QSize(size.width(), 360));
        // Only the second button answers the ask: the first is taken off it, and shows at rest.
        QObject::disconnect(&attention, nullptr, rest, nullptr);
        // Must come after the disconnect, or the first button would answer as well.
        attention.request();
        // Integer division makes this 233 ms. Moving the test clock by a fixed step catches the
        // pulse at the same moment in every run.
        advance(std::chrono::milliseconds(1400 / 6));
    });
}

} // namespace
