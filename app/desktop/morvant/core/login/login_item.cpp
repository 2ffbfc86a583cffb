/*
 * Registers, removes and reports the entry that starts the program at login, and decides when that
 * entry needs to change. LoginItemReconciler works through the LoginItemService interface: it
 * reads status(), picks an action from that status, the user's choice and the saved record, then
 * calls registerItem() or unregisterItem() and reads the status again. The autostart service keeps
 * its state on disk as one desktop file, while the dry-run service keeps it in memory and logs.
 * Errors travel as optional strings, where an empty optional means success.
 */
#include "core/login/login_item.h"

#include "core/files/file_bytes.h"
#include "core/files/helper_log.h"
#include "core/files/property_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string flag(bool value)
{
    return value ? "true" : "false";
}

std::string prefix(const LoginItemService &service)
{
    return service.isDryRun() ? "login-item dry: " : "login-item: ";
}

// One argument of Exec by the Desktop Entry rules: in double quotes with ", `, $ and \ escaped,
// then the string-value escapes on top (a backslash doubled, a line feed as \n), and % doubled.
std::string quotedExecArgument(const std::string &path)
{
    // First pass: a path a$b becomes "a\$b" with the quotes included.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // Second pass, over the result of the first, so the backslashes added there are doubled as
    // well: "a\$b" becomes "a\\$b", and one backslash in the path ends up as four. Swapping the
    // passes would give a different string. A percent sign is doubled because a single one starts
    // a field code in Exec.
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\r')
            value += "\\r";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

// Writes the text to a temporary file beside the target and renames it over the target, so a
// reader finds either the old entry or the whole new one. The path must be absolute and hold a
// folder part. Returns the failing path with the system's error text, or nothing on success.
// mkstemp creates the file for its owner alone, hence the change to 0644 before the rename.
std::optional<std::string> writeAtomically(const std::string &path, const std::string &text)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    std::string made;
    // Creates each missing parent in turn: for /a/b/c it tries /a, /a/b and /a/b/c, and an
    // existing one counts as success. Starting at 1 steps over the leading slash.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            made = folder.substr(0, pos);
            if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
                return made + ": " + std::strerror(errno);
        }
    }
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkstemp fills in the X characters in place, so the string must be writable.
    std::string temp = folder + "/.com.tavolune.app.engine.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return temp + ": " + std::strerror(errno);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from the count already written
    // and retries when a signal interrupts it.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The text is taken before close and unlink, since either may overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return temp + ": " + why;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return path + ": " + why;
    }
    return std::nullopt;
}

} // namespace

const char *loginItemStatusName(LoginItemStatus status)
{
    switch (status) {
    case LoginItemStatus::Enabled:
        return "enabled";
    case LoginItemStatus::RequiresApproval:
        return "requiresApproval";
    case LoginItemStatus::NotRegistered:
        return "notRegistered";
    case LoginItemStatus::NotFound:
        return "notFound";
    case LoginItemStatus::Unavailable:
        return "unavailable";
    }
    return "unavailable";
}

// An item waiting for approval counts as listed, so decide() does not register it again while the
// record matches, and does remove it when the user opts out.
bool isListed(LoginItemStatus status)
{
    return status == LoginItemStatus::Enabled || status == LoginItemStatus::RequiresApproval;
}

const char *loginItemActionName(LoginItemAction action)
{
    switch (action) {
    case LoginItemAction::None:
        return "none";
    case LoginItemAction::Register:
        return "register";
    case LoginItemAction::ReRegister:
        return "reRegister";
    case LoginItemAction::Unregister:
        return "unregister";
    }
    return "none";
}

std::string UnregisterResult::text() const
{
    const std::string s = loginItemStatusName(status);
    switch (kind) {
    case Kind::Unregistered:
        return "unregistered(status: " + s + ")";
    case Kind::StillListed:
        return "stillListed(status: " + s + ")";
    case Kind::Failed:
        return "failed(status: " + s + ", reason: \"" + reason + "\")";
    case Kind::Skipped:
        return "skipped";
    }
    return "skipped";
}

// A failure counts here just when the status read afterwards still lists the item.
bool UnregisterResult::saysStillListed() const
{
    return kind == Kind::StillListed || (kind == Kind::Failed && isListed(status));
}

// Reads the version from the bundle's Info.plist and the inode from the file system. A bundle with
// short version 1.4.0 and build 57 gives "1.4.0 (57)"; an unreadable plist gives "? (?)". The
// inode stays empty when stat fails, and decide() then leaves it out of the comparison.
HelperIdentity HelperIdentity::current(const std::string &bundle)
{
    HelperIdentity identity;
    identity.path = bundle;
    std::optional<std::map<std::string, PropertyList::Entry>> dict;
    if (const auto bytes = readFileBytes(appendPath(bundle, "Contents/Info.plist")))
        dict = PropertyList::parseDictionary(*bytes);
    const auto text = [&](const char *key) {
        if (!dict)
            return std::string("?");
        const auto it = dict->find(key);
        return it != dict->end() && it->second.isString ? it->second.text : std::string("?");
    };
    identity.version = text("CFBundleShortVersionString") + " (" + text("CFBundleVersion") + ")";
    struct stat st
    {};
    if (::stat(bundle.c_str(), &st) == 0)
        identity.inode = static_cast<std::uint64_t>(st.st_ino);
    return identity;
}

AutostartLoginItem::AutostartLoginItem(std::string home, std::string executable)
    : m_home(std::move(home))
    , m_executable(std::move(executable))
{}

std::string AutostartLoginItem::entryPath() const
{
    return appendPath(m_home, ".config/autostart/com.tavolune.app.engine.desktop");
}

std::string AutostartLoginItem::entryText(const std::string &executable)
{
    return "[Desktop Entry]\nType=Application\nName=Tavolune Engine\nExec=" + quotedExecArgument(executable)
           + "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

// Looks at the file's existence and not at its contents, so an entry for an older executable still
// reads as enabled. It is the record check in decide() that catches such an entry.
LoginItemStatus AutostartLoginItem::status() const
{
    return pathExists(entryPath()) ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
}

std::optional<std::string> AutostartLoginItem::registerItem()
{
    return writeAtomically(entryPath(), entryText(m_executable));
}

// A file that is already gone counts as success, so removing twice, or re-registering with no
// entry present, reports no error.
std::optional<std::string> AutostartLoginItem::unregisterItem()
{
    const std::string path = entryPath();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return path + ": " + std::strerror(errno);
    return std::nullopt;
}

DryRunLoginItem::DryRunLoginItem(HelperLog &log, LoginItemStatus status)
    : m_log(log)
    , m_status(status)
{}

// Changes the remembered status alone, so a later status() answers as if the registration had
// taken place.
std::optional<std::string> DryRunLoginItem::registerItem()
{
    m_log.info(std::string("login-item dry: register (status ") + loginItemStatusName(m_status) + " -> enabled)");
    m_status = LoginItemStatus::Enabled;
    return std::nullopt;
}

std::optional<std::string> DryRunLoginItem::unregisterItem()
{
    m_log.info(std::string("login-item dry: unregister (status ") + loginItemStatusName(m_status)
               + " -> notRegistered)");
    m_status = LoginItemStatus::NotRegistered;
    return std::nullopt;
}

void DryRunLoginItem::openSystemSettings()
{
    m_log.info("login-item dry: openSystemSettings");
}

// The order of the tests matters. An unavailable service ends it first, then an unwanted item is
// removed if listed, whatever the record says, and the record counts just for a wanted item.
LoginItemAction LoginItemReconciler::decide(LoginItemStatus status, bool desired,
                                            const std::optional<HelperStateFile> &record, const HelperIdentity &current)
{
    if (status == LoginItemStatus::Unavailable)
        return LoginItemAction::None;
    if (!desired)
        return isListed(status) ? LoginItemAction::Unregister : LoginItemAction::None;
    // The inode tells apart two bundles with the same path and version: a record with inode 12
    // against a current inode of 15 does not match and leads to ReRegister. A known current inode
    // also fails against a record that has none. Without any record the answer is ReRegister, even
    // if nothing is registered yet.
    const bool matches = record && record->helperPath == current.path && record->helperVersion == current.version
                         && (!current.inode || (record->helperInode && *record->helperInode == *current.inode));
    if (!matches)
        return LoginItemAction::ReRegister;
    return isListed(status) ? LoginItemAction::None : LoginItemAction::Register;
}

// Returns the action that was chosen, not whether it worked; a failure goes to the log.
LoginItemAction LoginItemReconciler::reconcile(LoginItemService &service, const std::optional<HelperStateFile> &record,
                                               const HelperIdentity &current, bool desired, HelperLog &log)
{
    const LoginItemStatus status = service.status();
    const LoginItemAction action = decide(status, desired, record, current);
    const std::string p = prefix(service);
    log.info(p + loginItemActionName(action) + " (desired " + flag(desired) + ", status " + loginItemStatusName(status)
             + ", record " + (record ? record->helperPath + " " + record->helperVersion : std::string("none"))
             + ", current " + current.path + " " + current.version + ")");
    std::optional<std::string> failure;
    switch (action) {
    case LoginItemAction::Register:
        failure = service.registerItem();
        break;
    case LoginItemAction::Unregister:
        failure = service.unregisterItem();
        break;
    case LoginItemAction::ReRegister:
        // A failed removal is logged and does not stop the registration that follows.
        if (const auto first = service.unregisterItem())
            log.info(p + "unregister before re-register: " + *first + " (ignored)");
        failure = service.registerItem();
        break;
    case LoginItemAction::None:
        break;
    }
    if (failure)
        log.error(p + loginItemActionName(action) + " failed: " + *failure);
    log.info(p + "status after " + loginItemActionName(action) + ": " + loginItemStatusName(service.status()));
    return action;
}

// Judges the outcome by the status read after the attempt rather than by the error alone. An item
// that is not registered counts as unregistered without a call to the service.
UnregisterResult LoginItemReconciler::unregister(LoginItemService &service, HelperLog &log, const std::string &purpose)
{
    const LoginItemStatus before = service.status();
    const std::string p = prefix(service);
    if (before == LoginItemStatus::NotRegistered) {
        log.info(p + purpose + ": not registered, nothing to unregister");
        return {UnregisterResult::Kind::Unregistered, LoginItemStatus::NotRegistered, {}};
    }
    // The default result stands for Skipped with the status Unavailable.
    if (before == LoginItemStatus::Unavailable)
        return {};
    const auto failure = service.unregisterItem();
    const LoginItemStatus after = service.status();
    UnregisterResult result{UnregisterResult::Kind::Unregistered, after, {}};
    // An error with the item no longer listed still gives Unregistered, and the error then shows
    // just in the log line. No error with the item still enabled gives StillListed.
    if (failure && isListed(after))
        result = {UnregisterResult::Kind::Failed, after, *failure};
    else if (!failure && isListed(after))
        result = {UnregisterResult::Kind::StillListed, after, {}};
    log.info(p + purpose + ": unregister from " + loginItemStatusName(before) + " gave " + loginItemStatusName(after)
             + (failure ? " (error: " + *failure + ")" : std::string()) + "; " + result.text());
    return result;
}
