#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// Whether the engine at `serverUrl` ("ws://<host>:<port>") can see this computer's folders: false
/// for another computer; none (read as this computer) for an empty or unreadable address and for the
/// loopback names. Never true.
[[nodiscard]] std::optional<bool> localFilesystemForServerUrl(const QString &serverUrl);
/// The scan folder a "get_scan_status" or capabilities reply names: the first non-blank text of
/// `directory`, `resume.directory` and `library_resume_directory`.
[[nodiscard]] std::optional<QString> scanStatusDirectory(const json::object &reply);
