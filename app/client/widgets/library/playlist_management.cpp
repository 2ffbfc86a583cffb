/*
 * Turns a user's wish to create, rename, delete or mix from a playlist into a dialog, a
 * PlaylistStore call and a snackbar with the outcome. The dialogs share askPlaylistDialog, whose
 * optional answer keeps "cancelled" apart from "confirmed with empty text". The actions are
 * coroutines started from button clicks, so after each wait they test guarded pointers before
 * touching a widget or the store again. Those that write take a host ticket just before the store
 * call and stay silent if it is no longer valid afterwards, so a result from one host is not
 * reported under another.
 */
#include "widgets/library/playlist_management.h"

#include "kit/fatal_handler.h"
#include "state/host_scope.h"
#include "state/library/playlist_store.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/library/popup_menu.h"
#include "widgets/mix_launcher/mix_launcher.h"
#include "widgets/style/palette.h"
#include "widgets/kit/dialog_wait.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>


namespace {

// Success and failure both use this in usePlaylistAsSource; the create, rename, delete and save
// messages use the bar's own 2 s and 4 s instead.
constexpr std::chrono::milliseconds kSourceDuration{4000};

// For display only: Road becomes "Road" with the quote marks included. Store calls must get the
// bare name.
QString quoted(const QString &name)
{
    return QStringLiteral("\"%1\"").arg(name);
}

// Takes the layer rather than the widget that started the action, because a playlist row may be
// gone by the time its result arrives.
void confirmOp(OverlayLayer *layer, const QString &text)
{
    showSnackOn(layer, text, PlaylistManageBar::kConfirmDuration, QStringLiteral("playlist_op_ok_snackbar"));
}

void failOp(OverlayLayer *layer, const QString &text)
{
    showSnackOn(layer, text, PlaylistManageBar::kFailureDuration, QStringLiteral("playlist_op_failed_snackbar"));
}

// Only exactly 1 takes the singular; an empty filter reads "0 songs from this filter will be saved
// as a new view."
QString songsSaved(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 song from this filter will be saved as a new view.")
                      : QStringLiteral("%1 songs from this filter will be saved as a new view.").arg(count);
}

} // namespace

// An absent failure and an empty one are treated alike, so the text after "Couldn't ..." is not
// left blank.
QString playlistFailureCause(const std::optional<QString> &failure)
{
    return failure && !failure->isEmpty() ? *failure : QStringLiteral("Try again.");
}

// The spec is taken by value because the coroutine outlives the caller's temporary. Empty parts of
// it leave out their widgets: no body gives no sentence, no field label gives no field.
QCoro::Task<std::optional<QString>> askPlaylistDialog(QWidget *context, PlaylistDialogSpec spec)
{
    // Belongs to the window of `context`, not to `context` itself, so a row that is rebuilt while
    // the dialog is open does not take the dialog with it. Without a context the dialog has no
    // parent.
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(spec.key);
    dialog->setWindowTitle(spec.title);
    auto *column = new QVBoxLayout(dialog);
    QLabel *title = makePlainLabel(spec.title, dialog);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    if (!spec.body.isEmpty()) {
        QLabel *body = makePlainLabel(spec.body, dialog);
        body->setWordWrap(true);
        column->addWidget(body);
    }
    // Stays null for a pure question; the handler for the closing dialog and the focus step below
    // both rely on that.
    QLineEdit *field = nullptr;
    if (!spec.fieldLabel.isEmpty()) {
        field = new QLineEdit(spec.fieldText, dialog);
        field->setObjectName(spec.fieldKey);
        field->setPlaceholderText(spec.fieldLabel);
        field->setAccessibleName(spec.fieldLabel);
        column->addWidget(field);
        // The buttons below are not auto-default, so this connection is what lets Enter confirm.
        QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    // Qt makes push buttons in a dialog auto-default. Left on, Enter in the field would press a
    // button as well as accept through returnPressed.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(spec.confirmText, dialog);
    confirm->setObjectName(spec.confirmKey);
    confirm->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The answer is read as the dialog closes: the dialog itself may be gone before this resumes.
    auto answer = std::make_shared<std::optional<QString>>();
    // Rejecting leaves the answer unset. Accepting sets it even when the text is empty: "  Road "
    // gives "Road", blanks alone give "", and a dialog without a field gives an empty string too.
    // The answer is shared between this handler and the coroutine, so it lasts until both are done
    // with it.
    QObject::connect(dialog, &QDialog::finished, dialog, [field, answer](int result) {
        if (result == QDialog::Accepted)
            *answer = field ? field->text().trimmed() : QString();
    });
    // The wait is started here and awaited below so that the focus can be set in between; after
    // the wait the field may no longer exist.
    auto closing = openAndWait(dialog);
    if (field)
        field->setFocus();
    co_await std::move(closing);
    co_return *answer;
}

// With no field the confirmed answer is an empty string, so the test must be whether there is an
// answer, not whether it has text.
QCoro::Task<bool> confirmPlaylistDelete(QWidget *context, QString name)
{
    auto ask = askPlaylistDialog(context, {QStringLiteral("playlist_delete_dialog"), QStringLiteral("Delete playlist?"),
                                           QStringLiteral("Delete %1? This can't be undone.").arg(quoted(name)),
                                           {}, {}, {}, QStringLiteral("Delete"),
                                           QStringLiteral("playlist_delete_confirm")});
    const std::optional<QString> answer = co_await std::move(ask);
    co_return answer.has_value();
}

// The field starts with the current name, so confirming without typing answers that same name; the
// caller has to compare the two.
QCoro::Task<std::optional<QString>> promptPlaylistRename(QWidget *context, QString name)
{
    auto ask = askPlaylistDialog(context, {QStringLiteral("playlist_rename_dialog"), QStringLiteral("Rename playlist"),
                                           {}, QStringLiteral("New name"), QStringLiteral("playlist_rename_field"),
                                           name, QStringLiteral("Rename"), QStringLiteral("playlist_rename_confirm")});
    co_return co_await std::move(ask);
}

// Runs in three steps: write the selection, check that store and host are still the same, report.
// The write does not depend on `context`, which is needed only for showing the message.
QCoro::Task<> usePlaylistAsSource(QPointer<QWidget> context, QPointer<PlaylistStore> store, QString name,
                                  bool vocals, QString failurePrefix)
{
    if (!store)
        co_return;
    const HostTicket ticket = store->hostScope().ticket();
    // The one-name list is the lane's new selection: main songs or vocals, as `vocals` says.
    auto write = vocals ? store->setVocalsSelection(QStringList{name}) : store->setMainSelection(QStringList{name});
    const bool ok = co_await std::move(write);
    // On a host change this leaves before reading the failure, which may by now belong to the
    // other host.
    if (!store || !ticket.valid())
        co_return;
    if (ok) {
        if (context)
            showSnack(context, vocals ? QStringLiteral("Using %1 for vocals.").arg(quoted(name))
                                      : QStringLiteral("Using %1 for main songs.").arg(quoted(name)),
                      kSourceDuration, QStringLiteral("playlist_source_set_snackbar"));
        co_return;
    }
    // The failure text has to be read before it is cleared below. Clearing happens even if the
    // widget is gone and nothing was shown, so that an old failure is not picked up by a later
    // message.
    if (context)
        showSnack(context, failurePrefix + QLatin1Char(' ') + playlistFailureCause(store->lastActionFailure()), kSourceDuration,
                  QStringLiteral("playlist_source_set_failed_snackbar"));
    store->clearActionFailure();
}

// The store comes in as a reference, so it must exist now, but is kept as a guarded pointer
// because it may go before the bar does.
PlaylistManageBar::PlaylistManageBar(PlaylistStore &store, SnapshotClipIds snapshotClipIds, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_snapshotClipIds(std::move(snapshotClipIds))
{
    setObjectName(QStringLiteral("playlist_manage_bar"));
    auto *row = new WrapRow(this, 12, 8);
    row->setContentsMargins(0, 0, 0, 0);
    auto *create = new QPushButton(QStringLiteral("+ New playlist"), this);
    create->setObjectName(QStringLiteral("playlist_create_button"));
    auto *snapshot = new QPushButton(QStringLiteral("▽ Save filter as view"), this);
    snapshot->setObjectName(QStringLiteral("playlist_new_from_filter_button"));
    row->addWidget(create);
    row->addWidget(snapshot);
    // A click handler cannot wait for a coroutine, so the task is set off on its own; promptCreate
    // and promptSnapshot check for themselves that the bar still exists.
    connect(create, &QPushButton::clicked, this, [this] { fireAndForget(promptCreate(), QStringLiteral("playlist create")); });
    connect(snapshot, &QPushButton::clicked, this,
            [this] { fireAndForget(promptSnapshot(), QStringLiteral("playlist snapshot")); });
}

// Asks for a name, creates the playlist, then reports.
QCoro::Task<> PlaylistManageBar::promptCreate()
{
    // A coroutine does not keep its object alive. After each wait `self` has to be tested before
    // `this` or a member is used.
    QPointer<PlaylistManageBar> self(this);
    auto ask = askPlaylistDialog(this, {QStringLiteral("playlist_create_dialog"), QStringLiteral("New playlist"), {},
                                        QStringLiteral("Playlist name"), QStringLiteral("playlist_create_name_field"),
                                        {}, QStringLiteral("Create"), QStringLiteral("playlist_create_confirm")});
    const std::optional<QString> name = co_await std::move(ask);
    // A confirmed but blank name ends as quietly as a cancel.
    if (!self || !m_store || !name || name->isEmpty())
        co_return;
    QPointer<PlaylistStore> store = m_store;
    // Taken after the dialog has closed: a host change while the user was typing does not count,
    // one during the write does.
    const HostTicket ticket = store->hostScope().ticket();
    auto create = store->createPlaylist(*name);
    const bool ok = co_await std::move(create);
    if (!self || !store || !ticket.valid())
        co_return;
    // The layer can be looked up this late because `self` was just tested; the row actions further
    // down have to find theirs before the write.
    if (ok)
        confirmOp(nearestOverlayLayer(this), QStringLiteral("Created %1.").arg(quoted(*name)));
    else
        failOp(nearestOverlayLayer(this), QStringLiteral("Couldn't create the playlist. %1").arg(playlistFailureCause(store->lastError())));
}

// Reads the filter's songs first, then asks for a name, then saves: the dialog needs the number of
// songs for its sentence.
QCoro::Task<> PlaylistManageBar::promptSnapshot()
{
    QPointer<PlaylistManageBar> self(this);
    // With no reader set this stays unset and ends in the same message as a read that failed.
    std::optional<QStringList> clipIds;
    if (m_snapshotClipIds) {
        auto read = m_snapshotClipIds();
        clipIds = co_await std::move(read);
    }
    if (!self)
        co_return;
    // Unset means the filter could not be read. An empty list is a valid answer and goes on to the
    // dialog with 0 songs.
    if (!clipIds) {
        showSnack(this, QStringLiteral("Couldn't read this filter. Wait for the song list to load, then try again."),
                  kFailureDuration, QStringLiteral("playlist_snapshot_filter_unreadable_snackbar"));
        co_return;
    }
    // Fixed before the dialog opens, so the count shown there, the songs saved and the count in
    // the final message agree even if the filter changes meanwhile.
    const QStringList ids = *clipIds;
    auto ask = askPlaylistDialog(this, {QStringLiteral("playlist_snapshot_dialog"), QStringLiteral("Save filter as view"),
                                        songsSaved(ids.size()), QStringLiteral("View name"),
                                        QStringLiteral("playlist_snapshot_name_field"), {}, QStringLiteral("Save view"),
                                        QStringLiteral("playlist_snapshot_confirm")});
    const std::optional<QString> name = co_await std::move(ask);
    if (!self || !m_store || !name || name->isEmpty())
        co_return;
    QPointer<PlaylistStore> store = m_store;
    const HostTicket ticket = store->hostScope().ticket();
    auto save = store->createSnapshotPlaylist(*name, ids);
    const bool ok = co_await std::move(save);
    if (!self || !store || !ticket.valid())
        co_return;
    // Three wordings: failure, exactly one song, and all other counts including 0. The
    // two-argument arg() fills both places in one pass, so a "%2" inside a view name is kept as
    // text.
    if (!ok)
        failOp(nearestOverlayLayer(this), QStringLiteral("Couldn't save the view. %1").arg(playlistFailureCause(store->lastError())));
    else if (ids.size() == 1)
        confirmOp(nearestOverlayLayer(this), QStringLiteral("Saved %1 with 1 song.").arg(quoted(*name)));
    else
        confirmOp(nearestOverlayLayer(this), QStringLiteral("Saved %1 with %2 songs.").arg(quoted(*name), QString::number(ids.size())));
}

// Adds nothing when there is no factory or when the factory answers null, so callers need no check
// of their own. An unset `songCount` is passed on as unset, not as 0.
void addPlaylistMixButton(const MixButtonFactory &factory, const QString &name, std::optional<std::int64_t> songCount,
                          const QString &key, QLayout *layout, QWidget *parent)
{
    if (!factory)
        return;
    MixButtonConfig config;
    config.playlists = QStringList{name};
    config.label = quoted(name);
    config.caption = QStringLiteral("Mix");
    config.tooltip = QStringLiteral("Mix from %1").arg(quoted(name));
    config.songCount = songCount;
    if (QWidget *button = factory(std::move(config), parent)) {
        button->setObjectName(key);
        layout->addWidget(button);
    }
}

// Which buttons a row has is settled here and not looked at again; a change in what may be edited
// shows only in a newly built row.
PlaylistRowActions::PlaylistRowActions(PlaylistStore &store, QString name, bool expertMode,
                                       const MixButtonFactory &mixButton, QWidget *parent)
    : QWidget(parent)
    , m_store(&store)
    , m_name(std::move(name))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // A playlist missing from the counts passes "unknown" to the mix button, which differs from a
    // known count of 0.
    const auto count = store.clipCounts().find(m_name);
    addPlaylistMixButton(mixButton, m_name,
                         count == store.clipCounts().end() ? std::nullopt : std::optional(count->second),
                         QStringLiteral("playlist_mix_") + m_name, row, this);
    if (store.isMutable(m_name)) {
        auto *rename = new QToolButton(this);
        rename->setText(QStringLiteral("✎"));
        rename->setToolTip(QStringLiteral("Rename playlist"));
        rename->setObjectName(QStringLiteral("playlist_rename_") + m_name);
        auto *remove = new QToolButton(this);
        remove->setText(QStringLiteral("✕"));
        remove->setToolTip(QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("playlist_delete_") + m_name);
        // The failure red reads only 3.9:1 on the button's face; its light form reads 6.3:1.
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::failureText.name()));
        row->addWidget(rename);
        row->addWidget(remove);
        connect(rename, &QToolButton::clicked, this,
                [this] { fireAndForget(promptRename(), QStringLiteral("playlist rename")); });
        connect(remove, &QToolButton::clicked, this,
                [this] { fireAndForget(confirmDelete(), QStringLiteral("playlist delete")); });
    }
    // Independent of the test above: a playlist that cannot be edited can still be a mix source.
    if (expertMode) {
        auto *source = new QToolButton(this);
        source->setText(QStringLiteral("⋮"));
        source->setToolTip(QStringLiteral("Use this playlist as a mix source"));
        source->setObjectName(QStringLiteral("playlist_source_menu_") + m_name);
        row->addWidget(source);
        connect(source, &QToolButton::clicked, this, &PlaylistRowActions::showSourceMenu);
    }
}

void PlaylistRowActions::showSourceMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("playlist_source_menu"));
    QAction *main = menu->addAction(QStringLiteral("Use for main songs"));
    main->setObjectName(QStringLiteral("playlist_use_as_main_") + m_name);
    QAction *vocals = menu->addAction(QStringLiteral("Use for vocals"));
    vocals->setObjectName(QStringLiteral("playlist_use_as_vocals_") + m_name);
    // Captures `this` and is copied into both menu actions, so it outlives this function. The name
    // is copied into the coroutine, which may outlast the row.
    const auto use = [this](bool forVocals) {
        fireAndForget(usePlaylistAsSource(QPointer<QWidget>(this), m_store, m_name, forVocals,
                                          QStringLiteral("Couldn't set the mix source.")),
                      QStringLiteral("playlist source"));
    };
    connect(main, &QAction::triggered, this, [use] { use(false); });
    connect(vocals, &QAction::triggered, this, [use] { use(true); });
    // The menu opens at the lower left corner of the whole group of buttons, not of the button
    // clicked: with a height of 30 that is the point (0, 30).
    popUpMenu(menu, mapToGlobal(QPoint(0, height())));
}

QCoro::Task<> PlaylistRowActions::promptRename()
{
    QPointer<PlaylistRowActions> self(this);
    // Copied because the row, and m_name with it, may be gone when the result is worded.
    const QString name = m_name;
    auto ask = promptPlaylistRename(this, name);
    const std::optional<QString> newName = co_await std::move(ask);
    // Letter case counts: "road" for "Road" is a rename.
    if (!self || !m_store || !newName || newName->isEmpty() || *newName == name)
        co_return;
    QPointer<PlaylistStore> store = m_store;
    const HostTicket ticket = store->hostScope().ticket();
    // The row goes with the reload that follows the edit: the message goes to the layer found now.
    QPointer<OverlayLayer> layer = nearestOverlayLayer(this);
    auto rename = store->renamePlaylist(name, *newName);
    const bool ok = co_await std::move(rename);
    // Tests the layer instead of `self`: the row is expected to disappear after a successful
    // rename, and the message must still appear. From here on no member may be used.
    if (!layer || !store || !ticket.valid())
        co_return;
    // Both names go into a single arg() call. With chained calls, an old name containing "%2"
    // would have the new name put into it.
    if (ok)
        confirmOp(layer, QStringLiteral("Renamed %1 to %2.").arg(quoted(name), quoted(*newName)));
    else
        failOp(layer, QStringLiteral("Couldn't rename the playlist. %1").arg(playlistFailureCause(store->lastError())));
}

// Follows the same order as promptRename: copy the name, ask, find the layer, write, report.
QCoro::Task<> PlaylistRowActions::confirmDelete()
{
    QPointer<PlaylistRowActions> self(this);
    const QString name = m_name;
    auto ask = confirmPlaylistDelete(this, name);
    const bool confirmed = co_await std::move(ask);
    // The dialog may have stayed open while the row was rebuilt; then `self` is null and nothing
    // is deleted, even if the user confirmed.
    if (!self || !m_store || !confirmed)
        co_return;
    QPointer<PlaylistStore> store = m_store;
    const HostTicket ticket = store->hostScope().ticket();
    QPointer<OverlayLayer> layer = nearestOverlayLayer(this);
    auto remove = store->deletePlaylist(name);
    const bool ok = co_await std::move(remove);
    // As after a rename, the row may be gone here, so only the local copies are used.
    if (!layer || !store || !ticket.valid())
        co_return;
    if (ok)
        confirmOp(layer, QStringLiteral("Deleted %1.").arg(quoted(name)));
    else
        failOp(layer, QStringLiteral("Couldn't delete the playlist. %1").arg(playlistFailureCause(store->lastError())));
}
