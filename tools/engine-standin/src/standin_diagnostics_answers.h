#pragma once

#include <QByteArray>
#include <QString>

#include <boost/json/object.hpp>

#include <memory>
#include <vector>

class EngineStandin;

namespace standin {

/// What the stand-in engine received through "upload_diagnostics".
struct DiagnosticsUpload
{
    QString path;
    QByteArray bytes;
    std::string ref;
};

/// The engine's diagnostics desk. "upload_diagnostics" reads `zip_path` only inside `bundleDir` (the
/// client's bundle folder) or among the crash reports it made in `crashDir`; any other path is
/// "bundle_missing". "discard_crash_reports" deletes only reports it made. Knobs (EngineStandin::
/// setKnob): "diagnostics_status" and "diagnostics_code" replace the upload's answer,
/// "diagnostics_no_ref" leaves the ref out; "recording_status" fails "save_recording";
/// "feedback_status" and "feedback_code" replace the feedback answer; "update_check" is the whole
/// "get_update_check" reply.
struct DiagnosticsDesk
{
    QString bundleDir;
    QString crashDir;
    std::vector<DiagnosticsUpload> uploads;
    std::vector<std::string> feedback;
    /// Writes a crash report into `crashDir` and returns its path.
    QString makeCrashReport(const QString &name, const QByteArray &bytes = "crash\n");
};

std::shared_ptr<DiagnosticsDesk> installDiagnosticsAnswers(EngineStandin &engine, QString bundleDir, QString crashDir);

/// The success answer of "save_recording": the last `last_seconds` (60 unless the request says
/// otherwise, at most 600) of what played, written as a WAV file in the engine's "Recordings"
/// folder and answered with its absolute `path` and `written_samples`. Nothing sounds in a
/// stand-in, so the recording is silence. An error answer when the file cannot be written.
[[nodiscard]] boost::json::object saveRecording(const EngineStandin &engine, const boost::json::object &request);

} // namespace standin
