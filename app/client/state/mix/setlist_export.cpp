/*
 * Reads an export reply into either a setlist or refusal details, words its subtitle, and saves
 * the Markdown to a file. Reading tolerates absent fields, while writing reports failure by
 * throwing.
 */
#include "state/mix/setlist_export.h"

#include "generated/product_copy.h"

#include <QSaveFile>

#include <stdexcept>

SetlistExportRead readSetlistExport(const json::object &reply)
{
    SetlistExportRead read;
    const std::optional<QString> status = jsonQString(reply, "status");
    // A missing status also compares unequal, so it is treated as a refusal and reported as
    // "(none)".
    if (status != QStringLiteral("success")) {
        read.errorDetails = QStringLiteral("status: ") + status.value_or(QStringLiteral("(none)"));
        if (const auto message = jsonQString(reply, "message"))
            read.errorDetails += QLatin1Char('\n') + *message;
        return read;
    }
    SetlistExport setlist;
    setlist.markdown = jsonQString(reply, "markdown").value_or(QString());
    setlist.plaintext = jsonQString(reply, "plaintext").value_or(QString());
    // Paths and summary are optional: without them the paths stay unset and the track count stays
    // 0.
    if (const json::value *paths = jsonMember(reply, "paths"); paths && paths->is_object()) {
        setlist.mdPath = jsonQString(paths->get_object(), "md");
        setlist.txtPath = jsonQString(paths->get_object(), "txt");
    }
    if (const json::value *summary = jsonMember(reply, "summary"); summary && summary->is_object()) {
        if (const json::value *tracks = jsonMember(summary->get_object(), "tracks"); tracks && tracks->is_array())
            setlist.trackCount = static_cast<int>(tracks->get_array().size());
    }
    read.setlist = std::move(setlist);
    return read;
}

QString setlistSubtitle(const SetlistExport &setlist)
{
    if (!setlist.mdPath)
        return ProductCopy::musicFoldersSongs(setlist.trackCount);
    return ProductCopy::settingsSessionSetlistSubtitleWithPath(setlist.trackCount, *setlist.mdPath);
}

void writeSetlistFile(const QString &path, const QString &markdown)
{
    // QSaveFile writes to a temporary file and replaces the target only on `commit`, so a failure
    // before that leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = markdown.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // Copied before `cancelWriting`, which can replace the error text with its own.
        const QString error = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(error.toStdString());
    }
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}
