#pragma once

#include <map>
#include <string>

/// The supervisor's English texts by copy key.
namespace MorvantCopy {

/// Built once on first use (safe from any thread) and read-only afterwards.
[[nodiscard]] const std::map<std::string, std::string> &byRecordID();

/// The text of `key`; `fallback` when the table has no such key.
[[nodiscard]] std::string textOr(const std::string &key, const std::string &fallback);

/// The engine menu's text of `key` (under "mac.engine_menu."); the key itself when the table has none.
[[nodiscard]] std::string menuText(const char *key);

} // namespace MorvantCopy
