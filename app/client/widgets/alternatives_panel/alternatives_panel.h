#pragma once

#include "state/mix/mix_screen_shapes.h"
#include "state/mix/song_panel_facts.h"
#include "state/roll_page/alternatives_picker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class AlbumArtService;
class MixStore;
class PianoRoll;
class QVBoxLayout;
class RollPictureSource;
struct SongPanelArtSource;

/// What the alternatives panel draws and where it reports.
struct AlternativesPanelInputs
{
    /// The song the vocal comes from; none shows the plain subtitle.
    std::optional<SongPanelHeaderData> header;
    AlternativesTarget target;
    std::vector<AlternativeItem> items;
    std::function<void()> onClose;
    std::function<void(const AlternativeItem &item)> onSelect;
    bool loading = false;
    std::optional<QString> errorText;
    std::function<void()> onRetry;
};

/// The side panel of the alternatives for one vocal, over a scrim that covers its owner: pick one,
/// reject one or bring back one rejected before. It draws what it is given and only reports.
class AlternativesPanel : public QWidget
{
    Q_OBJECT
public:
    AlternativesPanel(AlternativesPanelInputs inputs, AlbumArtService *albumArt, const RollPictureSource *pictures,
                      QWidget *owner);

    /// New contents in place (the picker's state moved on).
    void setInputs(AlternativesPanelInputs inputs);
    [[nodiscard]] QWidget *panel() const { return m_panel; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void close();
    void placePanel();
    QWidget *row(const AlternativeItem &item, QWidget *parent);

    AlternativesPanelInputs m_inputs;
    AlbumArtService *m_albumArt = nullptr;
    const RollPictureSource *m_pictures = nullptr;
    QWidget *m_panel = nullptr;
    QWidget *m_content = nullptr;
    bool m_focused = false;
    std::vector<DragSample> m_drag;
};

/// The roll's panel hook: opens, refreshes and closes the panel over the roll `roll` answers (made
/// after the hook) as its picker moves.
[[nodiscard]] std::function<void(const RollPickerState &)>
alternativesPanelHook(std::function<PianoRoll *()> roll, const MixStore *mix, AlbumArtService *albumArt,
                      const RollPictureSource *pictures);
