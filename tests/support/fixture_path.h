#pragma once

#include <filesystem>
#include <string>

/// The path of a shared fixture. The build points TAVOLUNE_FIXTURES_DIR at "../shared/fixtures"
/// beside the source tree; a checkout nested deeper (a worktree) finds the same folder further
/// up, so look in the ancestors too.
inline std::string sharedFixturePath(const std::string &relative)
{
    namespace fs = std::filesystem;
    const fs::path configured(TAVOLUNE_FIXTURES_DIR);
    if (fs::exists(configured / relative))
        return (configured / relative).string();
    for (fs::path dir = configured.parent_path().parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const fs::path candidate = dir / "shared" / "fixtures" / relative;
        if (fs::exists(candidate))
            return candidate.string();
        if (dir == dir.parent_path())
            break;
    }
    return (configured / relative).string();
}
