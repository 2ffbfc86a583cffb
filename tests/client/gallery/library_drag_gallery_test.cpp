// Dragging songs to playlists, the theme fill dialog and the "What can play" dialog, rendered to the
// gallery folder.

#include "client/library_widgets/open_playlist_fixture.h"
#include "gallery_support.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/library_store.h"
#include "state/library/readiness_store.h"
#include "widgets/library/browse_surface.h"
#include "widgets/library/drag_to_add.h"
#include "widgets/library/eligible_pool_sheet.h"
#include "widgets/library/theme_fill_dialog.h"

#include <QDragMoveEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QVBoxLayout>

namespace {

// Pictures the library's drag feedback, its drop targets and two dialogs. No real drag loop runs:
// a helper starts the shared drag session and sends the drag events to the target widget itself,
// and a test ends the session once its pictures are taken. The dialogs are built directly on
// stores or fields filled beforehand. Session, events and flush have to come in that order, or a
// picture shows the widget without its drop mark.
const QSize kWide(1280, 800);
const QSize kNarrow(420, 800);

class LibraryDragGallery : public OpenPlaylistPageTest
{
protected:
    // The drag session is one object for the whole program. Ending it here keeps a drag from
    // leaking into the next test when an assertion leaves a test early.
    void TearDown() override { ClipDragSession::instance().end(); }

    /// A song held over `target` at `at`, as the drag loop reports it.
    void hover(QWidget *target, QPoint at)
    {
        // The fixture keeps the data alive, because the session and the events are handed a plain
        // pointer and do not own it.
        mime.reset(clipDragMimeData({QStringLiteral("n"), QStringLiteral("Night Harbour"), QStringLiteral("Mara")}));
        ClipDragSession::instance().begin({QStringLiteral("n"), QStringLiteral("Night Harbour"), QStringLiteral("Mara")},
                                          mime.get(), page.data());
        // The enter event comes first, as in a real drag, and the move then reports the same
        // point. Both carry the same data and the copy action.
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        WidgetHarness::flush();
    }

    std::unique_ptr<QMimeData> mime;
};

} // namespace

TEST_F(LibraryDragGallery, DragFeedbackAndDropTargets)
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->addWidget(new ClipDragFeedback({QStringLiteral("n"), QStringLiteral("Night Harbour"), QStringLiteral("Mara Quell")}));
    // The second card has a title too long for its width and no artist, so the picture shows both
    // the shortening and the missing line.
    column->addWidget(new ClipDragFeedback(
        {QStringLiteral("m"), QStringLiteral("A very long title that keeps going well past the card"), QString()}));
    column->addStretch(1);
    ui.show(holder, QSize(300, 160));
    render(ui.window(), QStringLiteral("library-drag-feedback"));

    for (const auto &[size, suffix] : {std::pair{kWide, QStringLiteral("wide")}, std::pair{kNarrow, QStringLiteral("narrow")}}) {
        OpenPlaylistPanel *panel = openPanel(QStringLiteral("Road"), size);
        ASSERT_NE(panel, nullptr);
        BrowseListView *list = panel->surface()->listView();
        const QRect second = list->visualRect(list->model()->index(1, 0));
        // The point lies two pixels above the lower edge of the second row, close to the gap
        // between the second and third rows, where an insert line belongs.
        hover(list->viewport(), QPoint(second.center().x(), second.bottom() - 2));
        render(ui.window(), QStringLiteral("library-drag-insert-line-") + suffix);
        // Events are sent by hand, so nothing else tells the list that the drag has moved away.
        // Without this leave event its insert line could remain in the next picture.
        QDragLeaveEvent leave;
        QApplication::sendEvent(list->viewport(), &leave);
        hover(ui.find(QStringLiteral("open_playlist_header")), QPoint(8, 8));
        render(ui.window(), QStringLiteral("library-drag-panel-highlight-") + suffix);
        // Ends the drag before the next size opens a new panel, so that panel starts without a
        // drag in progress.
        ClipDragSession::instance().end();
    }
}

TEST_F(LibraryDragGallery, TheCollapsedStripUnderADrag)
{
    // The windows are only 420 high so that the panel's add strip appears in its collapsed form.
    // The check below stops the test if it does not.
    for (const auto &[size, suffix] :
         {std::pair{QSize(700, 420), QStringLiteral("wide")}, std::pair{QSize(420, 420), QStringLiteral("narrow")}}) {
        ASSERT_NE(openPanel(QStringLiteral("Road"), size), nullptr);
        QWidget *tap = ui.find(QStringLiteral("library_curation_add_context_collapsed"));
        ASSERT_NE(tap, nullptr);
        hover(tap, tap->rect().center());
        render(ui.window(), QStringLiteral("library-collapsed-strip-drop-") + suffix);
        ClipDragSession::instance().end();
    }
}

TEST_F(LibraryDragGallery, TheThemeDialogWithItsErrors)
{
    ThemeFillDialog dialog(QStringLiteral("Road trip"));
    // A count of 2.5 is not a whole number, so the field has something to reject.
    dialog.findChild<QLineEdit *>(QStringLiteral("open_playlist_theme_count_field"))->setText(QStringLiteral("2.5"));
    // Submitting comes before the resize on purpose: the height is taken from the size hint, which
    // then includes the error lines. Measured earlier, the dialog could be too short for them.
    dialog.submit();
    dialog.resize(460, dialog.sizeHint().height());
    dialog.show();
    render(&dialog, QStringLiteral("library-theme-dialog-errors"));
}

TEST_F(LibraryDragGallery, WhatCanPlay)
{
    // The stores are declared before the dialogs that receive their addresses, so they outlive
    // them.
    LibraryStore library(t.hostScope());
    ReadinessStore readiness;
    EligiblePoolStore pool(t.hostScope(), t.mixStatus(), [this] { return link.requestGetMixStatus(); });
    // Of 1240 songs 1200 have metadata and 980 are ready to mix, so the three numbers differ and a
    // mixed-up line would be noticed in the picture.
    readiness.ingestRollupSnapshot(object(R"({"total":1240,"metadata_ready":1200,"mix_ready":980})"));
    // One excluded count is null and the vocals pool has no clip count at all, so the dialog is
    // also pictured with figures the host does not know.
    t.mixStatus().applyFromWire(object(R"({"status":"success",
        "eligible":{"resident_main":412,"still_preparing_excluded":37,"main_only_excluded":0,
                    "stem_features_excluded":null,"light_with_mashable_parts":12},
        "pool":{"main":{"clip_count":640,"pool_loaded":true,"hidden_excluded":18},
                "vocals":{"pool_loaded":true,"instrumental_excluded":96}}})"));
    // Marks the main pool as being rebuilt, so the dialog is pictured during a rebuild and not
    // just with settled counts.
    playlists.applyPoolChanged(object(R"({"event":"pool_changed","collection":"main","rebuild_id":"m1",
                                           "phase":"rebuilding","playlist_names":["Road trip"]})"));
    for (const auto &[height, suffix] : {std::pair{900, QStringLiteral("tall")}, std::pair{560, QStringLiteral("short")}}) {
        // A new dialog for each height over the same stores. The low one shows what happens when
        // the content needs more room than it has.
        EligiblePoolDialog dialog({&library, &pool, &readiness, &t.mixStatus(), &playlists});
        dialog.resize(560, height);
        dialog.show();
        render(&dialog, QStringLiteral("library-what-can-play-") + suffix);
    }
}
