#pragma once

#include <QAbstractButton>

#include <cstdint>
#include <memory>

class Clock;
class Timer;

/// The glyph of a tab.
enum class NavIcon { Home, MusicNote, LibraryMusic, QueueMusic };

/// The icon of a tab label; "View" is Live Mix.
[[nodiscard]] NavIcon navIconFor(const QString &label);

/// One navigation item of the rail or the bottom bar: a 24-point icon on a pill that fades to the
/// accent at 18 % over 200 ms when it becomes selected, and the label below it. Its object name is the
/// tab's stable key.
class NavItemButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind {
        RailSlot,   ///< label always shown, 12 points both ways
        EvenTab,    ///< equal width, label always shown, selected label 12 points
        ShiftingTab ///< only the selected item labelled, at 14 points
    };

    NavItemButton(const QString &label, Kind kind, Clock &clock, QWidget *parent = nullptr);
    ~NavItemButton() override;

    /// Marks the item selected or not; an animated change starts the pill's fade from where it
    /// stands, otherwise the pill shows its end state at once.
    void setSelected(bool selected, bool animate = true);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    /// How far the pill is towards selected (0 to 1), now.
    [[nodiscard]] double pillFraction() const;
    [[nodiscard]] bool labelShown() const;
    [[nodiscard]] double labelPointSize() const;
    /// Text scaling applied to the label (the rail clamps it).
    void setTextScale(double scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    /// A rail slot answers taps only inside its rounded area (4 in from the sides, 2 from top and bottom).
    bool hitButton(const QPoint &pos) const override;
    /// The shell decides the selection; a click never toggles it.
    void nextCheckState() override {}

private:
    [[nodiscard]] QFont labelFont() const;

    QString m_label;
    Kind m_kind;
    Clock &m_clock;
    bool m_selected = false;
    double m_fadeFrom = 0;
    std::int64_t m_fadeStartMs = 0;
    double m_textScale = 1;
    std::unique_ptr<Timer> m_frames;
};
