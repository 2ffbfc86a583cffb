#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

/// The small signs that lead the deck's line. Drawn as shapes, so they never depend on what the
/// fonts of a computer hold.
enum class DeckIcon { MusicNote, Sparkles, PointingHand, CloudOff, Sync, Info, Warning, SpeakerOff, StopCircle, SyncProblem, Hourglass };

/// Draws `icon` in `colour`, fitted into `box`.
void paintDeckIcon(QPainter &painter, const QRectF &box, DeckIcon icon, const QColor &colour);

/// One deck icon of a fixed size; nothing while it has none.
class DeckIconView : public QWidget
{
public:
    explicit DeckIconView(int size, QWidget *parent = nullptr);
    void setIcon(std::optional<DeckIcon> icon, const QColor &colour);
    [[nodiscard]] std::optional<DeckIcon> icon() const { return m_icon; }
    [[nodiscard]] QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<DeckIcon> m_icon;
    QColor m_colour;
};
