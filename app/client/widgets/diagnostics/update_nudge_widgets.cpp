/*
 * Shows that an update is due, as a banner and as a dialog, both fed by UpdateNudgeStore. The
 * banner throws its body away and builds it again on a store change. The prompt has no visible
 * content; it waits until the store says a dialog is due, then opens one window-modal dialog at a
 * time. Both word the update through versionNudgeLine() and send their "Get update" clicks through
 * openUpdateLink(). Store and overlay are held as QPointer, so either may go away first.
 */
#include "widgets/diagnostics/update_nudge_widgets.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/update_nudge_store.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/links/url_opener.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

// The "v" is added here, so callers pass bare numbers: "1.2.0" is shown as "v1.2.0".
QString versionNudgeLine(const QString &currentDisplay, bool remote, const QString &latestDisplay)
{
    const QString current = QStringLiteral("v") + currentDisplay;
    const QString latest = QStringLiteral("v") + latestDisplay;
    return remote ? ProductCopy::versionNudgeHostUpdate(current, latest)
                  : ProductCopy::versionNudgeUpdate(current, latest);
}

// The fallback runs just when the opener returns false. An empty `copy` means the system
// clipboard, and a null `overlay` drops the message but not the copying.
void openUpdateLink(OverlayLayer *overlay, const QString &address, SystemCopy copy)
{
    if (UrlOpener::open(address))
        return;
    fireAndForget((copy ? copy : clipboardSystemCopy())(address), QStringLiteral("copy the update link"));
    if (overlay) {
        MessageBarSpec spec;
        spec.text = ProductCopy::homeUpdateReleaseLinkCopied(address);
        spec.duration = 6s;
        spec.key = QStringLiteral("update_link_copied_snackbar");
        overlay->showMessageBar(std::move(spec));
    }
}

VersionNudgeBanner::VersionNudgeBanner(UpdateNudgeStore &store, std::function<bool()> remote, OverlayLayer *overlay,
                                       QWidget *parent)
    : QFrame(parent)
    , m_store(&store)
    , m_remote(std::move(remote))
    , m_overlay(overlay)
{
    setObjectName(QStringLiteral("version_nudge_banner"));
    setFrameShape(QFrame::StyledPanel);
    // rebuild() adds the body through layout(), so the layout has to exist before the first call
    // below.
    new QVBoxLayout(this);
    connect(&store, &UpdateNudgeStore::changed, this, &VersionNudgeBanner::rebuild);
    rebuild();
}

// An update and a notice are independent: either shows alone, or both share one body, the notice
// under the update text and the buttons last. With neither, the banner hides and keeps no body.
void VersionNudgeBanner::rebuild()
{
    delete m_body;
    m_body = nullptr;
    // Both result() and its latest version are dereferenced below without another check, so
    // `behind` has to cover them.
    const bool behind = m_store && m_store->showNudge() && m_store->result() && m_store->result()->latest;
    const std::optional<QString> notice = m_store ? m_store->notice() : std::nullopt;
    setVisible(behind || notice);
    if (!behind && !notice)
        return;
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto *row = new QHBoxLayout(m_body);
    QLabel *icon = makePlainLabel(behind ? QStringLiteral("⬆") : QStringLiteral("ℹ"), m_body);
    icon->setObjectName(behind ? QStringLiteral("version_nudge_update_icon")
                               : QStringLiteral("version_nudge_notice_icon"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    row->addLayout(column, 1);
    if (behind) {
        const UpdateCheckResult &result = *m_store->result();
        QLabel *line = makePlainLabel(
            versionNudgeLine(result.current.display(), m_remote && m_remote(), result.latest->display()), m_body);
        line->setObjectName(QStringLiteral("version_nudge_text"));
        column->addWidget(line);
        // Release text made of nothing but spaces or line breaks adds no row.
        if (const auto whatsNew = m_store->whatsNew(); whatsNew && !whatsNew->trimmed().isEmpty()) {
            QLabel *text = makePlainLabel(*whatsNew, m_body);
            text->setObjectName(QStringLiteral("version_nudge_whats_new"));
            text->setWordWrap(true);
            column->addWidget(text);
        }
    }
    if (notice) {
        auto *noticeRow = new QHBoxLayout;
        QLabel *text = makePlainLabel(*notice, m_body);
        text->setObjectName(QStringLiteral("version_nudge_notice"));
        text->setWordWrap(true);
        noticeRow->addWidget(text, 1);
        auto *close = new QPushButton(QStringLiteral("✕"), m_body);
        close->setObjectName(QStringLiteral("version_nudge_notice_dismiss"));
        close->setToolTip(QStringLiteral("Dismiss notice"));
        connect(close, &QPushButton::clicked, this, [this] {
            if (m_store)
                m_store->dismissNotice();
        });
        noticeRow->addWidget(close);
        column->addLayout(noticeRow);
    }
    if (behind) {
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        if (const auto url = m_store->result()->releaseUrl) {
            auto *get = new QPushButton(QStringLiteral("Get update"), m_body);
            get->setObjectName(QStringLiteral("version_nudge_get"));
            // The address is copied into the handler, so a click does not depend on the store
            // still holding this result.
            connect(get, &QPushButton::clicked, this, [this, address = *url] { openUpdateLink(m_overlay, address); });
            actions->addWidget(get);
        }
        auto *dismiss = new QPushButton(QStringLiteral("✕"), m_body);
        dismiss->setObjectName(QStringLiteral("version_nudge_dismiss"));
        dismiss->setToolTip(QStringLiteral("Dismiss"));
        connect(dismiss, &QPushButton::clicked, this, [this] {
            if (m_store)
                m_store->dismiss();
        });
        actions->addWidget(dismiss);
        column->addLayout(actions);
    }
}

UpdateDialogPrompt::UpdateDialogPrompt(UpdateNudgeStore *store, std::function<bool()> remote, OverlayLayer *overlay,
                                       QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_remote(std::move(remote))
    , m_overlay(overlay)
{
    setObjectName(QStringLiteral("update_dialog_prompt"));
    resize(0, 0);
    if (store)
        connect(store, &UpdateNudgeStore::changed, this, &UpdateDialogPrompt::check);
    // The store may have been due before the connection was made, and then no signal would tell;
    // this first check catches that case.
    afterFrame(this, [this] { check(); });
}

// Decides whether to open the dialog, and opens it a frame later. It is skipped when the engine is
// remote, since this dialog is worded for an update of this machine.
void UpdateDialogPrompt::check()
{
    if (!m_store || m_scheduled || !m_store->dialogDue())
        return;
    if ((m_remote && m_remote()) || !m_store->result() || !m_store->result()->latest)
        return;
    // Stays set from here until the dialog finishes, so store changes in between cannot open a
    // second one.
    m_scheduled = true;
    afterFrame(this, [this] {
        // The store can go away or change its mind within the frame. Clearing the flag lets a
        // later change try again.
        if (!m_store || !m_store->dialogDue()) {
            m_scheduled = false;
            return;
        }
        open();
    });
}

void UpdateDialogPrompt::open()
{
    m_store->markDialogShown();
    const UpdateCheckResult result = *m_store->result();
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("update_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `remote` is false here because check() has already turned the remote case away.
    const QString title = versionNudgeLine(result.current.display(), false, result.latest->display());
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    QLabel *heading = makePlainLabel(title, dialog);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    if (const auto whatsNew = m_store->whatsNew()) {
        QLabel *body = makePlainLabel(*whatsNew, dialog);
        body->setObjectName(QStringLiteral("update_dialog_whats_new"));
        body->setWordWrap(true);
        column->addWidget(body);
    }
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *later = new QPushButton(QStringLiteral("Not now"), dialog);
    later->setObjectName(QStringLiteral("update_dialog_later"));
    connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    actions->addWidget(later);
    if (result.releaseUrl) {
        auto *get = new QPushButton(QStringLiteral("Get update"), dialog);
        get->setObjectName(QStringLiteral("update_dialog_get"));
        // The address is copied since `result` is a local of open(). The dialog is accepted first,
        // so its modality has ended when the copied-link message appears.
        connect(get, &QPushButton::clicked, this, [this, dialog, address = *result.releaseUrl] {
            dialog->accept();
            // In the shell the layer is found at the time: it is made before its overlays.
            openUpdateLink(m_overlay ? m_overlay.data() : nearestOverlayLayer(parentWidget()), address);
        });
        actions->addWidget(get);
    }
    column->addLayout(actions);
    // accept(), reject() and the window's close button all end in finished(), so the flag is
    // released whichever way the dialog goes.
    connect(dialog, &QDialog::finished, this, [this] { m_scheduled = false; });
    m_dialog = dialog;
    // open() returns at once, unlike exec(), so no nested event loop runs inside the frame
    // callback.
    dialog->open();
}
