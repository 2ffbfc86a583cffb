/*
 * Turns a phase into fixed text through two separate switches, one for clients and one for logs.
 * The first folds several phases together, so its result can't be mapped back to a phase; the
 * second keeps all nine apart.
 */
#include "core/state/phase.h"

std::string_view wirePhase(Phase phase)
{
    switch (phase) {
    case Phase::Checking:
        return "starting";
    case Phase::SettingUp:
        return "setting_up";
    case Phase::Updating:
        return "updating";
    case Phase::Starting:
        return "starting";
    case Phase::Running:
        return "running";
    case Phase::Stopping:
        return "stopped";
    case Phase::Stopped:
        return "stopped";
    case Phase::Failed:
        return "failed";
    case Phase::Uninstalling:
        return "stopped";
    }
    // Reached only by a value outside the enum; without it such a call would run off the end.
    return "stopped";
}

std::string_view phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Checking:
        return "checking";
    case Phase::SettingUp:
        return "settingUp";
    case Phase::Updating:
        return "updating";
    case Phase::Starting:
        return "starting";
    case Phase::Running:
        return "running";
    case Phase::Stopping:
        return "stopping";
    case Phase::Stopped:
        return "stopped";
    case Phase::Failed:
        return "failed";
    case Phase::Uninstalling:
        return "uninstalling";
    }
    return "stopped";
}
