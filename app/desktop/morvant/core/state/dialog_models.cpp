/*
 * Builds the contents of two dialogs as plain values, a title, a body and buttons that each carry
 * an action, so showing them and acting on a click is left to the caller. Wording comes mainly
 * from the MorvantCopy table by key, with the failure's own message put first where it has one.
 */
#include "core/state/dialog_models.h"

#include "core/copy/morvant_copy.h"

namespace {

std::string copy(const char *key)
{
    return MorvantCopy::byRecordID().at(key);
}

} // namespace

FailurePanelModel FailurePanelModel::make(const HelperFailure &failure)
{
    // The button shares its words with the menu entry.
    const Button showLogs{copy("mac.engine_menu.menu_show_logs"), false, FailureAction::ShowLogs};
    // The default button in both forms of the panel, also next to the uninstall retry.
    const Button tryAgain{copy("mac.engine_menu.button_try_again"), true, FailureAction::TryAgain};
    FailurePanelModel model;
    if (failure.kind == HelperFailure::Kind::DuringUninstall) {
        model.title = copy("mac.engine_menu.uninstall_failed_title");
        // A message exists here when the wrapped failure came from setup and carried one;
        // otherwise the general text is used.
        model.body = failure.message().value_or(copy("mac.engine_menu.uninstall_failed_body"));
        model.buttons = {
            showLogs, {copy("mac.engine_menu.button_retry_uninstall"), false, FailureAction::RetryUninstall}, tryAgain};
    } else {
        model.title = copy("mac.engine_menu.status_failed");
        model.body = failure.message().value_or(copy("mac.engine_menu.engine_failed_body"));
        model.buttons = {showLogs, tryAgain};
    }
    return model;
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

UpdateDialogModel UpdateDialogModel::make(const UpdateAnswer &answer)
{
    UpdateDialogModel model;
    switch (answer.kind) {
    case UpdateAnswer::Kind::Behind: {
        model.title = copy("mac.engine_menu.update_available_title");
        model.body = "Version " + answer.latest
                     + " is ready to download. Open the download page, then drag it to your Applications folder.";
        // Not the default even when it stays the sole button, as it does without an acceptable
        // download address.
        model.buttons.push_back({copy("mac.engine_menu.button_cancel"), false, Action::dismiss()});
        if (answer.downloadAddress) {
            // Strict mode makes a malformed address invalid instead of repairing it, and
            // isWebAddress then rejects it.
            const QUrl url(QString::fromStdString(*answer.downloadAddress), QUrl::StrictMode);
            // The address comes from the engine; only a web page goes to the desktop, whose other
            // scheme handlers may start programs.
            if (isWebAddress(url))
                model.buttons.push_back(
                    {copy("mac.engine_menu.button_open_download"), true, Action::openDownload(url)});
        }
        break;
    }
    case UpdateAnswer::Kind::UpToDate:
        model.title = copy("mac.engine_menu.update_current_title");
        model.body = copy("mac.engine_menu.update_current_body");
        model.buttons = {{copy("mac.engine_menu.button_ok"), true, Action::dismiss()}};
        break;
    case UpdateAnswer::Kind::Unknown:
        model.title = copy("mac.engine_menu.update_unknown_title");
        model.body = copy("mac.engine_menu.update_unknown_body");
        model.buttons = {{copy("mac.engine_menu.button_ok"), true, Action::dismiss()}};
        break;
    }
    return model;
}
