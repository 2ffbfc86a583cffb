#pragma once

#include "common/expected.h"
#include "core/files/helper_state_file.h"

#include <cstdint>
#include <optional>
#include <string>

class HelperLog;

enum class LoginItemStatus { Enabled, RequiresApproval, NotRegistered, NotFound, Unavailable };
[[nodiscard]] const char *loginItemStatusName(LoginItemStatus status);
/// Enabled or requiresApproval: the system lists the item.
[[nodiscard]] bool isListed(LoginItemStatus status);

enum class LoginItemAction { None, Register, ReRegister, Unregister };
[[nodiscard]] const char *loginItemActionName(LoginItemAction action);

struct UnregisterResult
{
    enum class Kind { Unregistered, StillListed, Failed, Skipped };
    Kind kind = Kind::Skipped;
    LoginItemStatus status = LoginItemStatus::Unavailable;
    std::string reason; ///< failed

    /// unregistered(status: notRegistered), failed(status: enabled, reason: "…"), skipped.
    [[nodiscard]] std::string text() const;
    /// stillListed, or failed while the item is still listed.
    [[nodiscard]] bool saysStillListed() const;
    bool operator==(const UnregisterResult &) const = default;
};

/// The running supervisor bundle as the login item and the state record know it.
struct HelperIdentity
{
    std::string path;
    std::string version; ///< "<short version> (<build>)", "?" for a missing part
    std::optional<std::uint64_t> inode;

    [[nodiscard]] static HelperIdentity current(const std::string &bundle);
    bool operator==(const HelperIdentity &) const = default;
};

/// The seam to the system's login items. Every call blocks on the caller's thread.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    /// The error text, or none.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
    virtual void openSystemSettings() = 0;
    /// Only logs ("login-item dry: " lines).
    [[nodiscard]] virtual bool isDryRun() const { return false; }
};

/// The desktop's autostart entry: `<home>/.config/autostart/com.tavolune.app.engine.desktop`,
/// enabled while the file exists.
class AutostartLoginItem final : public LoginItemService
{
public:
    AutostartLoginItem(std::string home, std::string executable);
    [[nodiscard]] LoginItemStatus status() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    void openSystemSettings() override {}

    [[nodiscard]] std::string entryPath() const;
    /// The whole entry for an executable; its Exec quotes the path by the Desktop Entry rules.
    [[nodiscard]] static std::string entryText(const std::string &executable);

private:
    std::string m_home;
    std::string m_executable;
};

class DryRunLoginItem final : public LoginItemService
{
public:
    DryRunLoginItem(HelperLog &log, LoginItemStatus status);
    [[nodiscard]] LoginItemStatus status() const override { return m_status; }
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;
    void openSystemSettings() override;
    [[nodiscard]] bool isDryRun() const override { return true; }
    void setStatus(LoginItemStatus status) { m_status = status; }

private:
    HelperLog &m_log;
    LoginItemStatus m_status;
};

class DisabledLoginItem final : public LoginItemService
{
public:
    [[nodiscard]] LoginItemStatus status() const override { return LoginItemStatus::Unavailable; }
    std::optional<std::string> registerItem() override { return "unavailable"; }
    std::optional<std::string> unregisterItem() override { return "unavailable"; }
    void openSystemSettings() override {}
};

namespace LoginItemReconciler {
/// The action the status, the choice and the record ask for (pure).
[[nodiscard]] LoginItemAction decide(LoginItemStatus status, bool desired, const std::optional<HelperStateFile> &record,
                                     const HelperIdentity &current);
/// Brings the login item in line with the choice and the current bundle; logs and never fails.
LoginItemAction reconcile(LoginItemService &service, const std::optional<HelperStateFile> &record,
                          const HelperIdentity &current, bool desired, HelperLog &log);
/// Takes the login item away; logs one line naming `purpose`.
UnregisterResult unregister(LoginItemService &service, HelperLog &log, const std::string &purpose);
} // namespace LoginItemReconciler
