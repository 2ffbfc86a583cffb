#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class PlaylistStore;
class QLayout;
struct MixButtonConfig;

/// Builds a mix button for a selection; may answer null (no mix screens: no button).
using MixButtonFactory = std::function<QWidget *(MixButtonConfig config, QWidget *parent)>;

/// Adds the mix button of one playlist under `key` to `layout`: "Mix", the quoted name as its label.
void addPlaylistMixButton(const MixButtonFactory &factory, const QString &name, std::optional<std::int64_t> songCount,
                          const QString &key, QLayout *layout, QWidget *parent);

/// What one playlist dialog asks: a sentence, a single-line field, or both.
struct PlaylistDialogSpec
{
    QString key;
    QString title;
    QString body;
    /// Empty: no field.
    QString fieldLabel;
    QString fieldKey;
    QString fieldText;
    QString confirmText;
    QString confirmKey;
};

/// Opens the dialog and answers the trimmed field (empty without a field) for the confirm button or
/// Enter in the field; none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> askPlaylistDialog(QWidget *context, PlaylistDialogSpec spec);
/// True only for "Delete".
QCoro::Task<bool> confirmPlaylistDelete(QWidget *context, QString name);
/// The trimmed new name (may be empty), or none.
QCoro::Task<std::optional<QString>> promptPlaylistRename(QWidget *context, QString name);

/// A store's failure text, or "Try again." when it has none.
[[nodiscard]] QString playlistFailureCause(const std::optional<QString> &failure);

/// Makes this playlist alone the source of one lane and says so for 4 s, unless the host changed.
/// `failurePrefix` words the failure ("Couldn't set the mix source." or "Couldn't update the mix source.").
QCoro::Task<> usePlaylistAsSource(QPointer<QWidget> context, QPointer<PlaylistStore> store, QString name,
                                  bool vocals, QString failurePrefix);

/// "New playlist" and "Save filter as view" above the playlists.
class PlaylistManageBar : public QWidget
{
    Q_OBJECT
public:
    /// The clip ids of every song the library's current filter matches; none when unreadable.
    using SnapshotClipIds = std::function<QCoro::Task<std::optional<QStringList>>()>;
    static constexpr std::chrono::milliseconds kFailureDuration{4000};
    static constexpr std::chrono::milliseconds kConfirmDuration{2000};

    PlaylistManageBar(PlaylistStore &store, SnapshotClipIds snapshotClipIds, QWidget *parent = nullptr);

    QCoro::Task<> promptCreate();
    QCoro::Task<> promptSnapshot();

private:
    QPointer<PlaylistStore> m_store;
    SnapshotClipIds m_snapshotClipIds;
};

/// The controls at the end of a playlist row: rename and delete for an editable playlist, the
/// source menu in expert mode.
class PlaylistRowActions : public QWidget
{
    Q_OBJECT
public:
    PlaylistRowActions(PlaylistStore &store, QString name, bool expertMode, const MixButtonFactory &mixButton = {},
                       QWidget *parent = nullptr);

    QCoro::Task<> promptRename();
    QCoro::Task<> confirmDelete();

private:
    void showSourceMenu();

    QPointer<PlaylistStore> m_store;
    QString m_name;
};
