/*
 * Stateless helpers that read an engine address and an engine reply; both answer with an empty
 * optional instead of failing when the input is unusable.
 */
#include "state/onboarding/onboarding_addresses.h"

#include <QUrl>

namespace {

std::optional<QString> nonBlankText(const json::value *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // Trimming only decides whether the text is blank; the text itself is returned untrimmed, so a
    // folder name with outer spaces survives.
    return text;
}

} // namespace

std::optional<bool> localFilesystemForServerUrl(const QString &serverUrl)
{
    if (serverUrl.isEmpty())
        return std::nullopt;
    const QUrl url(serverUrl, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty() || host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("0.0.0.0") || host == QLatin1String("::1"))
        return std::nullopt;
    return false;
}

std::optional<QString> scanStatusDirectory(const json::object &reply)
{
    if (auto direct = nonBlankText(reply.if_contains("directory")))
        return direct;
    if (const json::value *resume = reply.if_contains("resume"); resume && resume->is_object()) {
        if (auto nested = nonBlankText(resume->get_object().if_contains("directory")))
            return nested;
    }
    return nonBlankText(reply.if_contains("library_resume_directory"));
}
