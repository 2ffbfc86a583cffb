// The opener picker, the mix source card and its picker, the advisories and the theme editor, wide
// and narrow, rendered to the gallery folder.

#include "client/library/fake_engine_calls.h"
#include "client/mix_widgets/mix_widget_fixture.h"
#include "gallery_support.h"
#include "state/library/playlist_store.h"
#include "support/widgets/sheet_fakes.h"
#include "widgets/mix_source/mix_advisories.h"
#include "widgets/mix_source/mix_source_card.h"
#include "widgets/opener_picker/opener_picker.h"
#include "widgets/style/palette.h"
#include "widgets/theme_editor/mix_theme_editor.h"

#include <QLineEdit>

namespace {

// Builds mix configuration widgets over fake engine and browse data and saves a picture of each
// scene at 1280 by 800 and at 420 by 800. A scene is a lambda given to renderBoth, which puts
// content in a window through page(), sometimes clicks it into a further state, and then returns
// so that the picture can be taken. The stores and fakes belong to the fixture, so scenes within
// one test share them and a change made by one is still there for the next. Sheets are started
// without waiting for their answer and kept alive in `keep`.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

class MixConfigGallery : public MixWidgetTest
{
protected:
    MixConfigGallery()
    {
        // These ids are what the fake rows are found by: the opener test clicks fake_row_c3, whose
        // long title and artist put the narrow width under strain.
        browse.addRow(QStringLiteral("c1"), QStringLiteral("Harbour Lights"), QStringLiteral("Mara Quell"));
        browse.addRow(QStringLiteral("c2"), QStringLiteral("Glass"), QStringLiteral("Ivo Brandt"));
        browse.addRow(QStringLiteral("c3"), QStringLiteral("A Very Long Title That Runs Past The Edge Of A Phone"),
                      QStringLiteral("The Longest Named Band"));
        // The default answer to playlist writes is applied at once. A scene that swaps it must put
        // it back, because later scenes use the same engine.
        engine.autoReply = [](const json::object &) {
            return std::optional<json::object>(json::object{{"status", "success"}, {"applied", true}});
        };
    }

    /// `content` on the app's dark page, padded.
    QWidget *page(QWidget *content, QSize size, bool stretch = true)
    {
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(16, 16, 16, 16);
        // The layout hands `content` to root as a child, which is why callers can pass widgets
        // created without a parent.
        column->addWidget(content);
        // The stretch takes the spare height, so content stays at the top at its own height and
        // isn't pulled down the whole page.
        if (stretch)
            column->addStretch(1);
        showInWindow(root, size);
        return root;
    }

    // Built afresh per call, but it points at the fixture's scope, clock and store, so a picker
    // made from it must not outlive the fixture.
    [[nodiscard]] OpenerPickerEnv env()
    {
        // The engine call here answers with an empty object without suspending, and the rows come
        // from `browse`.
        return {&t.hostScope(), &t.clock(),
                [](json::object) -> QCoro::Task<json::object> { co_return json::object{}; }, &t.mixStore(),
                browse.factory()};
    }

    // Calls `arrange` twice against the same stores, so a lambda has to set up all the state it
    // depends on. It must also leave a window showing, since ui.window() is both pictured and
    // deleted afterwards.
    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        // The suffix keeps the two pictures apart: "theme-editor-idle" becomes
        // "theme-editor-idle-wide" and "theme-editor-idle-narrow".
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
            // Sheets still open belong to this window; the next one starts clean.
            delete ui.window();
            WidgetHarness::flush();
        }
    }

    // Gives the store its selected playlists for the two lanes, along with three playlists to
    // choose from. The names in `main` and `vocals` should come from those three, as the clip
    // counts are keyed by the same names.
    void hydrate(const QStringList &main, const QStringList &vocals)
    {
        playlists.applyHydration(main, vocals, {{"Road Trip", "user"}, {"House Party", "user"}, {"Soul Sundays", "user"}},
                                 {});
        playlists.setClipCounts({{"Road Trip", 42}, {"House Party", 17}, {"Soul Sundays", 9}});
    }

    // The number and the flag change together: 560 with true, 100000 with false. The final
    // callback does nothing, so whatever the card reports through it has no effect on the scene.
    MixSourceCard *card(bool oneLine)
    {
        return new MixSourceCard({&playlists, &t.mixStore(), &t.expertMode(), oneLine ? 560 : 100000, oneLine, [] {}});
    }

    // With `outcomes` set, the acknowledgement callback of a theme request is stored for the test
    // to call; without it, the callback is dropped and the request stays unanswered.
    MixThemeEditor *editor(MixThemeEditorInputs inputs, std::vector<ActionAckCallback> *outcomes = nullptr)
    {
        MixThemeEditor::Env e;
        e.mixStore = &t.mixStore();
        e.preferences = &t.preferences();
        e.clock = &t.clock();
        // Holds a plain pointer to the vector, so the vector must live longer than the editor.
        e.setTheme = [outcomes](const QString &, ActionAckCallback onOutcome) {
            if (outcomes)
                outcomes->push_back(std::move(onOutcome));
            // True is returned before any outcome is known; the outcome arrives separately through
            // onOutcome.
            return true;
        };
        return new MixThemeEditor(e, std::move(inputs));
    }

    FakeBrowseSurface browse;
    FakeEngineCalls engine;
    // The lambda reaches `engine` through `this`, so `engine` is declared first and is destroyed
    // after the store that calls it.
    PlaylistStore playlists{t.hostScope(), t.clock(), PlaylistEngineCalls{[this](json::object r, std::chrono::milliseconds) {
                                return engine.call(std::move(r));
                            }}};
    // Type-erased owners of the running flows and their results. Declared last, so it is released
    // before the stores and fakes those flows use.
    std::vector<std::shared_ptr<void>> keep;
};

// Begins a sheet's task and returns while the sheet is still open. A QCoro task runs at once up to
// its first suspension, so there is no need to await it here.
template<class T>
void start(std::vector<std::shared_ptr<void>> &keep, QCoro::Task<T> task)
{
    // Allocated on the heap because runFlow is given a reference to it: the address must hold
    // after this function returns and while `keep` grows.
    auto result = std::make_shared<FlowResult<T>>();
    keep.push_back(result);
    auto flow = std::make_shared<QCoro::Task<>>(runFlow(std::move(task), *result));
    keep.push_back(flow);
}

} // namespace

TEST_F(MixConfigGallery, OpenerSheetsAndControls)
{
    renderBoth(QStringLiteral("opener-picker-sheet"), [this](QSize size) {
        QWidget *p = page(new QWidget, size);
        start(keep, showOpenerPickerSheet(p, env(), BrowseScope::wholeLibrary()));
    });
    // Turns clip and index pairs into a reselect request: {{"b", 0}, {"c", 1}} gives two offers,
    // with "b" labelled as Ivo Brandt's and any other clip given the overlong label.
    const auto request = [](std::vector<std::pair<const char *, int>> offers) {
        OpenerReselectRequest r;
        for (const auto &[clip, index] : offers) {
            SecondaryMainView v;
            v.toClipId = clip;
            v.originalIndex = index;
            r.offers.push_back(v);
        }
        r.currentLabel = QStringLiteral("Mara Quell - Harbour Lights");
        r.labelFor = [](const SecondaryMainView &v) {
            return v.toClipId == "b" ? QStringLiteral("Ivo Brandt - Glass")
                                     : QStringLiteral("The Longest Named Band - A Very Long Title That Runs Past The Edge");
        };
        return r;
    };
    renderBoth(QStringLiteral("opener-reselect-sheet"), [&](QSize size) {
        QWidget *p = page(new QWidget, size);
        start(keep, showOpenerReselectSheet(p, env(), request({{"b", 0}, {"c", 1}})));
    });
    // An empty list leaves the request with a current opener and no offers.
    renderBoth(QStringLiteral("opener-reselect-no-alternatives"), [&](QSize size) {
        QWidget *p = page(new QWidget, size);
        start(keep, showOpenerReselectSheet(p, env(), request({})));
    });
    MixLaunchHooks hooks;
    hooks.makeMixButton = [](const MixButtonSpec &spec, QWidget *parent) -> QWidget * {
        auto *button = new QPushButton(spec.caption, parent);
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 16px; "
                                             "padding: 6px 16px; }")
                                  .arg(Palette::accent.name()));
        return button;
    };
    renderBoth(QStringLiteral("opener-start-with-auto"), [&](QSize size) {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->addWidget(new StartWithMixControls(env(), hooks));
        // The two buttons differ in clip id and in their flag, true then false, so one picture
        // shows both forms.
        column->addWidget(new StartMixFromSongButton({"c1", "Glass", true, nullptr, nullptr, {}}));
        column->addWidget(new StartMixFromSongButton({"c2", "Glass", false, nullptr, nullptr, {}}));
        page(box, size);
    });
    renderBoth(QStringLiteral("opener-start-with-chosen"), [&](QSize size) {
        auto *controls = new StartWithMixControls(env(), hooks);
        page(controls, size);
        // The chip has to be clicked before the row is looked up, because the row belongs to the
        // browse surface that the picker opens.
        ui.click(ui.find(QStringLiteral("start_with_chip")));
        ui.click(ui.find(QStringLiteral("fake_row_c3")));
    });
}

TEST_F(MixConfigGallery, MixSourceCardsPickerAndAdvisories)
{
    renderBoth(QStringLiteral("mix-source-picker-vocals"), [this](QSize size) {
        // Expert mode is on while the card is built and its vocals slot clicked, then off again
        // before the lambda returns, so it doesn't carry over into the scenes below.
        t.expertMode().setEnabled(true);
        hydrate({"Road Trip"}, {"Road Trip"});
        page(card(false), size);
        ui.click(ui.find(QStringLiteral("mix-source-slot-vocals")));
        t.expertMode().setEnabled(false);
    });
    renderBoth(QStringLiteral("mix-source-card-plays-from"), [this](QSize size) {
        hydrate({"Road Trip"}, {"Road Trip"});
        page(card(false), size);
    });
    renderBoth(QStringLiteral("mix-source-card-two-lanes"), [this](QSize size) {
        hydrate({"Road Trip", "House Party"}, {"Soul Sundays"});
        page(card(false), size);
    });
    renderBoth(QStringLiteral("mix-source-card-rebuilding"), [this](QSize size) {
        hydrate({"Road Trip"}, {"Soul Sundays"});
        // From here a write is accepted but not applied, and the reply carries a rebuild id. The
        // selection was hydrated beforehand, so the store has a settled state to move away from.
        engine.autoReply = [](const json::object &) {
            return std::optional<json::object>(
                json::object{{"status", "success"}, {"applied", false}, {"rebuild_id", "r1"}});
        };
        auto write = playlists.setVocalsSelection({"House Party"});
        // Runs the event loop until the write has finished, so the store has taken in the reply
        // before the card is built from it.
        QCoro::waitFor(std::move(write));
        page(card(false), size);
        engine.autoReply = [](const json::object &) {
            return std::optional<json::object>(json::object{{"status", "success"}, {"applied", true}});
        };
    });
    renderBoth(QStringLiteral("mix-source-card-one-line"), [this](QSize size) {
        hydrate({"Road Trip"}, {"Soul Sundays"});
        page(card(true), size);
    });
    renderBoth(QStringLiteral("mix-source-card-loading"), [this](QSize size) {
        // No hydrate follows the reset, so the card meets a store without playlists. The next
        // scene has to hydrate again for that reason.
        playlists.resetForNewHost();
        page(card(false), size);
    });
    renderBoth(QStringLiteral("mix-source-picker-main"), [this](QSize size) {
        hydrate({"Road Trip", "House Party"}, {"Soul Sundays"});
        page(card(false), size);
        ui.click(ui.find(QStringLiteral("mix-source-slot-main")));
    });
    renderBoth(QStringLiteral("mix-advisories"), [this](QSize size) {
        t.mixStore().recordOverlayLoss(2, std::nullopt, 2);
        // Road Trip is listed both as a chosen and as an unresolved playlist, with a clip count of
        // 0, and fresh_resident is 1 against a floor of 4. The state is applied before the notices
        // are created.
        t.mixStatus().applyFromWire(object(R"({"status":"success","pool":{"main":{"fresh_floor":4,"fresh_resident":1,
            "playlist_names":["Road Trip"],"unresolved_playlist_names":["Road Trip"],"clip_count":0}}})"));
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->addWidget(new OverlayLossNotice(&t.mixStore()));
        column->addWidget(new MixQualitySupplyNotice(&t.mixStatus()));
        page(box, size);
    });
}

TEST_F(MixConfigGallery, ThemeEditorStates)
{
    // Reused by four scenes; editor() takes its inputs by value, so no scene alters them for the
    // next.
    MixThemeEditorInputs local;
    local.serverTheme = QString();
    local.steeringEvidence = QStringLiteral("partial");
    local.steeringSource = QStringLiteral("local");
    renderBoth(QStringLiteral("theme-editor-idle"), [&](QSize size) { page(editor(local), size); });
    MixThemeEditorInputs off;
    off.steeringEvidence = QStringLiteral("none");
    off.posture = QStringLiteral("pinned_main_only");
    renderBoth(QStringLiteral("theme-editor-themes-off"), [&](QSize size) { page(editor(off), size); });
    // Declared outside the scenes because it collects callbacks across all of them and must
    // outlast the editors that point to it.
    std::vector<ActionAckCallback> outcomes;
    // The stored callback is never called, which holds the editor at the point where its request
    // is still waiting.
    renderBoth(QStringLiteral("theme-editor-setting"), [&](QSize size) {
        page(editor(local, &outcomes), size);
        ui.findAs<QLineEdit>(QStringLiteral("mix-config-theme-field"))->setText(QStringLiteral("midnight jazz"));
        ui.click(ui.find(QStringLiteral("mix-config-theme-apply")));
    });
    renderBoth(QStringLiteral("theme-editor-set"), [&](QSize size) {
        page(editor(local, &outcomes), size);
        ui.findAs<QLineEdit>(QStringLiteral("mix-config-theme-field"))->setText(QStringLiteral("midnight jazz"));
        ui.click(ui.find(QStringLiteral("mix-config-theme-apply")));
        // back() is the callback that the click just added. The scene before left two unanswered,
        // one per size, so the wide pass here answers the third.
        outcomes.back()(ActionAckOutcome::Applied, std::nullopt);
    });
    renderBoth(QStringLiteral("theme-editor-refused"), [&](QSize size) {
        page(editor(local, &outcomes), size);
        ui.findAs<QLineEdit>(QStringLiteral("mix-config-theme-field"))->setText(QStringLiteral("neon city"));
        ui.click(ui.find(QStringLiteral("mix-config-theme-apply")));
        // The same path as the applied scene up to the click; only the outcome differs.
        outcomes.back()(ActionAckOutcome::Refused, std::nullopt);
    });
}
