#include "standin_diagnostics_answers.h"

#include "engine_standin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace json = boost::json;

namespace standin {

namespace {

constexpr qsizetype kMaxFeedbackBytes = 8192;

std::string textOf(const json::object &request, const char *key)
{
    const auto *v = request.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

/// The real path of `path` when it lies inside `folder` (links resolved), else empty.
QString insideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return {};
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || root.isEmpty() || !real.startsWith(root + u'/'))
        return {};
    return QFileInfo(real).isFile() ? real : QString();
}

std::optional<std::string> textKnob(const EngineStandin *engine, const char *name)
{
    const json::value *v = engine ? engine->knob(name) : nullptr;
    return v && v->is_string() ? std::optional(std::string(v->get_string())) : std::nullopt;
}

} // namespace

QString DiagnosticsDesk::makeCrashReport(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(crashDir);
    const QString path = QDir(crashDir).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

std::shared_ptr<DiagnosticsDesk> installDiagnosticsAnswers(EngineStandin &engine, QString bundleDir, QString crashDir)
{
    auto desk = std::make_shared<DiagnosticsDesk>();
    desk->bundleDir = std::move(bundleDir);
    desk->crashDir = std::move(crashDir);
    QPointer<EngineStandin> self(&engine);

    engine.setHandler("upload_diagnostics", [desk, self](const json::object &request) {
        const QString asked = QString::fromStdString(textOf(request, "zip_path"));
        QString real = insideFolder(asked, desk->bundleDir);
        if (real.isEmpty())
            real = insideFolder(asked, desk->crashDir);
        QFile file(real);
        if (real.isEmpty() || !file.open(QIODevice::ReadOnly))
            return json::object{{"status", "error"}, {"code", "bundle_missing"}, {"message", "no bundle at that path"}};
        DiagnosticsUpload upload{real, file.readAll(), "DIAG-" + std::to_string(desk->uploads.size() + 1)};
        json::object reply{{"status", textKnob(self, "diagnostics_status").value_or("ok")}};
        if (const auto code = textKnob(self, "diagnostics_code"))
            reply["code"] = *code;
        if (!(self && self->knob("diagnostics_no_ref")))
            reply["ref"] = upload.ref;
        desk->uploads.push_back(std::move(upload));
        return reply;
    });
    engine.setHandler("list_crash_reports", [desk](const json::object &) {
        json::array reports;
        const QDir dir(desk->crashDir);
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files, QDir::Name))
            reports.push_back(
                json::object{{"path", info.absoluteFilePath().toStdString()}, {"worker", "mix"}, {"returncode", -11}});
        return json::object{{"reports", reports}};
    });
    engine.setHandler("discard_crash_reports", [desk](const json::object &request) {
        json::array removed;
        if (const auto *paths = request.if_contains("paths"); paths && paths->is_array()) {
            for (const json::value &p : paths->get_array()) {
                const QString real = p.is_string() ? insideFolder(QString::fromStdString(std::string(p.get_string())),
                                                                  desk->crashDir)
                                                   : QString();
                if (!real.isEmpty() && QFile::remove(real))
                    removed.push_back(json::value(real.toStdString()));
            }
        }
        return json::object{{"removed", removed}};
    });
    engine.setHandler("save_recording", [self](const json::object &) {
        if (const auto status = textKnob(self, "recording_status"))
            return json::object{{"status", *status}, {"code", "recorder_idle"}, {"message", "nothing is playing"}};
        return json::object{{"status", "success"}, {"path", "recordings/harbour-last-minute.wav"}};
    });
    engine.setHandler("submit_feedback", [desk, self](const json::object &request) {
        const std::string text = textOf(request, "text");
        if (qsizetype(text.size()) > kMaxFeedbackBytes)
            return json::object{{"status", "error"}, {"code", "text_too_large"}, {"message", "note too long"}};
        json::object reply{{"status", textKnob(self, "feedback_status").value_or("ok")}};
        if (const auto code = textKnob(self, "feedback_code"))
            reply["code"] = *code;
        if (reply.at("status") == "ok")
            desk->feedback.push_back(text);
        return reply;
    });
    engine.setHandler("get_update_check", [self](const json::object &) {
        if (const json::value *v = self ? self->knob("update_check") : nullptr; v && v->is_object())
            return v->get_object();
        return json::object{{"status", "success"}, {"verdict", "up_to_date"}, {"current", TAVOLUNE_APP_VERSION}};
    });
    return desk;
}

} // namespace standin
