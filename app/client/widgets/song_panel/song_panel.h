#pragma once

#include "widgets/mix_deck/deck_scope.h"
#include "widgets/mix_inspector/mix_inspector.h"

#include <QPointer>
#include <QWidget>

class RollSelection;

/// The bottom sheet that holds the inspector of the roll's selection: at most 640 wide, the
/// inspector at most 80% of the window's height. It follows the selection, closes itself when the
/// selection empties, and clears the selection when it closes. While shown it holds the keyboard; Escape
/// closes it.
class SongPanelSheet : public QWidget
{
    Q_OBJECT
public:
    SongPanelSheet(const MixScreens &screens, InspectorStores stores, RollSelection &selection, bool canSteer,
                   QWidget *parent = nullptr);

    [[nodiscard]] MixInspector *inspector() const { return m_inspector; }
    void close();

signals:
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();

    QPointer<RollSelection> m_selection;
    MixInspector *m_inspector = nullptr;
    bool m_closing = false;
};

/// Opens the sheet over the nearest message bar host of `context` for the current selection; none
/// when nothing is selected or no host is found.
SongPanelSheet *showSongPanelSheet(QWidget *context, const MixScreens &screens, InspectorStores stores,
                                   RollSelection &selection, bool canSteer);
