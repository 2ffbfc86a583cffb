/*
 * Pins down the exact title, body text and buttons that the failure panel gets for a HelperFailure
 * and the update dialog for an UpdateAnswer. Both tests are tables: a row pairs an input with the
 * whole expected model, and a loop passes the input to make and compares the result with ==.
 * Because whole models are compared, a changed word, flag or button order fails the row.
 */
#include "core/state/dialog_models.h"

#include <gtest/gtest.h>

namespace {

// Only the message varies between callers, so the rows can tell a body taken from the message from
// one that falls back to a fixed text.
HelperFailure setupFailure(std::optional<std::string> message)
{
    DriverResult r;
    r.failureClass = "disk_full";
    r.message = std::move(message);
    return HelperFailure::setup(r);
}

using Button = FailurePanelModel::Button;
const Button showLogs{"Show Logs", false, FailureAction::ShowLogs};
const Button tryAgain{"Try Again", true, FailureAction::TryAgain};
const Button retryUninstall{"Retry Uninstall", false, FailureAction::RetryUninstall};

} // namespace

TEST(FailurePanelModel, ByFailure)
{
    // Expected when the failure carries no message. An empty message still counts as one and
    // leaves the body empty, as the row with setupFailure("") shows.
    const std::string startBody = "The engine isn't running. Choose Show Logs to see why, or Try Again.";
    const std::string uninstallBody
        = "Choose Retry Uninstall to remove Tavolune again, Try Again to start the engine, or Show Logs to see why.";
    struct Case
    {
        const char *name;
        HelperFailure failure;
        FailurePanelModel expected;
    };
    const std::vector<Case> cases = {
        {"engine gave up",
         HelperFailure::engineGaveUp(ExitStatus::signaled(9)),
         {"Tavolune couldn't start", startBody, {showLogs, tryAgain}}},
        {"setup failure with a message", setupFailure("M"), {"Tavolune couldn't start", "M", {showLogs, tryAgain}}},
        {"an empty message is used as it is", setupFailure(""), {"Tavolune couldn't start", "", {showLogs, tryAgain}}},
        {"uninstall over a setup failure",
         HelperFailure::duringUninstall(setupFailure("M")),
         {"Uninstall didn't finish", "M", {showLogs, retryUninstall, tryAgain}}},
        {"uninstall over a failed spawn",
         HelperFailure::duringUninstall(HelperFailure::spawnFailed("x")),
         {"Uninstall didn't finish", uninstallBody, {showLogs, retryUninstall, tryAgain}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailurePanelModel::make(c.failure), c.expected);
    }
}

TEST(UpdateDialogModel, ByAnswer)
{
    using Action = UpdateDialogModel::Action;
    using DialogButton = UpdateDialogModel::Button;
    const DialogButton cancel{"Cancel", false, Action::dismiss()};
    const DialogButton ok{"OK", true, Action::dismiss()};
    const std::string behindBody
        = "Version 2.4.0 is ready to download. Open the download page, then drag it to your Applications folder.";
    struct Case
    {
        const char *name;
        UpdateAnswer answer;
        UpdateDialogModel expected;
    };
    const std::vector<Case> cases = {
        {"behind with an address",
         UpdateAnswer::behind("2.4.0", "https://tavolune.app/download"),
         {"A new version is available",
          behindBody,
          {cancel, {"Open Download Page", true, Action::openDownload(QUrl("https://tavolune.app/download"))}}}},
        {"behind without an address",
         UpdateAnswer::behind("2.4.0", std::nullopt),
         {"A new version is available", behindBody, {cancel}}},
        {"behind with an address that is no URL",
         UpdateAnswer::behind("2.4.0", "http://exa mple.com/%zz"),
         {"A new version is available", behindBody, {cancel}}},
        {"up to date", UpdateAnswer::upToDate(), {"Tavolune is up to date", "You have the latest version.", {ok}}},
        {"unknown hides its reason",
         UpdateAnswer::unknown("the engine's verdict was odd"),
         {"Couldn't check for updates", "Try again later.", {ok}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateDialogModel::make(c.answer), c.expected);
    }
    // Equality has to look at the URL; if it compared only the kind of action, the table above
    // could not notice a wrong download address.
    EXPECT_NE(Action::openDownload(QUrl("https://a.example/")), Action::openDownload(QUrl("https://b.example/")));
}
