// The mix library actions of the Home tab: the "Mixes" sheet and new, open, rename, duplicate and
// delete, each one engine request followed by a message bar.

#include "widgets/home/home_dashboard_host.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/failure_cause.h"
#include "models/home/home_rules.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/websocket_service.h"
#include "state/host_scope.h"
#include "state/mix/mix_library_store.h"
#include "widgets/home/home_cards.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/saved_mixes/mix_library_panel.h"

namespace {

// For bars that tell of a failed new, rename, duplicate or delete; failures to open a mix use
// kLoadBar.
constexpr std::chrono::milliseconds kDefaultBar{4000};
constexpr std::chrono::milliseconds kOkBar{3000};
constexpr std::chrono::milliseconds kLoadBar{5000};

/// The words of one of the three library actions.
struct LibraryActionCopy
{
    QString logSummary;
    // Goes to messageForCause when the request threw, as a phrase such as "rename the mix".
    QString what;
    // Goes to mixLibraryRefusalMessage with refusalAction when a reply came but was no success.
    QString fallback;
    QString refusalAction;
    // Shared by both bad outcomes, a thrown failure and a refusal; okKey is for success alone.
    QString errorKey;
    QString okKey;
};

} // namespace

// Builds the sheet's whole input from what the stores hold at this moment, both for opening and
// for later refreshes. The callbacks hold a QPointer instead of the bare host, so a call that
// comes after the host is gone does nothing.
MixLibraryPanelInputs HomeDashboardHost::switcherInputs()
{
    const MixLibraryStore *store = m_context.stores.mixLibrary;
    QPointer<HomeDashboardHost> self(this);
    MixLibraryPanelInputs in;
    in.currentMixName = m_context.stores.mixStore ? m_context.stores.mixStore->mixName() : std::nullopt;
    in.mixes = savedMixesNewestFirst(store ? store->mixes() : std::vector<SavedMix>{});
    // Worked out from in.mixes, which must therefore be filled first.
    in.suggestedName = nextDefaultMixName(in.mixes);
    // The sheet closes itself before "New mix" and "Open" call back.
    in.onNewMix = [self](const QString &name) {
        if (self)
            self->onNewMix(name);
    };
    in.onOpen = [self](const QString &name) {
        if (self)
            self->onLoadMix(name);
    };
    in.onRename = [self](const QString &name, const QString &newName) {
        if (self)
            self->onRenameMix(name, newName);
    };
    in.onDelete = [self](const QString &name) {
        if (self)
            self->onDeleteMix(name);
    };
    in.onDuplicate = [self](const QString &name) {
        if (self)
            self->onDuplicateMix(name);
    };
    in.now = localNow();
    // Without a store the sheet gets an empty list and no load error, retry or busy state. With
    // one, onRetry is set only after a failed load.
    if (store) {
        in.loadError = mixLibraryLoadText(store->notice(), store->failed());
        if (store->failed())
            in.onRetry = [self] {
                if (self)
                    self->refreshMixLibrary();
            };
        in.busy = store->loading();
    }
    return in;
}

void HomeDashboardHost::openMixSwitcher()
{
    // The panel is kept so that refreshSwitcher can hand it fresh inputs while it is there.
    m_switcher = showMixSwitcherSheet(this, switcherInputs());
}

void HomeDashboardHost::refreshSwitcher()
{
    if (m_switcher)
        m_switcher->setInputs(switcherInputs());
}

void HomeDashboardHost::refreshMixLibrary()
{
    // Nobody waits for this task, so a caller must not count on the list being new when the call
    // returns. Without a store nothing happens.
    if (MixLibraryStore *store = m_context.stores.mixLibrary)
        fireAndForget(store->refresh(), QStringLiteral("home mix library"));
}

void HomeDashboardHost::onNewMix(const QString &name)
{
    const QString trimmed = name.trimmed();
    // Tells only whether the request went out, and a missing link counts as not sent. No reply is
    // awaited here, which is why the good bar speaks of a mix that is starting. The name is
    // trimmed for both the request and the bar: " Set A " becomes "Set A".
    const bool sent = m_context.link && m_context.link->requestNewMix(trimmed);
    const QString label = newMixLabel(trimmed);
    if (sent)
        showSnackOn(messenger(), ProductCopy::homeNewMixStarting(label), kOkBar, QStringLiteral("home-new-mix-ok"));
    else
        showSnackOn(messenger(), ProductCopy::homeNewMixNotConnected(label), kDefaultBar,
                QStringLiteral("home-new-mix-error"));
    // Runs on both paths, also when the request was not sent.
    refreshMixLibrary();
}

void HomeDashboardHost::onLoadMix(const QString &name)
{
    fireAndForget(runLoad(QPointer<HomeDashboardHost>(this), name), QStringLiteral("home load mix"));
}

void HomeDashboardHost::onRenameMix(const QString &name, const QString &newName)
{
    fireAndForget(runLibraryAction(QPointer<HomeDashboardHost>(this), Library::Rename, name, newName),
                  QStringLiteral("home rename mix"));
}

void HomeDashboardHost::onDuplicateMix(const QString &name)
{
    fireAndForget(runLibraryAction(QPointer<HomeDashboardHost>(this), Library::Duplicate, name, {}),
                  QStringLiteral("home duplicate mix"));
}

void HomeDashboardHost::onDeleteMix(const QString &name)
{
    fireAndForget(runLibraryAction(QPointer<HomeDashboardHost>(this), Library::Delete, name, {}),
                  QStringLiteral("home delete mix"));
}

// Opens a mix and speaks up only when that fails; a success ends without a bar. The host comes as
// a QPointer and the name by value because the coroutine can outlive both its caller and the host
// while it waits for the reply.
QCoro::Task<> HomeDashboardHost::runLoad(QPointer<HomeDashboardHost> self, QString name)
{
    if (!self || !self->m_context.link)
        co_return;
    // Taken before the request: the bar still shows when the sheet or card that asked has gone.
    QPointer<OverlayLayer> layer(self->messenger());
    // Read before the wait, so a failure is worded by the connection as it was when the request
    // was made.
    const bool connected = connectedFrom(self->m_context.screens);
    QPointer<HostScope> scope(self->m_context.hostScope);
    const std::optional<HostTicket> ticket =
        scope ? std::optional<HostTicket>(scope->ticket()) : std::nullopt;
    // Without a scope there is no ticket and the check passes. With one, it fails once the scope
    // is gone or the ticket is no longer valid. The references it captures are locals of the
    // coroutine, so they hold across the wait.
    const auto ticketValid = [&] { return !ticket || (scope && ticket->valid()); };
    json::object reply;
    try {
        auto request = self->m_context.link->requestLoadMix(name);
        // The host may be gone when this resumes. What follows uses only locals such as layer,
        // connected, scope and ticket, and does not touch self again.
        reply = co_await std::move(request);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        bool hostChanged = !ticketValid();
        try {
            // Thrown again only to learn its type. A HostChangedException marks a change of host
            // even if the ticket still holds; for other types the ticket's verdict stands. A
            // change of host is logged but shows no bar, since the request belonged to the host
            // that was left.
            std::rethrow_exception(failure);
        } catch (const HostChangedException &) {
            hostChanged = true;
        } catch (...) {
        }
        if (hostChanged) {
            AppLog::i(QStringLiteral("mixLibrary"), QStringLiteral("load_mix ended by a change of host"),
                      name + QStringLiteral(": ") + FatalHandler::describe(failure));
            co_return;
        }
        AppLog::w(QStringLiteral("mixLibrary"), QStringLiteral("load_mix did not complete"), FatalHandler::describe(failure));
        showSnackOn(layer.data(), messageForCause(causeOfFailure(failure, connected), QStringLiteral("open the mix")), kLoadBar,
                QStringLiteral("home-load-mix-failed"));
        co_return;
    }
    if (jsonQString(reply, "status") == QStringLiteral("success"))
        co_return;
    // Checked again for a reply that is no success: a refusal from a host that has since been left
    // is not shown.
    if (!ticketValid())
        co_return;
    // The argument of value_or is evaluated first in any case, so mixLibraryRefusalMessage is
    // called even when loadMixFailureMessage has a sentence, which then wins.
    const QString sentence = loadMixFailureMessage(reply).value_or(
        mixLibraryRefusalMessage(reply, QStringLiteral("Couldn't open the mix. Try again."), QStringLiteral("load_mix")));
    showSnackOn(layer.data(), sentence, kLoadBar, QStringLiteral("home-load-mix-refused"));
}

// One course for rename, delete and duplicate: choose the words, send the request, wait, show one
// bar, refresh the list. Only rename uses newName; the other two callers pass it empty. Unlike
// runLoad, it shows nothing once the host is gone.
QCoro::Task<> HomeDashboardHost::runLibraryAction(QPointer<HomeDashboardHost> self, Library action, QString name,
                                                  QString newName)
{
    if (!self || !self->m_context.link)
        co_return;
    QPointer<OverlayLayer> layer(self->messenger());
    const bool connected = connectedFrom(self->m_context.screens);
    LibraryActionCopy copy;
    switch (action) {
    case Library::Rename:
        copy = {QStringLiteral("rename_mix failed"), QStringLiteral("rename the mix"),
                QStringLiteral("Couldn't rename the mix. Try again."), QStringLiteral("rename_mix"),
                QStringLiteral("home-rename-mix-error"), QStringLiteral("home-rename-mix-ok")};
        break;
    case Library::Delete:
        copy = {QStringLiteral("delete_mix failed"), QStringLiteral("delete the mix"),
                QStringLiteral("Couldn't delete the mix. Try again."), QStringLiteral("delete_mix"),
                QStringLiteral("home-delete-mix-error"), QStringLiteral("home-delete-mix-ok")};
        break;
    case Library::Duplicate:
        copy = {QStringLiteral("duplicate_mix failed"), QStringLiteral("duplicate the mix"),
                QStringLiteral("Couldn't duplicate the mix. Try again."), QStringLiteral("duplicate_mix"),
                QStringLiteral("home-duplicate-mix-error"), QStringLiteral("home-duplicate-mix-ok")};
        break;
    }
    WebSocketService *link = self->m_context.link;
    json::object reply;
    std::exception_ptr failure;
    try {
        if (action == Library::Rename) {
            auto request = link->requestRenameMix(name, newName);
            reply = co_await std::move(request);
        } else if (action == Library::Delete) {
            auto request = link->requestDeleteMix(name);
            reply = co_await std::move(request);
        } else {
            auto request = link->requestDuplicateMix(name);
            reply = co_await std::move(request);
        }
    } catch (...) {
        // Kept for after the try block, so that the check of self below comes before all three
        // outcomes: failure, refusal and success.
        failure = std::current_exception();
    }
    // The Home tab left the screen meanwhile: no bar, no refresh.
    if (!self)
        co_return;
    if (failure) {
        AppLog::w(QStringLiteral("mixLibrary"), copy.logSummary, FatalHandler::describe(failure));
        showSnackOn(layer.data(), messageForCause(causeOfFailure(failure, connected), copy.what), kDefaultBar, copy.errorKey);
    } else if (jsonQString(reply, "status") != QStringLiteral("success")) {
        // Only a success is one: an ignored request or an unreadable reply changed nothing the user
        // can count on, so it is told as a refusal.
        showSnackOn(layer.data(), mixLibraryRefusalMessage(reply, copy.fallback, copy.refusalAction), kDefaultBar, copy.errorKey);
    } else {
        QString text;
        // Rename tells the new name and delete the old one. The duplicate request names only the
        // source, so the copy's name is read from the reply; if it is missing, the text gets an
        // empty name.
        if (action == Library::Rename)
            text = ProductCopy::homeMixRenamed(newName);
        else if (action == Library::Delete)
            text = ProductCopy::homeMixDeleted(name);
        else
            text = ProductCopy::homeMixDuplicated(jsonQString(reply, "name").value_or(QString()));
        showSnackOn(layer.data(), text, kOkBar, copy.okKey);
    }
    // Runs after a failure or refusal too, so the list is read again whatever came back. self
    // needs no second check, as nothing has been awaited since the one above.
    self->refreshMixLibrary();
}
