#pragma once

#include <optional>

/// The height of the band at a region's top and bottom edge in which a dragged song scrolls it.
[[nodiscard]] double edgeBandFor(double height);

/// Pixels per second to scroll a region spanning `top`..`bottom` (global coordinates) while a song
/// is dragged at `y`: negative towards the start, none outside the edge bands or the region.
[[nodiscard]] std::optional<double> edgeScrollVelocity(double bottom, double y, double top);

/// Where a song dropped at `localY` on the row at `index` goes: before it on the upper half, after
/// it on the lower half; none for a row without a positive height.
[[nodiscard]] std::optional<int> insertSlotFor(double localY, double rowHeight, int index);

/// The index a row dragged from `from` ends at when dropped at `slot` of the list before the move.
[[nodiscard]] int reorderFinalIndex(int from, int slot);
