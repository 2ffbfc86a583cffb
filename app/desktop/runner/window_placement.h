#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

// Where the main window opens and how small it may get: pure rules over frames (window rectangles
// with the title bar, top-left origin) and the screens' available areas.

inline constexpr QSize kMinimumContentSize{912, 600};
inline constexpr QSize kDefaultContentSize{1280, 720};
inline constexpr QRect kAssumedScreen{0, 0, 1440, 900};
inline constexpr int kLeastVisibleTitleStrip = 100;

/// The content area a frame of `area` would have with the window's `frameMargins`, capped at
/// 912 × 600; 912 × 600 when no screen is known.
[[nodiscard]] QSize fittedMinimumContentSize(const std::optional<QRect> &availableArea, const QMargins &frameMargins);

/// The frame that holds 1280 × 720 of content, clamped to the area and centred in it (halves round
/// away from zero). The area is the main screen's, else the first screen's, else 1440 × 900 at 0, 0.
[[nodiscard]] QRect defaultFrame(const std::optional<QRect> &availableArea, const QMargins &frameMargins);

/// Whether a screen shows enough of the saved frame's title-bar strip (the top `titleBarHeight`
/// of the frame): the strip's whole height and at least 100 wide, or all of a narrower strip.
[[nodiscard]] bool screenAcceptsFrame(const QRect &frame, int titleBarHeight, const QRect &availableArea);

/// Moves a frame into an area: no taller than the area, its top edge inside it.
[[nodiscard]] QRect constrainFrameToArea(const QRect &frame, const QRect &availableArea);

/// The frame to open with: the saved one constrained to the first screen that accepts it, else the
/// default frame.
[[nodiscard]] QRect restoredFrame(const std::optional<QRect> &saved, int titleBarHeight,
                                  const std::vector<QRect> &screenAreas, const QRect &fallback);
