#pragma once

/// Tasks started by `fireAndForget` that have not ended. Once their owner is gone each ends at its
/// next step (a waiting request fails as the link shuts down, a poll's next tick finds its owner
/// gone); one that stays is suspended for good.
[[nodiscard]] int runningDetachedTasks();
