#pragma once

#include "kit/json.h"

#include <QString>

#include <optional>

/// A setlist the engine exported: its texts, where it wrote them on the host, and how many songs.
struct SetlistExport
{
    QString markdown;
    QString plaintext;
    std::optional<QString> mdPath;
    std::optional<QString> txtPath;
    int trackCount = 0;
    bool operator==(const SetlistExport &) const = default;
};

/// An "export_setlist" reply: the setlist on "success", else the details text of the refusal
/// ("status: " and the status or "(none)", then the message on its own line when there is one).
struct SetlistExportRead
{
    std::optional<SetlistExport> setlist;
    QString errorDetails;
};
[[nodiscard]] SetlistExportRead readSetlistExport(const json::object &reply);

/// "# songs" without a location, else "# songs saved to <path>.".
[[nodiscard]] QString setlistSubtitle(const SetlistExport &setlist);

/// Writes the Markdown unchanged as UTF-8 to `path`, all or nothing. Throws std::runtime_error with
/// the file error when it cannot open, write or commit.
void writeSetlistFile(const QString &path, const QString &markdown);
