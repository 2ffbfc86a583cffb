/*
 * Carries the engine's state from one run to the next and names the files it exports. Start-up
 * attaches the store, restores the packs, replays the kept settings, notes anything unreadable and
 * lastly restores the world. Settings are kept by wrapping the handlers already installed, so
 * those must be in place before keepBetweenRuns is called.
 */
#include "standin_lasting.h"

#include "engine_standin.h"
#include "standin_pack_answers.h"
#include "standin_state_store.h"
#include "standin_transport.h"
#include "standin_world.h"

#include "kit/json.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace json = boost::json;

namespace standin {

namespace {

constexpr auto kSettingsPart = "settings";

/// A setting the engine keeps: the action that sets it, the field it takes and the field its
/// answer echoes.
struct KeptSetting
{
    const char *action;
    const char *requestField;
    const char *answerField;
};

// The store uses the answer's field as its key. For the mix quality, a value is kept under
// "mix_quality" and replayed as the request field "tier".
constexpr KeptSetting kKeptSettings[] = {
    {"set_content_filter_strength", "strength", "strength"},
    {"set_prefer_english", "enabled", "enabled"},
    {"set_mix_quality", "tier", "mix_quality"},
    {"set_variety", "variety", "variety"},
    {"set_master_gain", "master_gain_db", "master_gain_db"},
    {"set_target_bpm", "target_bpm", "target_bpm"},
};

// An answer without a status counts as success, since plain answers may carry none.
bool succeeded(const json::object &answer)
{
    const auto status = jsonString(answer, "status");
    return !status || *status == "success";
}

/// Replays the kept settings through their own answers, then saves every accepted change.
void keepSettings(EngineStandin &engine)
{
    const json::value *kept = engine.stateStore().part(kSettingsPart);
    // An unreadable part is reported and then treated as absent; the handlers are still wrapped,
    // so later changes are saved.
    if (kept && !kept->is_object()) {
        engine.stateStore().partUnreadable(kSettingsPart, "not an object");
        kept = nullptr;
    }
    for (const KeptSetting &setting : kKeptSettings) {
        // Takes the present handler before it is replaced below. The wrapper calls this one, and
        // an action without a handler is skipped.
        EngineStandin::Handler set = engine.handler(setting.action);
        if (!set)
            continue;
        if (kept)
            if (const json::value *value = kept->get_object().if_contains(setting.answerField)) {
                // Goes through the unwrapped handler, so the usual checks apply to a kept value
                // while replaying it saves nothing.
                const json::object answer = set(json::object{{setting.requestField, *value}});
                // A value counts as taken only if the answer succeeds and echoes the field. One
                // bad value is reported and the remaining settings are still replayed.
                if (!succeeded(answer) || !answer.contains(setting.answerField))
                    engine.stateStore().partUnreadable(kSettingsPart,
                                                       std::string(setting.answerField) + " is not a value it takes");
            }
        engine.setHandler(setting.action, [set, setting, &engine](const json::object &request) {
            json::object answer = set(request);
            // Points into `answer`, which therefore has to stay untouched until the value is
            // copied below.
            const json::value *echoed = answer.if_contains(setting.answerField);
            if (!echoed || !succeeded(answer))
                return answer;
            StandinStateStore &store = engine.stateStore();
            const json::value *saved = store.part(kSettingsPart);
            // Starts from a copy of what is kept, so saving one setting does not drop the others.
            json::object settings = saved && saved->is_object() ? saved->get_object() : json::object{};
            // The echoed value is kept, not the requested one: if a gain of 8 is answered with 6,
            // the next run starts with 6.
            settings[setting.answerField] = *echoed;
            store.put(kSettingsPart, std::move(settings));
            return answer;
        });
    }
}

} // namespace

void keepBetweenRuns(EngineStandin &engine, std::shared_ptr<StandinStateStore> store)
{
    // Must come first, as the steps below reach the store through the engine.
    engine.setStateStore(std::move(store));
    const StandinStateStore &kept = engine.stateStore();
    restorePacks(engine);
    keepSettings(engine);
    // Asked after the packs and settings were read, so that what they report can be included.
    if (const auto &unreadable = kept.unreadable()) {
        // The notice names the mix that was to be reopened, which the note beside the state file
        // keeps even when the state file itself is lost.
        std::string name = kept.note(QString::fromLatin1(kOpenMixNote)).value_or("");
        if (name.empty())
            name = "Unnamed mix";
        engine.mix().restoreNotice = json::object{
            {"kind", "mix_unreadable"},
            {"mix_name", name},
            {"message", "The engine's saved state could not be read (" + unreadable->reason
                            + "), so it started with a new mix. The unreadable file was kept as " + unreadable->keptAs
                            + "."},
            {"kept_as", unreadable->keptAs},
        };
    }
    // Everything kept is read now, so a part that cannot be read is kept aside before any save.
    engine.world().restore();
}

QString exportFolder(const EngineStandin &engine, const QString &name)
{
    const QString folder = QDir(engine.stateStore().filesFolder()).absoluteFilePath(name);
    // Creates missing parent folders as well, and does nothing harmful when the folder is already
    // there.
    QDir().mkpath(folder);
    return folder;
}

QString freshExportPath(const QString &folder, const QString &stem, const QString &suffix)
{
    const QString base = stem + QDateTime::currentDateTime().toString(QStringLiteral(" yyyy-MM-dd HHmmss"));
    QString path = QDir(folder).filePath(base + suffix);
    // The time stops at seconds, so two exports within one second would share a name; the second
    // gets " (2)" before the suffix, the next " (3)". The file is not created here, so a caller
    // must write it before asking for another.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(base + QStringLiteral(" (%1)").arg(n) + suffix);
    return path;
}

} // namespace standin
