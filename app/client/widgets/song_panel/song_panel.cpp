/*
 * Shows the inspector for the roll's selection in a sheet at the bottom of an overlay host, above
 * a dimming scrim. showSongPanelSheet builds both, places them and connects their lifetimes. A
 * press on the scrim, the inspector's callback, the keyboard holder's callback and an emptied
 * selection all lead to close(), which clears the selection, hides the sheet and schedules its
 * deletion; the scrim follows through the closed and destroyed signals.
 */
#include "widgets/song_panel/song_panel.h"

#include "state/roll_page/roll_selection.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

/// The dimmed window behind the panel: it keeps presses from the roll below, and a press on it
/// closes the panel, as with every modal sheet.
class SongPanelScrim : public QWidget
{
public:
    SongPanelScrim(QWidget *host, std::function<void()> dismiss)
        : QWidget(host)
        , m_dismiss(std::move(dismiss))
    {
        setObjectName(QStringLiteral("song_panel_sheet_host_scrim"));
        // A QWidget subclass does not paint a style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#song_panel_sheet_host_scrim { background: rgba(0, 0, 0, 96); }"));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press stops Qt from passing it on to the parent widget.
        event->accept();
        if (m_dismiss)
            m_dismiss();
    }

private:
    std::function<void()> m_dismiss;
};

} // namespace

SongPanelSheet::SongPanelSheet(const MixScreens &screens, InspectorStores stores, RollSelection &selection,
                               bool canSteer, QWidget *parent)
    : QWidget(parent)
    , m_selection(&selection)
{
    setObjectName(QStringLiteral("song_panel_sheet_host"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#song_panel_sheet_host { background: #1E1E1E; border-top-left-radius: 12px; "
                                 "border-top-right-radius: 12px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    addDragHandle(column, this);
    QPointer<SongPanelSheet> self(this);
    // Dereferences the selection, so one must exist when the sheet is built; showSongPanelSheet
    // checks that first.
    m_inspector = new MixInspector(
        screens, stores, *selection.selected(), canSteer,
        [self] {
            if (self)
                self->close();
        },
        selection.outsideWindow(), this);
    m_inspector->setObjectName(QStringLiteral("song_panel_sheet"));
    column->addWidget(m_inspector, 1);
    connect(&selection, &RollSelection::changed, this, &SongPanelSheet::follow);
}

void SongPanelSheet::follow()
{
    // close() clears the selection itself, and a change signalled from there must not start a
    // second close.
    if (m_closing || !m_selection)
        return;
    if (!m_selection->selected()) {
        afterFrame(this, [this] { close(); });
        return;
    }
    m_inspector->setSelection(*m_selection->selected(), m_selection->outsideWindow());
}

void SongPanelSheet::close()
{
    if (m_closing)
        return;
    // Set first, because clearing the selection can lead back into follow or close. The deletion
    // is deferred since close can be called from the inspector's own callback, while that child is
    // still running.
    m_closing = true;
    if (m_selection)
        m_selection->clear();
    hide();
    emit closed();
    deleteLater();
}

void SongPanelSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (QWidget *host = parentWidget()) {
        const int width = std::min(640, host->width());
        const int height = std::min(static_cast<int>(host->height() * 0.8) + 12, host->height());
        // setGeometry with a new size triggers another resizeEvent; the comparison ends that loop.
        // A host of 1000 x 700 gives a sheet of 640 x 572 at (180, 128).
        if (size() != QSize(width, height))
            setGeometry((host->width() - width) / 2, host->height() - height, width, height);
    }
}

SongPanelSheet *showSongPanelSheet(QWidget *context, const MixScreens &screens, InspectorStores stores,
                                   RollSelection &selection, bool canSteer)
{
    OverlayLayer *layer = nearestOverlayLayer(context);
    if (!layer || !selection.selected())
        return nullptr;
    auto *sheet = new SongPanelSheet(screens, stores, selection, canSteer, layer->host());
    QPointer<SongPanelSheet> guarded(sheet);
    auto *scrim = new SongPanelScrim(layer->host(), [guarded] {
        if (guarded)
            guarded->close();
    });
    // Covers a sheet that is destroyed without close(). After close(), the closed signal hides the
    // scrim at once, before the deferred deletion happens.
    QObject::connect(sheet, &QObject::destroyed, scrim, &QObject::deleteLater);
    QObject::connect(sheet, &SongPanelSheet::closed, scrim, &QWidget::hide);
    layer->addOverlay(scrim, OverlayLayer::Placement::Fill);
    layer->addOverlay(sheet, OverlayLayer::Placement::Free);
    QWidget *host = layer->host();
    // Keep this in step with resizeEvent, which puts its own geometry back whenever the size
    // differs.
    const int width = std::min(640, host->width());
    const int height = std::min(static_cast<int>(host->height() * 0.8) + 12, host->height());
    sheet->setGeometry((host->width() - width) / 2, host->height() - height, width, height);
    sheet->show();
    sheet->raise();
    KeyboardKeeper::instance().holdWhileShown(sheet, [guarded] {
        if (guarded)
            guarded->close();
    });
    return sheet;
}
