#include "standin_diagnostics_answers.h"

#include "engine_standin.h"
#include "standin_json.h"
#include "standin_lasting.h"

#include "kit/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>

namespace json = boost::json;

namespace standin {

namespace {

constexpr qsizetype kMaxFeedbackBytes = 8192;
constexpr int kRecordingRate = 22050;
// Keeps the WAV sizes well within 32 bits: 600 seconds at 22050 samples make 13,230,000 samples,
// or 26,460,000 data bytes.
constexpr int kMaxRecordingSeconds = 600;

// Emits the lowest byte first, as WAV fields need: 22050 (0x5622) in four bytes becomes 22 56 00
// 00. Bits beyond the requested bytes are dropped, so the value has to fit.
void appendLittleEndian(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// A mono 16-bit PCM WAV file of `samples` samples of silence.
QByteArray silentWav(quint32 samples)
{
    const quint32 dataBytes = samples * 2;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out.append("RIFF");
    // The RIFF size leaves out the file's first 8 bytes, so the 44-byte header counts as 36; one
    // second of sound gives 36 + 44100 = 44136.
    appendLittleEndian(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    appendLittleEndian(out, 16, 4);             // the format chunk's size
    appendLittleEndian(out, 1, 2);              // PCM
    appendLittleEndian(out, 1, 2);              // one channel
    appendLittleEndian(out, kRecordingRate, 4); // samples per second
    appendLittleEndian(out, kRecordingRate * 2, 4);
    appendLittleEndian(out, 2, 2); // bytes per sample frame
    appendLittleEndian(out, 16, 2);
    out.append("data");
    appendLittleEndian(out, dataBytes, 4);
    out.append(QByteArray(static_cast<qsizetype>(dataBytes), '\0'));
    return out;
}

/// The real path of `path` when it lies inside `folder` (links resolved), else empty.
QString insideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return {};
    // Resolves links and dot segments, and comes back empty for a path that does not exist, so a
    // missing file is refused below.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The added slash makes the match end at a folder name: with root /tmp/crash,
    // /tmp/crash-old/a.txt does not pass.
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
    // Turns null once the engine is destroyed, which the handlers check before use; the desk is
    // held by shared_ptr and lives as long as a handler keeps it.
    QPointer<EngineStandin> self(&engine);

    engine.setHandler("upload_diagnostics", [desk, self](const json::object &request) {
        const QString asked = QString::fromStdString(textOf(request, "zip_path"));
        QString real = insideFolder(asked, desk->bundleDir);
        if (real.isEmpty())
            real = insideFolder(asked, desk->crashDir);
        QFile file(real);
        if (real.isEmpty() || !file.open(QIODevice::ReadOnly))
            return json::object{{"status", "error"}, {"code", "bundle_missing"}, {"message", "no bundle at that path"}};
        // The ref counts uploads already stored, so the first is DIAG-1. A file that could not be
        // opened never gets this far and uses up no number.
        DiagnosticsUpload upload{real, file.readAll(), "DIAG-" + std::to_string(desk->uploads.size() + 1)};
        json::object reply{{"status", textKnob(self, "diagnostics_status").value_or("ok")}};
        if (const auto code = textKnob(self, "diagnostics_code"))
            reply["code"] = *code;
        if (!(self && self->knob("diagnostics_no_ref")))
            reply["ref"] = upload.ref;
        // Comes after the reply is built, since the move empties upload.ref. An upload is kept
        // even when a knob makes the answer an error.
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
                // A path listed twice is reported once: after the first removal it no longer
                // resolves. The reply holds the resolved path, which can differ from the requested
                // spelling.
                if (!real.isEmpty() && QFile::remove(real))
                    removed.push_back(json::value(real.toStdString()));
            }
        }
        return json::object{{"removed", removed}};
    });
    engine.setHandler("save_recording", [self](const json::object &request) {
        if (const auto status = textKnob(self, "recording_status"))
            return json::object{{"status", *status}, {"code", "recorder_idle"}, {"message", "nothing is playing"}};
        return self ? saveRecording(*self, request) : json::object{};
    });
    engine.setHandler("submit_feedback", [desk, self](const json::object &request) {
        const std::string text = textOf(request, "text");
        // Checked before the knobs, so an overlong note gets this error whatever they say and is
        // not stored. Exactly 8192 bytes still passes.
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

json::object saveRecording(const EngineStandin &engine, const json::object &request)
{
    // Missing gives 60, 0 or a negative gives 1, and 5000 gives 600.
    const std::int64_t seconds = std::clamp<std::int64_t>(jsonInt(request, "last_seconds").value_or(60), 1,
                                                          kMaxRecordingSeconds);
    const auto samples = static_cast<quint32>(seconds * kRecordingRate);
    const QString path = freshExportPath(exportFolder(engine, QStringLiteral("Recordings")),
                                         QStringLiteral("Recording"), QStringLiteral(".wav"));
    // QSaveFile puts the data at path only on commit, so a failed write leaves no partial
    // recording there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(silentWav(samples)) < 0 || !file.commit())
        return json::object{
            {"status", "error"}, {"code", "recording_not_written"}, {"message", file.errorString().toStdString()}};
    return json::object{{"status", "success"}, {"path", path.toStdString()}, {"written_samples", samples}};
}

} // namespace standin
