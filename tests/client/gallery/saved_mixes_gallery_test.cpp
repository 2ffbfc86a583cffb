// The saved-mixes sheet and panel and the current mix card, wide and narrow, rendered to the gallery
// folder.

#include "client/mix_widgets/mix_widget_fixture.h"
#include "gallery_support.h"
#include "widgets/saved_mixes/current_mix_card.h"
#include "widgets/saved_mixes/mix_library_panel.h"
#include "widgets/style/palette.h"

#include <QLabel>

namespace {

// renderBoth pairs these two sizes with the file name endings "wide" and "narrow".
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);
// The panel's mixes are dated back from this fixed moment, so the pictures come out the same on
// whatever day the test runs. It is a Wednesday, which agrees with the suggested name "Wed 16
// Dec".
const QDateTime kNow(QDate(2026, 12, 16), QTime(20, 0, 0));

class SavedMixesGallery : public MixWidgetTest
{
protected:
    /// A plain page under the window's overlay, holding `content` (if any) at the top.
    QWidget *page(QSize size, QWidget *content = nullptr)
    {
        // The page starts without a parent and is handed to showInWindow. Once its layout takes
        // `content`, the page is the Qt parent of `content` and deletes it along with itself.
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        if (content)
            column->addWidget(content);
        // The stretch takes up the spare height. Without it the layout could pull the content down
        // the whole 800 pixels.
        column->addStretch(1);
        showInWindow(page, size);
        return page;
    }

    static MixLibraryPanelInputs panelInputs()
    {
        // `usedAgo` counts seconds back from kNow, so 120 gives 19:58 on the same evening. With
        // nullopt, lastUsedAt is left unset, which is how a mix that has no last use is described.
        const auto mix = [](const char *name, std::optional<qint64> usedAgo, std::optional<std::int64_t> sections,
                            const char *theme) {
            SavedMix m;
            m.name = QString::fromUtf8(name);
            m.displayName = m.name;
            if (usedAgo)
                m.lastUsedAt = kNow.addSecs(-*usedAgo);
            m.compsegCount = sections;
            m.theme = QString::fromUtf8(theme);
            return m;
        };
        MixLibraryPanelInputs in;
        in.currentMixName = QStringLiteral("Friday Night at the Harbour");
        // The rows cover a use minutes ago, hours ago (5 * 3600 s, so 15:00) and days ago (3 *
        // 86400 s, so 13 December), and a mix with neither a last use nor a section count. The
        // first name equals currentMixName, so the list contains the current mix. The third name
        // is long enough to test the narrow width.
        in.mixes = {mix("Friday Night at the Harbour", 120, 24, "harbour at dusk"), mix("Road Trip", 5 * 3600, 48, ""),
                    mix("Sunday Morning Coffee and Slow Songs for Reading", 3 * 86400, 12, "warm"),
                    mix("Empty", std::nullopt, std::nullopt, "")};
        in.suggestedName = QStringLiteral("Wed 16 Dec");
        // The panel asks for the time through this callback. It has to return the same kNow that
        // the ages were subtracted from, or the ages shown would drift with the real clock.
        in.now = [] { return kNow; };
        return in;
    }

    // `arrange` runs once per size and has to build the whole scene again, because the picture is
    // taken of whatever ui.window() is at that point. The name "mix-switcher" gives
    // "mix-switcher-wide" and "mix-switcher-narrow".
    void renderBoth(const QString &name, const std::function<void(QSize)> &arrange)
    {
        for (const auto &[size, suffix] :
             {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
            arrange(size);
            render(ui.window(), name + QLatin1Char('-') + suffix);
        }
    }

    // The common starting point for the card scenes: a known, named mix with 24 sections. Theme
    // and showLength are left at their defaults, so a scene that needs them sets them on its own
    // copy.
    CurrentMixCardInputs cardInputs()
    {
        CurrentMixCardInputs in;
        in.statusKnown = true;
        in.mixName = QStringLiteral("Friday Night at the Harbour");
        in.sectionCount = 24;
        in.totalDownbeats = 383.5;
        in.lengthLabel = QStringLiteral("About 12 min built");
        in.newMixName = QStringLiteral("\"Wed 16 Dec\"");
        return in;
    }

    // Builds the card, feeds it its inputs and puts it on a page, in that order. The theme button
    // is clicked last because it is looked up in the window that page() has just shown.
    void showCard(QSize size, const CurrentMixCardInputs &in, bool openEditor = false)
    {
        // Simple labels with a border fill the card's two view slots, so the picture shows where
        // the card puts them without building the real widgets and their stores.
        auto *source = new QLabel(QStringLiteral("Main: Road · Vocals: Voices   Which songs can play? ›"));
        source->setStyleSheet(QStringLiteral("color: #B0B0B0; border: 1px solid #333; padding: 8px;"));
        auto *editor = new QLabel(QStringLiteral("Theme editor"));
        editor->setStyleSheet(QStringLiteral("color: white; border: 1px solid #671DE7; padding: 8px;"));
        auto *card =
            new CurrentMixCard(CurrentMixCardViews{.sourceCard = source, .themeEditor = editor}, t.clock(), nullptr);
        card->setInputs(in);
        page(size, card);
        if (openEditor)
            ui.click(ui.find(QStringLiteral("cmc-theme")));
    }
};

TEST_F(SavedMixesGallery, SwitcherSheet)
{
    renderBoth(QStringLiteral("mix-switcher"), [this](QSize size) {
        // The page stays empty and only gives the sheet a window to open over.
        QWidget *p = page(size);
        showMixSwitcherSheet(p, panelInputs());
    });
    renderBoth(QStringLiteral("mix-switcher-load-error"), [this](QSize size) {
        QWidget *p = page(size);
        MixLibraryPanelInputs in = panelInputs();
        // A failed load has no list and no current mix, so both are emptied before the error text
        // is set. Everything else is kept from panelInputs().
        in.mixes.clear();
        in.currentMixName.reset();
        in.loadError = QStringLiteral("Couldn't load your saved mixes. Not connected to the host.");
        // A lambda that does nothing still counts as a set callback, which an empty std::function
        // would not.
        in.onRetry = [] {};
        in.busy = true;
        showMixSwitcherSheet(p, in);
    });
    // The prompts are windows of their own.
    QWidget *p = page(kWide);
    // The last renderBoth left the narrow error sheet in the window, and that sheet has no mixes.
    // A new sheet with the full list is needed for the "Road Trip" buttons to exist.
    showMixSwitcherSheet(p, panelInputs());
    ui.click(ui.find(QStringLiteral("rename-Road Trip")));
    QWidget *rename = ui.find(QStringLiteral("rename-mix-dialog"));
    render(rename, QStringLiteral("mix-switcher-rename-prompt"));
    // Cancelling leaves "Road Trip" in place for the delete prompt that follows. The button is
    // looked up inside the dialog, not in the main window.
    ui.click(ui.find(QStringLiteral("rename-mix-cancel"), rename));
    ui.click(ui.find(QStringLiteral("delete-Road Trip")));
    QWidget *remove = ui.find(QStringLiteral("delete-mix-dialog"));
    render(remove, QStringLiteral("mix-switcher-delete-prompt"));
    ui.click(ui.find(QStringLiteral("delete-mix-cancel"), remove));
}

TEST_F(SavedMixesGallery, CurrentMixCard)
{
    renderBoth(QStringLiteral("current-mix-card-checking"), [this](QSize size) {
        CurrentMixCardInputs in = cardInputs();
        in.statusKnown = false;
        in.checkingCatalog = true;
        in.catalogCount = 1240;
        showCard(size, in);
    });
    renderBoth(QStringLiteral("current-mix-card"), [this](QSize size) {
        CurrentMixCardInputs in = cardInputs();
        in.theme = ThemeFacts{.theme = QStringLiteral("harbour at dusk"), .steeringEvidence = QStringLiteral("full")};
        showCard(size, in);
    });
    renderBoth(QStringLiteral("current-mix-card-expert-no-theme"), [this](QSize size) {
        CurrentMixCardInputs in = cardInputs();
        in.showLength = true;
        showCard(size, in);
    });
    renderBoth(QStringLiteral("current-mix-card-empty"), [this](QSize size) {
        // Only the name and the two counts are emptied. The length label and the new mix name stay
        // as cardInputs() set them.
        CurrentMixCardInputs in = cardInputs();
        in.mixName.reset();
        in.sectionCount = 0;
        in.totalDownbeats = 0;
        in.showLength = true;
        showCard(size, in);
    });
    renderBoth(QStringLiteral("current-mix-card-theme-not-applied-editor"), [this](QSize size) {
        CurrentMixCardInputs in = cardInputs();
        // `notApplied` is set while the steering evidence keeps its default. The final `true`
        // makes showCard open the theme editor before the picture is taken.
        in.theme = ThemeFacts{.theme = QStringLiteral("harbour at dusk"), .notApplied = true};
        showCard(size, in, true);
    });
    renderBoth(QStringLiteral("current-mix-card-no-songs-ready"), [this](QSize size) {
        CurrentMixCardInputs in = cardInputs();
        in.theme = ThemeFacts{.theme = QStringLiteral("harbour at dusk"),
                              .steeringEvidence = QStringLiteral("none"),
                              .posture = QStringLiteral("fast_start")};
        showCard(size, in);
    });
}

} // namespace
