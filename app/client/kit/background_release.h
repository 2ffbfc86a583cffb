#pragma once

#include <memory>

/// Drops a share of a large immutable structure on a worker thread. When it was the last share, the
/// structure is freed there: freeing a large mix view takes the best part of a millisecond, which the
/// thread that replaced it (the UI thread) should not spend. Whatever the share still holds is freed
/// before the program ends.
void releaseInBackground(std::shared_ptr<const void> share);
