/*
 * Ends an uninstall, showing what was left behind when someone may be there to read it. An empty
 * list, or a control uninstall outside the standard location, finishes at once; otherwise the
 * panel's completion leads to the final step, with a timer as the second way there unless a person
 * started it.
 */
#include "core/uninstall/uninstall_finisher.h"

#include "core/files/helper_log.h"

#include <memory>

namespace {

constexpr int kLimitSeconds = 300;

} // namespace

std::string bracketList(const std::vector<std::string> &items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + std::string("\"") + items[i] + "\"";
    return text + "]";
}

void UninstallFinisher::run(const std::vector<std::string> &leftovers, std::optional<UninstallOrigin> origin,
                            bool standardInstall) const
{
    if (!origin)
        log->error("uninstall finished with no recorded route; treating it as a control uninstall");
    if (leftovers.empty()) {
        finish();
        return;
    }
    // An empty origin compares unequal to Person, so a missing route follows the control path.
    const bool person = origin == UninstallOrigin::Person;
    if (!person && !standardInstall) {
        log->info("uninstall leftovers, not shown (control endpoint, data root not the default): "
                  + bracketList(leftovers));
        finish();
        return;
    }
    const std::string name = !origin ? "no route" : person ? "person" : "control";
    log->info("uninstall leftovers shown (" + name + "): " + bracketList(leftovers));
    // Closing the panel and the timer share this holder: whichever comes first empties it, and the
    // other does nothing.
    auto once = std::make_shared<Once>(finish);
    showLeftovers(leftovers, [once] { once->run(); });
    if (person)
        return;
    after(kLimitSeconds, [once, log = log] {
        if (!once->holds())
            return;
        log->info("the leftovers panel was not closed in " + std::to_string(kLimitSeconds)
                  + "s; finishing the uninstall");
        once->run();
    });
}
