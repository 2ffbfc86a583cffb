/*
 * Holds the supervisor's English texts in one constant table and looks them up by key. The rows
 * are turned into a sorted map on first use, and both lookups go through that map. A key without a
 * row is not an error: the caller gets back a text of its own choosing, or the short key it asked
 * for, so a missing row shows up on screen instead of stopping the program.
 */
#include "core/copy/morvant_copy.h"

#include <utility>

namespace {

// Each key may stand here only once: the map built from these rows keeps one row of a duplicate
// pair and drops the other without an error. The order and the blank lines between groups are for
// the reader alone, since the map sorts by key. Neighbouring literals, as in the data note, join
// into one text, so the space at the end of each part matters.
constexpr std::pair<const char *, const char *> kRows[] = {
    {"mac.engine_menu.button_cancel", "Cancel"},
    {"mac.engine_menu.button_ok", "OK"},
    {"mac.engine_menu.button_open_download", "Open Download Page"},
    {"mac.engine_menu.button_quit", "Quit"},
    {"mac.engine_menu.button_retry_uninstall", "Retry Uninstall"},
    {"mac.engine_menu.button_send_feedback", "Send Feedback"},
    {"mac.engine_menu.button_show_details", "Show Details"},
    {"mac.engine_menu.button_try_again", "Try Again"},
    {"mac.engine_menu.button_uninstall", "Uninstall"},

    {"mac.engine_menu.menu_check_updates", "Check for Updates…"},
    {"mac.engine_menu.menu_invite_guests", "Invite Guests…"},
    {"mac.engine_menu.menu_open_app", "Open Tavolune"},
    {"mac.engine_menu.menu_open_at_login", "Open at Login"},
    {"mac.engine_menu.menu_quit", "Quit Tavolune Engine"},
    {"mac.engine_menu.menu_show_logs", "Show Logs"},
    {"mac.engine_menu.menu_start_engine", "Start Engine"},
    {"mac.engine_menu.menu_stop_engine", "Stop Engine"},
    {"mac.engine_menu.menu_uninstall", "Uninstall Tavolune…"},

    {"mac.engine_menu.status_failed", "Tavolune couldn't start"},
    {"mac.engine_menu.status_running", "Tavolune is running"},
    {"mac.engine_menu.status_setting_up", "Setting up Tavolune…"},
    {"mac.engine_menu.status_starting", "Tavolune is starting…"},
    {"mac.engine_menu.status_stopped", "Tavolune is stopped"},
    {"mac.engine_menu.status_updating", "Updating the engine…"},

    {"mac.engine_menu.setup_step_1", "Checking this copy of Tavolune"},
    {"mac.engine_menu.setup_step_2", "Copying the engine"},
    {"mac.engine_menu.setup_step_3", "Downloading the engine's libraries"},
    {"mac.engine_menu.setup_step_4", "Checking audio, vocals and lyrics support"},
    {"mac.engine_menu.setup_step_5", "Downloading the models"},
    {"mac.engine_menu.setup_step_6", "Starting the engine"},

    {"mac.engine_menu.engine_failed_body", "The engine isn't running. Choose Show Logs to see why, or Try Again."},
    {"mac.engine_menu.invite_body", "Guests scan this code with their phone's camera to join your mix."},
    {"mac.engine_menu.invite_failed_body", "The engine didn't return the code. Try again in a moment."},
    {"mac.engine_menu.invite_failed_title", "Couldn't show the invite code"},
    {"mac.engine_menu.invite_title", "Invite guests"},
    {"mac.engine_menu.quit_playing_body", "A mix is playing. Quitting stops the engine and ends the mix."},
    {"mac.engine_menu.quit_playing_title", "Quit and stop the mix?"},
    {"mac.engine_menu.setup_failed_body", "Setup stopped before it finished. Try again, or check the details."},
    {"mac.engine_menu.setup_failed_title", "Setup didn't finish"},
    {"mac.engine_menu.setup_title", "Setting up Tavolune"},
    {"mac.engine_menu.setup_wait", "This can take several minutes."},
    {"mac.engine_menu.uninstall_body", "Your music files stay where they are."},
    {"mac.engine_menu.uninstall_data_note",
     "This removes song analyses and library records, but not your music files, playlists, saved mixes, "
     "recordings, setlists, the changes you made to songs or artwork. It can't be undone."},
    {"mac.engine_menu.uninstall_data_option", "Also remove library data"},
    {"mac.engine_menu.uninstall_failed_body",
     "Choose Retry Uninstall to remove Tavolune again, Try Again to start the engine, or Show Logs to see why."},
    {"mac.engine_menu.uninstall_failed_title", "Uninstall didn't finish"},
    {"mac.engine_menu.uninstall_leftover_body", "Tavolune is removed, except for the items listed below."},
    {"mac.engine_menu.uninstall_leftover_login_item",
     "System Settings still lists Tavolune Engine under Login Items. Turn it off there."},
    {"mac.engine_menu.uninstall_leftover_title", "Some items were left"},
    {"mac.engine_menu.uninstall_title", "Remove Tavolune and its engine?"},
    {"mac.engine_menu.update_available_title", "A new version is available"},
    {"mac.engine_menu.update_current_body", "You have the latest version."},
    {"mac.engine_menu.update_current_title", "Tavolune is up to date"},
    {"mac.engine_menu.update_unknown_body", "Try again later."},
    {"mac.engine_menu.update_unknown_title", "Couldn't check for updates"},

    {"tray.host.detail_engine_down", "Not running"},
    {"tray.host.detail_engine_up", "Running"},
    {"tray.host.detail_version_unknown", "Version unknown"},
};

} // namespace

namespace MorvantCopy {

// The returned reference points at a function-local static, so callers may keep it while the
// program runs and need no copy of the table.
const std::map<std::string, std::string> &byRecordID()
{
    static const std::map<std::string, std::string> table(std::begin(kRows), std::end(kRows));
    return table;
}

// Returns a copy, so the result does not depend on the lifetime of `fallback`. The match is exact
// and case-sensitive, and the fallback stands in only for an absent key: a row with an empty text
// would come back empty.
std::string textOr(const std::string &key, const std::string &fallback)
{
    const auto &table = byRecordID();
    const auto it = table.find(key);
    return it == table.end() ? fallback : it->second;
}

// Prepends the menu prefix for the lookup but falls back to the short key. menuText("menu_quit")
// finds "mac.engine_menu.menu_quit" and gives "Quit Tavolune Engine"; menuText("nope") gives
// "nope", without the prefix. The "tray.host." rows cannot be reached this way and need textOr
// with their full key. `key` must not be null, because a std::string is built from it.
std::string menuText(const char *key)
{
    return textOr(std::string("mac.engine_menu.") + key, key);
}

} // namespace MorvantCopy
