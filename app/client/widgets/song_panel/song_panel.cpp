#include "widgets/song_panel/song_panel.h"

#include "state/roll_page/roll_selection.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/keyboard_keeper.h"
#include "widgets/kit/overlay_layer.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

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
    layer->addOverlay(sheet, OverlayLayer::Placement::Free);
    QWidget *host = layer->host();
    const int width = std::min(640, host->width());
    const int height = std::min(static_cast<int>(host->height() * 0.8) + 12, host->height());
    sheet->setGeometry((host->width() - width) / 2, host->height() - height, width, height);
    sheet->show();
    sheet->raise();
    QPointer<SongPanelSheet> guarded(sheet);
    KeyboardKeeper::instance().holdWhileShown(sheet, [guarded] {
        if (guarded)
            guarded->close();
    });
    return sheet;
}
