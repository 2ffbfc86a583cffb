/*
 * Sends a diagnostic bundle through the engine, or saves one where the user chooses, and turns
 * failures into a sentence for the user plus technical detail. Sending builds a bundle unless it
 * was given one, uploads it and reads status, code and ref from the reply. Saving asks for the
 * path first, then builds, copies the bundle there and deletes the temporary one. In both, an
 * exception from building, uploading or the dialog is kept as an exception_ptr and becomes a
 * failed result after its handler has ended.
 */
#include "services/diagnostics/diagnostics_send.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/json.h"
#include "kit/log/app_log.h"
#include "services/diagnostics/host_log_sources.h"

#include <QFile>
#include <QStringList>

#include <exception>

namespace {

// Each read takes at most 1 MiB, so a large bundle is not held in memory as a whole.
constexpr qint64 kCopyChunk = 1 << 20;
constexpr std::int64_t kSaveHostBudget = 10'485'760;

const QString kCannotSendHere = QStringLiteral(
    "This copy of Tavolune can't send diagnostics. Save them instead and attach the file to your report.");
const QString kPrepareFailed = QStringLiteral("Couldn't prepare the diagnostics. Try again.");
const QString kNoRef = QStringLiteral("Diagnostics were sent, but no reference code came back.");
const QString kSendFailed = QStringLiteral("Couldn't send diagnostics. Try again.");
const QString kSaveFailed = QStringLiteral("Couldn't save the diagnostics file. Try again.");

std::optional<QString> optionalText(const json::object &reply, std::string_view key)
{
    return jsonQString(reply, key);
}

} // namespace

// The code is tested before the status because it is more exact: "error" with "no_ref" still gives
// the sentence that the diagnostics were sent. An absent code equals none of the strings, so then
// the status decides.
QString diagnosticSendFallbackMessage(const QString &status, const std::optional<QString> &code)
{
    if (code == QStringLiteral("no_ref"))
        return kNoRef;
    if (code == QStringLiteral("no_core_server"))
        return kCannotSendHere;
    if (code == QStringLiteral("bundle_missing") || code == QStringLiteral("bundle_unreadable"))
        return kPrepareFailed;
    if (status == u"disabled")
        return kCannotSendHere;
    if (status == u"unreachable")
        return QStringLiteral("Couldn't send diagnostics. Check your internet connection, or save them and attach the "
                              "file to your report.");
    // A reply that said "ok" without a ref was sent; one that said "error" was not.
    if (status == u"ok")
        return kNoRef;
    // Reached for any status not named above, and for an empty one, which is what the caller
    // passes when the reply had no status.
    return QStringLiteral("Couldn't send diagnostics. Save them instead and attach the file to your report.");
}

// The tools are taken by value so that the coroutine owns its copy and the functions stay alive
// while it is suspended. A failed build ends as "build_failed" and a failed upload as
// "transport_error"; neither carries a code.
QCoro::Task<DiagnosticSendResult> buildAndSendDiagnostics(DiagnosticsTools tools, std::optional<QString> bundlePath)
{
    // An empty path counts as no path, so a new bundle is built for it too.
    QString path = bundlePath.value_or(QString());
    if (path.isEmpty()) {
        std::exception_ptr failure;
        try {
            // Choosing the sources is inside the try because it can throw as well, when a log file
            // cannot be measured.
            std::vector<LogSource> sources = tools.hostLogSources(kHostLogBudgetBytes);
            std::unique_ptr<DiagnosticBundleService> service = tools.bundleService();
            // The engine log is required here, unlike in saveDiagnostics. The service stays in a
            // local so that it outlives the wait for its task.
            QCoro::Task<DiagnosticBundleResult> building = service->build(std::move(sources), true);
            path = (co_await std::move(building)).path;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return DiagnosticSendResult{QStringLiteral("build_failed"), std::nullopt, kPrepareFailed,
                                           FatalHandler::describe(failure), std::nullopt};
    }

    json::object reply;
    std::exception_ptr failure;
    try {
        QCoro::Task<json::object> uploading = tools.upload(path);
        reply = co_await std::move(uploading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return DiagnosticSendResult{QStringLiteral("transport_error"), std::nullopt, kSendFailed,
                                       FatalHandler::describe(failure), std::nullopt};

    const std::optional<QString> status = optionalText(reply, "status");
    const std::optional<QString> message = optionalText(reply, "message");
    const std::optional<QString> ref = optionalText(reply, "ref");
    // The same condition as DiagnosticSendResult::ok(): a status of "ok" without a usable ref goes
    // on to the fallback below.
    if (status == QStringLiteral("ok") && ref && !ref->isEmpty())
        co_return DiagnosticSendResult{QStringLiteral("ok"), ref, ProductCopy::settingsSessionDiagnosticsSent(*ref),
                                       QString(), std::nullopt};

    const std::optional<QString> code = optionalText(reply, "code");
    QStringList detail;
    detail << QStringLiteral("status: ") + status.value_or(QStringLiteral("(none)"));
    if (code)
        detail << QStringLiteral("code: ") + *code;
    if (message && !message->isEmpty())
        detail << *message;
    // An "ok" that lacks a ref is returned as "error", while the sentence is still chosen from the
    // original status. A reply of only {"status":"ok"} thus gives status "error", the message that
    // no reference code came back, and the detail "status: ok".
    const QString resultStatus = (!status || *status == u"ok") ? QStringLiteral("error") : *status;
    co_return DiagnosticSendResult{resultStatus, std::nullopt,
                                   diagnosticSendFallbackMessage(status.value_or(QString()), code), detail.join(u'\n'),
                                   code};
}

// The first failure is kept in `error`, and each later step runs only while it is empty, so the
// message names the original cause.
void writeChosenDiagnosticsFile(const QString &bundlePath, const QString &chosenPath)
{
    QFile in(bundlePath);
    QFile out(chosenPath);
    std::optional<std::string> error;
    // The bundle is opened first: if it cannot be read, the chosen file is not opened, and one
    // that already exists there is not truncated.
    if (!in.open(QIODevice::ReadOnly))
        error = ("could not read " + bundlePath + ": " + in.errorString()).toStdString();
    else if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error = ("could not write " + chosenPath + ": " + out.errorString()).toStdString();
    while (!error && !in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunk);
        // An empty chunk can mean a failed read as well as the end, so the error state has to be
        // asked.
        if (in.error() != QFileDevice::NoError)
            error = ("could not read " + bundlePath + ": " + in.errorString()).toStdString();
        else if (out.write(chunk) != chunk.size())
            error = ("could not write " + chosenPath + ": " + out.errorString()).toStdString();
    }
    // Written bytes may still sit in QFile's buffer; a full disk can show up only when they are
    // flushed.
    if (!error && !out.flush())
        error = ("could not write " + chosenPath + ": " + out.errorString()).toStdString();
    // Read before close(), which resets it. It tells whether this call opened and truncated the
    // target; if not, a file found there is not ours to delete.
    const bool wasOpen = out.isOpen();
    out.close();
    if (!error && out.error() != QFileDevice::NoError)
        error = ("could not write " + chosenPath + ": " + out.errorString()).toStdString();
    if (!error)
        return;
    // A failed removal is only logged, so that the caller still gets the error that spoiled the
    // copy.
    if (wasOpen && QFile::exists(chosenPath) && !QFile::remove(chosenPath))
        AppLog::w(QStringLiteral("diagnostics"), QStringLiteral("could not remove a partly written bundle"),
                  QStringLiteral("%1: %2").arg(chosenPath, out.errorString()));
    throw std::runtime_error(*error);
}

// `dialog` is held by reference and must live until the path has been chosen. Asking before
// building means that a cancelled save costs no bundle.
QCoro::Task<DiagnosticsSaveOutcome> saveDiagnostics(DiagnosticsTools tools, DiagnosticsSaveDialog &dialog)
{
    std::unique_ptr<DiagnosticBundleService> service = tools.bundleService();
    // The name is taken once and used both as the dialog's suggestion and for the bundle itself.
    const QString name = service->newZipFileName();

    std::optional<QString> chosen;
    std::exception_ptr failure;
    bool unavailable = false;
    try {
        chosen = co_await dialog.chooseSavePath(name);
    } catch (const SaveDialogUnavailable &) {
        unavailable = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return DiagnosticsSaveOutcome{
            std::nullopt, unavailable ? QStringLiteral("This device can't save or share this file.") : kSaveFailed,
            FatalHandler::describe(failure)};
    // Checked after `failure`, because a dialog that threw leaves `chosen` empty too and would
    // look like a cancel.
    if (!chosen)
        co_return DiagnosticsSaveOutcome{};

    QString bundle;
    try {
        std::vector<LogSource> sources = tools.hostLogSources(kSaveHostBudget);
        // The engine log is optional here, so its absence alone need not stop a save.
        QCoro::Task<DiagnosticBundleResult> building = service->build(std::move(sources), false, name);
        bundle = (co_await std::move(building)).path;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return DiagnosticsSaveOutcome{std::nullopt, kSaveFailed, FatalHandler::describe(failure)};

    DiagnosticsSaveOutcome outcome{chosen, std::nullopt, QString()};
    try {
        writeChosenDiagnosticsFile(bundle, *chosen);
    } catch (const std::exception &e) {
        outcome = DiagnosticsSaveOutcome{std::nullopt, QStringLiteral("Couldn't save the file."),
                                         QString::fromUtf8(e.what())};
    }
    // Removed whether or not the copy worked. A failure here is only logged, since it does not
    // change what the user got.
    QFile temporary(bundle);
    if (!temporary.remove())
        AppLog::w(QStringLiteral("diagnostics"), QStringLiteral("could not remove the temporary bundle"),
                  temporary.errorString());
    co_return outcome;
}
