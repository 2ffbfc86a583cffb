#pragma once

#include <QMarginsF>
#include <QSizeF>
#include <QWidget>

#include <QPointer>

namespace Breakpoints {
/// The shortest side is at least 600.
[[nodiscard]] bool isTablet(QSizeF size);
/// The mix inspector offers its edit verbs: at least 1280 wide, or a tablet at least 960 wide.
[[nodiscard]] bool inspectorOffersEditVerbs(QSizeF size);
} // namespace Breakpoints

/// The platform's text scaling as a layout factor: never below 1.
[[nodiscard]] double layoutTextScale(double platformTextScale);
/// The platform's text scaling: the application font's point size against the 10-point default.
[[nodiscard]] double platformTextScale();

inline constexpr double kReadableMaxWidth = 640;
[[nodiscard]] inline double readableMaxWidth()
{
    return kReadableMaxWidth;
}
/// Insets that centre content `contentWidth` wide in `availableWidth`; 16 all round when it does
/// not fit or either value is not finite.
[[nodiscard]] QMarginsF readablePadding(double availableWidth, double contentWidth);
/// The padding at the end side that keeps a part no wider than the readable width.
[[nodiscard]] double readableEndPadding(double availableWidth);

/// Lays its one child out at its start edge, never wider than the readable width.
class ReadableWidth : public QWidget
{
    Q_OBJECT
public:
    explicit ReadableWidth(QWidget *child, QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> m_child;
};
