#pragma once

#include "core/state/helper_failure.h"
#include "core/state/update_answer.h"

#include <QUrl>

#include <string>
#include <vector>

enum class FailureAction { ShowLogs, TryAgain, RetryUninstall };

/// The panel for a failure that the setup window does not show itself.
struct FailurePanelModel
{
    struct Button
    {
        std::string title;
        bool isDefault = false;
        FailureAction action = FailureAction::TryAgain;
        bool operator==(const Button &) const = default;
    };
    std::string title;
    std::string body;
    std::vector<Button> buttons;

    [[nodiscard]] static FailurePanelModel make(const HelperFailure &failure);
    bool operator==(const FailurePanelModel &) const = default;
};

/// The panel that answers an update check the user asked for.
/// An absolute http or https address with a host: the only kind the supervisor opens in a browser.
[[nodiscard]] bool isWebAddress(const QUrl &url);

struct UpdateDialogModel
{
    struct Action
    {
        enum class Kind { OpenDownload, Dismiss };
        Kind kind = Kind::Dismiss;
        QUrl url; ///< openDownload
        static Action openDownload(QUrl address) { return {Kind::OpenDownload, std::move(address)}; }
        static Action dismiss() { return {Kind::Dismiss, {}}; }
        bool operator==(const Action &other) const
        {
            return kind == other.kind && (kind == Kind::Dismiss || url == other.url);
        }
    };
    struct Button
    {
        std::string title;
        bool isDefault = false;
        Action action;
        bool operator==(const Button &) const = default;
    };
    std::string title;
    std::string body;
    std::vector<Button> buttons;

    [[nodiscard]] static UpdateDialogModel make(const UpdateAnswer &answer);
    bool operator==(const UpdateDialogModel &) const = default;
};
