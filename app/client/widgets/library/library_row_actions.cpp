#include "widgets/library/library_row_actions.h"

#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/failure_cause.h"
#include "services/engine_link/link_log.h"
#include "state/host_scope.h"
#include "state/library/open_playlist_controller.h"
#include "state/library/playlist_store.h"
#include "state/library/query_library_store.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/library/open_playlist_panel.h"
#include "widgets/library/popup_menu.h"

#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace {

const QString kLibraryRowActionsTag = QStringLiteral("library");
const QString kAddOpen = QStringLiteral("add_open");
const QString kMenu = QStringLiteral("menu");
const QString kTryAgain = QStringLiteral("Try again.");

void showBar(QWidget *context, const QString &key, const QString &text, std::chrono::milliseconds duration,
             MessageBarAction action = {})
{
    OverlayLayer *layer = context ? nearestOverlayLayer(context) : nullptr;
    if (!layer)
        return;
    MessageBarSpec spec;
    spec.text = text;
    spec.key = key;
    spec.duration = duration;
    spec.actionLabel = std::move(action.label);
    spec.actionKey = std::move(action.key);
    spec.onAction = std::move(action.run);
    layer->showMessageBar(std::move(spec));
}

QString errorText(const std::exception_ptr &error)
{
    return QString::fromStdString(engine_link::errorText(error));
}

bool succeeded(const json::object &reply)
{
    const auto *status = reply.if_contains("status");
    return status && status->is_string() && status->get_string() == "success";
}

/// Offers one choice per playlist; answers the chosen name, or none when the dialog was dismissed.
QCoro::Task<std::optional<QString>> choosePlaylist(QWidget *over, QString title, QStringList names,
                                                   const PlaylistStore *store)
{
    QPointer<QDialog> dialog = new QDialog(over ? over->window() : nullptr);
    dialog->setObjectName(QStringLiteral("library_curation_bulk_add_dialog"));
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    heading->setObjectName(QStringLiteral("library_curation_bulk_add_title"));
    column->addWidget(heading);
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const QString &name : names) {
        auto *option = new QPushButton(store ? store->displayName(name) : name, dialog);
        option->setObjectName(QStringLiteral("library_curation_bulk_add_target_") + name);
        option->setFlat(true);
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, chosen, name] {
            *chosen = name;
            dialog->accept();
        });
        column->addWidget(option);
    }
    dialog->open();
    auto closed = qCoro(dialog.data(), &QDialog::finished);
    co_await std::move(closed);
    if (dialog)
        dialog->deleteLater();
    co_return *chosen;
}

} // namespace

QString thrownFailureText(const std::exception_ptr &error, const QString &action, bool connected)
{
    return messageForCause(causeOfFailure(error, connected), action);
}

LibraryRowActions::LibraryRowActions(LibraryRowActionStores stores, QObject *parent)
    : QObject(parent)
    , m_stores(std::move(stores))
{}

bool LibraryRowActions::busy(const QString &kind, const QString &clipId) const
{
    return m_busy.contains(kind + u':' + clipId);
}

void LibraryRowActions::setBusy(const QString &kind, const QString &clipId, bool busy)
{
    const QString key = kind + u':' + clipId;
    if (busy)
        m_busy.insert(key);
    else
        m_busy.remove(key);
    emit busyChanged();
}

QStringList LibraryRowActions::editablePlaylists() const
{
    QStringList names;
    if (!m_stores.playlists)
        return names;
    for (const QString &name : m_stores.playlists->playlists())
        if (m_stores.playlists->isMutable(name))
            names << name;
    return names;
}

QString LibraryRowActions::storeCause() const
{
    // A refused or failed playlist edit leaves its cause in the store's last failure text.
    const auto &failure = m_stores.playlists ? m_stores.playlists->lastError() : std::nullopt;
    return failure && !failure->isEmpty() ? *failure : kTryAgain;
}

void LibraryRowActions::showEdit(QWidget *context, const PlaylistEdit &edit)
{
    if (m_stores.showPlaylistEdit) {
        m_stores.showPlaylistEdit(context, edit);
        return;
    }
    showPlaylistEdit(context, edit);
}

std::vector<BrowseRowAction> LibraryRowActions::trailing(const QueryClipRow &row, QWidget *context)
{
    std::vector<BrowseRowAction> actions;
    QPointer<QWidget> where(context);
    QPointer<LibraryRowActions> self(this);
    const QString id = row.clipId;
    OpenPlaylistController *open = m_stores.openController;
    if (open && open->isMutable()) {
        BrowseRowAction add;
        add.key = QStringLiteral("library_curation_add_row_") + id;
        add.glyph = QStringLiteral("+");
        add.tooltip = QStringLiteral("Add to \"%1\"").arg(open->name());
        add.busy = busy(kAddOpen, id);
        add.run = [self, id, where] {
            if (self)
                fireAndForget(self->addToOpenPlaylist(id, where), QStringLiteral("add to the open playlist"));
        };
        actions.push_back(std::move(add));
    }
    BrowseRowAction menu;
    menu.key = QStringLiteral("library_curation_add_to_playlist_") + id;
    menu.glyph = QStringLiteral("≡+");
    menu.tooltip = QStringLiteral("Add or remove this song from a playlist");
    menu.busy = busy(kMenu, id);
    menu.run = [self, id, where] {
        if (self)
            fireAndForget(self->openPlaylistMenu(id, where, QCursor::pos()), QStringLiteral("playlist menu"));
    };
    actions.push_back(std::move(menu));

    BrowseRowAction hide;
    hide.key = QStringLiteral("library_clip_hide_") + id;
    hide.icon = row.hidden.value_or(false) ? BrowseRowIcon::CrossedEye : BrowseRowIcon::Eye;
    hide.tooltip = row.hidden.value_or(false) ? QStringLiteral("Unhide") : QStringLiteral("Hide from mixes");
    hide.run = [self, row, where] {
        if (self)
            fireAndForget(self->toggleHidden(row, where), QStringLiteral("hide toggle"));
    };
    actions.push_back(std::move(hide));

    // The playlist store loads once when a row first needs its names.
    PlaylistStore *store = m_stores.playlists;
    if (store && !store->loaded() && !store->loading() && !store->lastError()) {
        QPointer<PlaylistStore> guarded(store);
        QMetaObject::invokeMethod(
            store,
            [guarded] {
                if (guarded && !guarded->loaded() && !guarded->loading() && !guarded->lastError())
                    fireAndForget(guarded->loadAll(), QStringLiteral("playlists"));
            },
            Qt::QueuedConnection);
    }
    return actions;
}

std::vector<BrowseBulkAction> LibraryRowActions::bulkActions()
{
    QPointer<LibraryRowActions> self(this);
    std::vector<BrowseBulkAction> actions;
    actions.push_back({QStringLiteral("add_to_playlist"), QStringLiteral("Add to playlist"), QStringLiteral("≡+"),
                       [self](QWidget *context, std::vector<QueryClipRow> rows) -> QCoro::Task<bool> {
                           if (!self)
                               co_return false;
                           auto t = self->bulkAddToPlaylist(context, std::move(rows));
                           co_return co_await std::move(t);
                       }});
    actions.push_back({QStringLiteral("hide"), QStringLiteral("Hide"), QStringLiteral("⊘"),
                       [self](QWidget *context, std::vector<QueryClipRow> rows) -> QCoro::Task<bool> {
                           if (!self)
                               co_return false;
                           auto t = self->bulkHide(context, std::move(rows));
                           co_return co_await std::move(t);
                       }});
    return actions;
}

QCoro::Task<> LibraryRowActions::addToOpenPlaylist(QString clipId, QPointer<QWidget> context)
{
    QPointer<OpenPlaylistController> open = m_stores.openController;
    if (!open || busy(kAddOpen, clipId))
        co_return;
    QPointer<LibraryRowActions> self(this);
    setBusy(kAddOpen, clipId, true);
    auto t = open->add(clipId);
    const PlaylistEdit edit = co_await std::move(t);
    if (!self)
        co_return;
    setBusy(kAddOpen, clipId, false);
    if (context)
        showEdit(context, edit);
}

QCoro::Task<> LibraryRowActions::openPlaylistMenu(QString clipId, QPointer<QWidget> context, QPoint globalPos)
{
    if (busy(kMenu, clipId))
        co_return;
    QPointer<LibraryRowActions> self(this);
    QPointer<PlaylistStore> store = m_stores.playlists;
    const QStringList editable = editablePlaylists();
    std::map<QString, bool> members;
    bool unknown = false;
    if (!editable.isEmpty()) {
        setBusy(kMenu, clipId, true);
        for (const QString &name : editable) {
            OpenPlaylistController *open = m_stores.openController;
            if (open && open->name() == name) {
                members[name] = open->members().contains(clipId, Qt::CaseInsensitive);
                continue;
            }
            if (!store)
                break;
            auto t = store->loadMembers(name);
            const std::optional<QStringList> list = co_await std::move(t);
            if (!self)
                co_return;
            if (!list)
                unknown = true;
            else
                members[name] = list->contains(clipId, Qt::CaseInsensitive);
        }
        if (unknown && store)
            store->clearActionFailure();
        setBusy(kMenu, clipId, false);
    }
    if (!context)
        co_return;

    auto *menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("library_curation_add_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (editable.isEmpty()) {
        QAction *none = menu->addAction(QStringLiteral("No editable playlists"));
        none->setObjectName(QStringLiteral("library_curation_add_no_targets"));
        none->setEnabled(false);
    }
    if (unknown) {
        QAction *note = menu->addAction(QStringLiteral("Couldn't check which playlists have this song."));
        note->setObjectName(QStringLiteral("library_curation_add_membership_unknown"));
        note->setEnabled(false);
        QFont italic = note->font();
        italic.setItalic(true);
        note->setFont(italic);
    }
    for (const QString &name : editable) {
        const auto found = members.find(name);
        const bool member = found != members.end() && found->second;
        QAction *entry = menu->addAction(store ? store->displayName(name) : name);
        entry->setObjectName(QStringLiteral("library_curation_add_target_") + name);
        entry->setCheckable(true);
        entry->setChecked(member);
        connect(entry, &QAction::triggered, this, [self, clipId, name, member, context] {
            if (self && context)
                fireAndForget(self->toggleMembership(clipId, name, member, context), QStringLiteral("playlist toggle"));
        });
    }
    popUpMenu(menu, globalPos);
}

QCoro::Task<> LibraryRowActions::toggleMembership(QString clipId, QString name, bool member,
                                                  QPointer<QWidget> context)
{
    QPointer<LibraryRowActions> self(this);
    QPointer<OpenPlaylistController> open = m_stores.openController;
    if (open && open->name() == name) {
        auto t = member ? open->remove(clipId) : open->add(clipId);
        const PlaylistEdit edit = co_await std::move(t);
        if (self && context)
            showEdit(context, edit);
        co_return;
    }
    QPointer<PlaylistStore> store = m_stores.playlists;
    if (!store)
        co_return;
    auto t = member ? store->removeClipFromPlaylist(name, clipId) : store->addClipToPlaylist(name, clipId);
    const bool applied = co_await std::move(t);
    if (!self || !store)
        co_return;
    const QString shown = store->displayName(name);
    QString text;
    if (applied)
        text = (member ? QStringLiteral("Removed from \"%1\".") : QStringLiteral("Added to \"%1\".")).arg(shown);
    else
        text = (member ? QStringLiteral("Couldn't remove this song from \"%1\". %2")
                       : QStringLiteral("Couldn't add this song to \"%1\". %2"))
                   .arg(shown, storeCause());
    showBar(context, QStringLiteral("library_curation_add_to_playlist_result"), text, std::chrono::seconds(2));
    if (applied) {
        store->invalidateMembers(name);
        if (m_stores.askClipCounts)
            m_stores.askClipCounts();
    }
}

QCoro::Task<> LibraryRowActions::toggleHidden(QueryClipRow row, QPointer<QWidget> context)
{
    if (!m_stores.setClipHidden)
        co_return;
    QPointer<LibraryRowActions> self(this);
    QPointer<QueryLibraryStore> query = m_stores.query;
    const bool connected = connectedFrom(m_stores.connected);
    const QString key = QStringLiteral("library_curation_hide_failed_snackbar");
    json::object reply;
    try {
        auto t = m_stores.setClipHidden(row.clipId, !row.hidden.value_or(false));
        reply = co_await std::move(t);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLog::w(kLibraryRowActionsTag, QStringLiteral("set_clip_hidden failed"), row.clipId + QStringLiteral(": ") + errorText(error));
        showBar(context, key, thrownFailureText(error, QStringLiteral("hide or unhide that song"), connected),
                std::chrono::seconds(4));
        co_return;
    }
    if (succeeded(reply)) {
        // The list leaves hidden songs out, so a hidden row vanishes: say so, and offer the way back.
        if (!row.hidden.value_or(false) && self)
            self->offerUndoHide(row, context);
        if (query) {
            auto t = query->refreshInPlace();
            co_await std::move(t);
        }
        co_return;
    }
    const ReplyFailure failure = ReplyFailure::fromReply(&reply);
    AppLog::w(kLibraryRowActionsTag, QStringLiteral("set_clip_hidden refused"), failure.details());
    OverlayLayer *layer = context ? nearestOverlayLayer(context) : nullptr;
    if (layer)
        showFailureSnackBar(*layer, failure.details(), QStringLiteral("Couldn't hide or unhide this song."),
                            std::chrono::seconds(6), key);
}

void LibraryRowActions::offerUndoHide(QueryClipRow row, QPointer<QWidget> context)
{
    row.hidden = true;
    const auto undo = [self = QPointer<LibraryRowActions>(this), row, context] {
        if (self)
            fireAndForget(self->toggleHidden(row, context), QStringLiteral("hide undo"));
    };
    showBar(context, QStringLiteral("library_curation_hide_result"), QStringLiteral("Hid 1 song. It won't play in mixes."),
            std::chrono::seconds(6), {QStringLiteral("Undo"), QStringLiteral("library_curation_hide_undo"), undo});
}

QCoro::Task<bool> LibraryRowActions::bulkAddToPlaylist(QWidget *contextWidget, std::vector<QueryClipRow> rows)
{
    QPointer<QWidget> context(contextWidget);
    QPointer<LibraryRowActions> self(this);
    QPointer<PlaylistStore> store = m_stores.playlists;
    if (!m_stores.hostScope)
        co_return false;
    const HostTicket ticket = m_stores.hostScope->ticket();
    const QStringList editable = editablePlaylists();
    if (editable.isEmpty()) {
        showBar(context, QStringLiteral("library_curation_bulk_add_no_targets"),
                QStringLiteral("No editable playlists. Create one first."), std::chrono::seconds(4));
        co_return false;
    }
    const qsizetype total = qsizetype(rows.size());
    const QString title = total == 1 ? QStringLiteral("Add 1 song to…") : QStringLiteral("Add %1 songs to…").arg(total);
    auto pick = choosePlaylist(context, title, editable, store);
    const std::optional<QString> chosen = co_await std::move(pick);
    if (!self || !chosen || !ticket.valid())
        co_return false;
    const QString name = *chosen;

    QStringList ids;
    for (const QueryClipRow &r : rows)
        ids << r.clipId;
    QPointer<OpenPlaylistController> open = m_stores.openController;
    if (open && open->name() == name) {
        auto t = open->addMany(ids);
        const PlaylistEdit edit = co_await std::move(t);
        if (self && context)
            showEdit(context, edit);
        co_return edit.ok;
    }
    if (!store)
        co_return false;
    qsizetype added = 0;
    for (const QString &id : ids) {
        auto t = store->addClipToPlaylist(name, id);
        const bool applied = co_await std::move(t);
        if (!self || !store || !ticket.valid())
            co_return false;
        if (applied)
            ++added;
    }
    const QString shown = store->displayName(name);
    QString text;
    if (added == total)
        text = (total == 1 ? QStringLiteral("Added %1 song to \"%2\".") : QStringLiteral("Added %1 songs to \"%2\"."))
                   .arg(total)
                   .arg(shown);
    else
        text = QStringLiteral("Added %1 of the %2 you selected to \"%3\". %4").arg(added).arg(total).arg(shown, storeCause());
    showBar(context, QStringLiteral("library_curation_bulk_add_result"), text, std::chrono::seconds(3));
    if (added > 0) {
        store->invalidateMembers(name);
        if (m_stores.askClipCounts)
            m_stores.askClipCounts();
    }
    co_return added > 0;
}

QCoro::Task<bool> LibraryRowActions::bulkHide(QWidget *contextWidget, std::vector<QueryClipRow> rows)
{
    QPointer<QWidget> context(contextWidget);
    QPointer<LibraryRowActions> self(this);
    if (!m_stores.setClipHidden)
        co_return false;
    const auto send = m_stores.setClipHidden;
    const ConnectedFlagSource connected = m_stores.connected;
    qsizetype hidden = 0;
    std::optional<QString> reason;
    for (const QueryClipRow &row : rows) {
        try {
            auto t = send(row.clipId, true);
            const json::object reply = co_await std::move(t);
            if (succeeded(reply))
                ++hidden;
            else if (!reason)
                reason = refusalReasonFor(&reply, kLibraryRowActionsTag, QStringLiteral("bulk set_clip_hidden ") + row.clipId);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            AppLog::w(kLibraryRowActionsTag, QStringLiteral("bulk set_clip_hidden failed"),
                      row.clipId + QStringLiteral(": ") + errorText(error));
            if (!reason)
                reason = failureReasonFor(error, connectedFrom(connected));
        }
    }
    const qsizetype total = qsizetype(rows.size());
    QString text;
    if (hidden == total)
        text = hidden == 1 ? QStringLiteral("Hid 1 song. It won't play in mixes.")
                           : QStringLiteral("Hid %1 songs. They won't play in mixes.").arg(hidden);
    else
        text = QStringLiteral("Hid %1 of %2 selected songs. %3").arg(hidden).arg(total).arg(reason.value_or(kTryAgain));
    showBar(context, QStringLiteral("library_curation_bulk_hide_result"), text, std::chrono::seconds(3));
    co_return hidden > 0;
}
