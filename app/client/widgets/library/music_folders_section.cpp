/*
 * Builds the widget that lists music folders and lets the user rescan, remove or add them. Changes
 * in either store go through one queued refresh, and refresh() then throws the whole body away and
 * builds a new one from the store's current state, so rows are never updated in place. Reading the
 * list is a separate path: readRow() asks the store to refresh, and the buttons call the store
 * directly. A body is built only while the store exists and canUse() is true; otherwise the
 * section stays empty.
 */
#include "widgets/library/music_folders_section.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "services/host/host_address.h"
#include "state/library/music_folders_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/elided_label.h"
#include "widgets/kit/navigator.h"
#include "widgets/kit/plain_text.h"
#include "widgets/kit/queued_refresh.h"
#include "widgets/library/library_style.h"
#include "widgets/refetch_on_reconnect.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// fromRgba takes the alpha from the leading FF, so the colour is opaque; fromRgb would ignore that
// byte.
const QColor kFoldersRed = QColor::fromRgba(0xFFF44336);

QLabel *folderText(const QString &value, const QString &key, int pixelSize, const QColor &colour, QWidget *parent)
{
    QLabel *label = makePlainLabel(value, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel paints its text with the WindowText role, so this colours the text without a style
    // sheet.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Gives an empty string when the store holds no outcome for the path, and folderRow() then leaves
// the line out. A failed scan shows the store's own message if there is one and the general text
// if not.
QString scanLine(const MusicFoldersStore &store, const QString &path)
{
    const auto outcome = store.scanOutcomeFor(path);
    if (!outcome)
        return {};
    switch (*outcome) {
    case MusicFolderScanOutcome::Started:
        return QStringLiteral("Scanning. New songs join your library as they're ready.");
    case MusicFolderScanOutcome::Busy:
        return QStringLiteral("A scan is already running. Try again when it finishes.");
    case MusicFolderScanOutcome::Failed:
        return store.scanMessageFor(path).value_or(ProductCopy::failureUnexplained(QStringLiteral("scan that folder")));
    }
    return {};
}

} // namespace

MusicFoldersSection::MusicFoldersSection(const AppStores &stores, AddFolderPageFactory addFolderPage, QWidget *parent)
    : QWidget(parent)
    , m_store(stores.musicFolders)
    , m_mix(stores.mixStore)
    , m_addFolderPage(std::move(addFolderPage))
{
    setObjectName(QStringLiteral("music-folders-section"));
    applyLibrarySectionPalette(this);
    // refresh() adds the body through layout(), so this layout has to exist before the first
    // refresh() below.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    m_refetch = new RefetchOnReconnect(
        this, [this] { return readRow(); }, [this] { return needsReadOnReconnect(); }, this);
    m_refetch->bind(stores.mixStore, stores.guestPhase);
    if (m_store)
        connect(m_store, &MusicFoldersStore::changed, this, [this] { m_refresh.schedule(); });
    // The connection facts decide canUse(), so a change in the mix store can make the whole body
    // appear or vanish.
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, [this] { m_refresh.schedule(); });
    refresh();
    // The section is drawn first from what the store already holds; the read is only asked for
    // after a frame.
    afterFrame(this, [this] { fireAndForget(m_refetch->runRowRead(), QStringLiteral("music folders first read")); });
}

MusicFoldersSection::~MusicFoldersSection() = default;

// Both tests must pass. A guest session running on the engine's own computer passes the address
// test but fails the connection class, so it gets no folder list. Without a mix store the answer
// is false.
bool MusicFoldersSection::canUse() const
{
    if (!m_mix)
        return false;
    const MixConnectionFacts &facts = m_mix->connection();
    return !engineIsOnAnotherMachine(facts.wsServerAddress) && facts.connectionClass == ConnectionClass::Host;
}

bool MusicFoldersSection::needsReadOnReconnect() const
{
    // A read already under way counts as enough, so no second one is asked for on top of it.
    if (!m_store || m_store->loading())
        return false;
    // A list that loaded earlier but carries a failure is read again; one that loaded without a
    // failure is not.
    return !m_store->loaded() || m_store->failureMessage() || m_store->failureDetail();
}

QCoro::Task<> MusicFoldersSection::readRow()
{
    // The first read goes ahead even if the store is already loaded. Later calls read only when
    // the list is missing or failed.
    if (m_readOnce && !needsReadOnReconnect())
        co_return;
    if (!canUse() || !m_store)
        co_return;
    // Set only after the checks above, so a call made before the host connection is ready doesn't
    // use up the unconditional first read.
    m_readOnce = true;
    QPointer<MusicFoldersStore> store = m_store;
    auto task = store->refresh();
    co_await std::move(task);
}

void MusicFoldersSection::addFolder()
{
    // Calling an empty std::function would throw, so the missing factory is caught here.
    if (!m_addFolderPage)
        return;
    // The finish callback has to exist before the page it closes, so both share this slot. It is
    // null until the factory returns, and the QPointer turns null again once the page is
    // destroyed.
    auto page = std::make_shared<QPointer<QWidget>>();
    QWidget *made = m_addFolderPage([page] { closePageRoute(*page); });
    if (!made)
        return;
    *page = made;
    // However the page closes (finish, Back, a host change), the list is read again.
    connect(made, &QObject::destroyed, this, [store = m_store] {
        if (store)
            fireAndForget(store->refresh(), QStringLiteral("music folders after adding"));
    });
    pushOnNearestNavigator(this, made);
}

// Uses m_store without a null check, so call it only after refresh() has made that check. The
// folder path is part of the object names, which keeps the controls of different rows apart.
QWidget *MusicFoldersSection::folderRow(const MusicFolder &folder, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("music-folder:") + folder.path);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 0);
    auto *icon = new QLabel(row);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(18, 18));
    line->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *path = new ElidedLabel(folder.path, row);
    QFont pathFont = path->font();
    pathFont.setPixelSize(13);
    path->setFont(pathFont);
    path->setMaximumLines(2);
    column->addWidget(path);
    QString status;
    if (folder.error) {
        column->addWidget(folderText(QStringLiteral("Can't open this folder. If it's on a drive that's unplugged, plug it back in."),
                               QStringLiteral("music-folder-status:") + folder.path, 12, kFoldersRed, row));
    } else {
        status = ProductCopy::musicFoldersSongs(folder.songs);
        // An unset count and a zero both leave the second part out. With 120 songs and 3 not in
        // the library, the two texts are joined by the dot; with 0, only the song text shows.
        if (folder.notInLibrary.value_or(0) > 0)
            status += QStringLiteral(" · ") + ProductCopy::musicFoldersNotInLibrary(*folder.notInLibrary);
        column->addWidget(folderText(status, QStringLiteral("music-folder-status:") + folder.path, 12, Palette::muted, row));
    }
    if (const QString scan = scanLine(*m_store, folder.path); !scan.isEmpty())
        column->addWidget(folderText(scan, QStringLiteral("music-folder-scan:") + folder.path, 12, Palette::muted, row));
    line->addLayout(column, 1);

    auto *rescan = new QPushButton(QStringLiteral("Scan again"), row);
    rescan->setObjectName(QStringLiteral("music-folder-rescan:") + folder.path);
    rescan->setFlat(true);
    // A folder that can't be opened has nothing to scan, but Remove doesn't look at the error, so
    // such a folder can still be dropped.
    rescan->setEnabled(!folder.error);
    // The path is copied because the folder reference belongs to the store's list, which may have
    // changed by the time of the click.
    connect(rescan, &QPushButton::clicked, this, [store = m_store, p = folder.path] {
        if (store)
            fireAndForget(store->scanAgain(p), QStringLiteral("music folder rescan"));
    });
    auto *remove = new QPushButton(QStringLiteral("Remove"), row);
    remove->setObjectName(QStringLiteral("music-folder-remove:") + folder.path);
    remove->setFlat(true);
    remove->setToolTip(QStringLiteral("Stop reading this folder and keep its songs in your library"));
    remove->setEnabled(!m_store->loading());
    connect(remove, &QPushButton::clicked, this, [store = m_store, p = folder.path] {
        if (store)
            fireAndForget(store->remove(p), QStringLiteral("music folder remove"));
    });
    line->addWidget(rescan, 0, Qt::AlignTop);
    line->addWidget(remove, 0, Qt::AlignTop);
    return row;
}

void MusicFoldersSection::refresh()
{
    // Deletion is deferred because a button inside the old body may be what led here. Hiding it
    // first takes it out of sight and out of the layout's space until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
        m_body = nullptr;
    }
    if (!m_store || !canUse())
        return;
    const MusicFoldersStore &store = *m_store;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel *title = folderText(QStringLiteral("Music folders"), QStringLiteral("music-folders-title"), 15, Qt::white, m_body);
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    if (store.notAdded().value_or(0) > 0) {
        column->addSpacing(6);
        column->addWidget(folderText(ProductCopy::musicFoldersNotAddedTotal(*store.notAdded()),
                               QStringLiteral("music-folders-not-added"), 13, Palette::muted, m_body));
    }
    if (store.failureMessage()) {
        column->addSpacing(6);
        column->addWidget(folderText(*store.failureMessage(), QStringLiteral("music-folders-error"), 13, kFoldersRed, m_body));
    }
    // Waits for loaded(), so an unread list isn't described as empty.
    if (store.loaded() && store.folders().empty()) {
        column->addSpacing(6);
        column->addWidget(folderText(QStringLiteral("No music folders yet. Add one to bring your songs in."),
                               QStringLiteral("music-folders-none"), 13, Palette::muted, m_body));
    }
    // Runs even after a failure, so folders the store still holds stay listed under the error
    // text.
    for (const MusicFolder &folder : store.folders())
        column->addWidget(folderRow(folder, m_body));
    column->addSpacing(8);
    auto *add = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Add folder"), m_body);
    add->setObjectName(QStringLiteral("music-folders-add"));
    add->setIconSize(QSize(18, 18));
    // Fixed when the body is built; the next refresh() makes a new button with the new state.
    add->setEnabled(!store.loading());
    connect(add, &QPushButton::clicked, this, &MusicFoldersSection::addFolder);
    column->addWidget(add, 0, Qt::AlignLeft);
    column->addStretch(1);
    layout()->addWidget(m_body);
}
