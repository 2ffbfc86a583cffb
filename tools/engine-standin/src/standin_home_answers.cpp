#include "standin_home_answers.h"

#include "engine_standin.h"
#include "standin_engine_answers.h"
#include "standin_transport.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;

namespace standin {

namespace {

struct SavedMixes
{
    std::vector<std::string> names{"Late Harbour Session", "Friday"};
    std::string open = "Late Harbour Session";
    int created = 0;

    [[nodiscard]] bool has(const std::string &name) const
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
};

std::string textOf(const json::object &request, const char *key)
{
    const auto *v = request.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

json::object refused(const std::string &code, const std::string &message)
{
    return json::object{{"status", "error"}, {"code", code}, {"message", message}};
}

} // namespace

void installHomeAnswers(EngineStandin &engine)
{
    auto mixes = std::make_shared<SavedMixes>();
    // The handlers live in the engine: it outlives every call of theirs.
    EngineStandin *self = &engine;
    // A knob named after the action refuses it with its code.
    const auto knobRefusal = [self](const std::string &action) -> std::optional<json::object> {
        const json::value *code = self->knob("mix_refusal_" + action);
        if (!code || !code->is_string())
            return std::nullopt;
        return refused(std::string(code->get_string()), "refused by the stand-in");
    };

    // The mix opened or started becomes the engine's mix: stopped at its start, and every client
    // hears of it.
    QPointer<EngineStandin> guard(self);
    const auto becomeCurrent = [guard](const std::string &name) {
        StandinMix &mix = guard->mix();
        mix.name = name;
        mix.open(mixContent());
        QTimer::singleShot(0, guard, [guard] {
            if (!guard)
                return;
            guard->pushMixView();
            guard->pushPlayback();
        });
    };

    engine.setHandler("list_mixes", [mixes](const json::object &) {
        json::array list;
        for (const std::string &name : mixes->names)
            list.push_back(json::object{{"name", name}});
        return json::object{{"mixes", std::move(list)}};
    });
    engine.setHandler("new_mix", [mixes, becomeCurrent](const json::object &request) {
        std::string name = textOf(request, "name");
        if (name.empty())
            name = "New Mix " + std::to_string(++mixes->created);
        if (!mixes->has(name))
            mixes->names.push_back(name);
        mixes->open = name;
        becomeCurrent(name);
        return json::object{{"mix_name", name}};
    });
    engine.setHandler("load_mix", [mixes, knobRefusal, becomeCurrent](const json::object &request) {
        if (auto refusal = knobRefusal("load_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!mixes->has(name))
            return refused("mix_not_found", "no saved mix " + name);
        mixes->open = name;
        becomeCurrent(name);
        return json::object{{"status", "success"}, {"mix_name", name}};
    });
    engine.setHandler("rename_mix", [mixes, knobRefusal, self](const json::object &request) {
        if (auto refusal = knobRefusal("rename_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        const std::string to = textOf(request, "new_name");
        if (!mixes->has(name))
            return refused("mix_not_found", "no saved mix " + name);
        if (to.empty())
            return refused("mix_name_invalid", "a mix needs a name");
        if (mixes->has(to))
            return refused("mix_name_taken", to + " exists");
        std::replace(mixes->names.begin(), mixes->names.end(), name, to);
        if (mixes->open == name) {
            mixes->open = to;
            self->mix().name = to;
        }
        return json::object{{"status", "success"}, {"name", to}};
    });
    engine.setHandler("duplicate_mix", [mixes, knobRefusal](const json::object &request) {
        if (auto refusal = knobRefusal("duplicate_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!mixes->has(name))
            return refused("mix_not_found", "no saved mix " + name);
        std::string copy = name + " copy";
        for (int n = 2; mixes->has(copy); ++n)
            copy = name + " copy " + std::to_string(n);
        mixes->names.push_back(copy);
        return json::object{{"status", "success"}, {"name", copy}};
    });
    engine.setHandler("delete_mix", [mixes, knobRefusal](const json::object &request) {
        if (auto refusal = knobRefusal("delete_mix"))
            return *refusal;
        const std::string name = textOf(request, "name");
        if (!mixes->has(name))
            return refused("mix_not_found", "no saved mix " + name);
        if (mixes->open == name)
            return refused("mix_is_open", name + " is open");
        mixes->names.erase(std::remove(mixes->names.begin(), mixes->names.end(), name), mixes->names.end());
        return json::object{{"status", "success"}};
    });
    engine.setHandler("stop_catalog_processing", [self](const json::object &) {
        json::object reply{{"status", "success"}};
        if (const json::value *status = self->knob("stop_status"))
            reply["status"] = *status;
        if (const json::value *resumes = self->knob("stop_resumes"))
            reply["resumes"] = *resumes;
        if (const json::value *finishing = self->knob("stop_finishing"))
            reply["finishing"] = *finishing;
        return reply;
    });
}

} // namespace standin
