/*
 * Turns the published engine phase into the rows of the Engine menu, and a chosen command into the
 * method name the client is called with. A fixed table ties each known phase to its status text
 * and to the state of the Start or Stop row.
 */
#include "dock_menu_model.h"

QString dockCommandMethod(DockCommand command)
{
    switch (command) {
    case DockCommand::StartEngine:
        return QStringLiteral("startEngine");
    case DockCommand::StopEngine:
        return QStringLiteral("stopEngine");
    case DockCommand::InviteGuests:
        break;
    }
    return QStringLiteral("inviteGuests");
}

DockMenuModel DockMenuModel::make(const std::optional<QString> &phase, bool canInvite)
{
    struct Row
    {
        const char16_t *phase;
        const char16_t *status;
        bool stop;
        bool enabled;
    };
    // While the engine is set up or updated, Start is shown but disabled. Stop is already offered
    // during "starting", so a slow start can be broken off.
    static constexpr Row kRows[] = {
        {u"running", u"Tavolune is running", true, true},
        {u"starting", u"Tavolune is starting\u2026", true, true},
        {u"setting_up", u"Setting up Tavolune\u2026", false, false},
        {u"updating", u"Updating the engine\u2026", false, false},
        {u"stopped", u"Tavolune is stopped", false, true},
        {u"failed", u"Tavolune couldn't start", false, true},
    };
    // Stands for no phase and for a phase the table lacks: an unknown status with Start disabled.
    Row row{u"", u"Engine status unknown", false, false};
    if (phase) {
        for (const Row &candidate : kRows) {
            if (*phase == QStringView(candidate.phase)) {
                row = candidate;
                break;
            }
        }
    }
    DockMenuModel model;
    model.items.push_back({Kind::Status, QString::fromUtf16(row.status), false});
    model.items.push_back({Kind::InviteGuests, QStringLiteral("Invite Guests\u2026"), canInvite});
    model.items.push_back(row.stop ? Item{Kind::StopEngine, QStringLiteral("Stop Engine"), row.enabled}
                                   : Item{Kind::StartEngine, QStringLiteral("Start Engine"), row.enabled});
    return model;
}
