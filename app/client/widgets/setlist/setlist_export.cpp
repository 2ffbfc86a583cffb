/*
 * Draws the host's export button, runs the export, and shows its outcome in a bottom sheet. A tap
 * leads through onExportTap(): a request that throws ends in a snack bar, while a reply is read by
 * readSetlistExport() and opens either the saved sheet or the error sheet. The saved sheet copies,
 * shares and offers the host-your-own card, using the SetlistExportContext members and falling
 * back to the desktop's own where one is empty. Widgets can be destroyed while a coroutine waits,
 * so the coroutines hold QPointers and check them before they touch members again.
 */
#include "widgets/setlist/setlist_export.h"

#include "kit/fatal_handler.h"
#include "state/host_your_own_cta_store.h"
#include "widgets/host_your_own/host_your_own_cta.h"
#include "widgets/kit/bottom_sheet.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/style/palette.h"
#include "widgets/kit/dialog_wait.h"
#include "widgets/mix_deck/deck_icons.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>


using namespace std::chrono_literals;

namespace {

const QString kExportFailed = QStringLiteral("Couldn't export the setlist. Try again.");
const QString kShareFailed = QStringLiteral("Couldn't share the setlist. Try again.");
// Both sheets use these margins, so they line up whichever one an export ends in.
const QMargins kSheetMargins(20, 6, 20, 12);

// Asks for the path with Qt's own file dialog; share() uses it when the context brings no save
// dialog.
class FileDialogSetlistSave final : public DiagnosticsSaveDialog
{
public:
    // Gives the chosen path, or nullopt when the user cancels, when nothing is selected, or when
    // the dialog is destroyed during the wait.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The dialog is a child of the active window and dies with it, so the QPointer is tested
        // after the wait before anything is read from it.
        QPointer<QFileDialog> dialog =
            new QFileDialog(QApplication::activeWindow(), QStringLiteral("Share the setlist"),
                            folder + QLatin1Char('/') + suggestedName, QStringLiteral("Markdown (*.md)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const int result = co_await openAndWait(dialog);
        if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            co_return std::nullopt;
        co_return dialog->selectedFiles().front();
    }
};

QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 18pt;"));
    return label;
}

// Wraps its text, unlike heading(), since subtitles and hints can be longer than the sheet is
// wide.
QLabel *grey(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(Palette::muted.name()));
    return label;
}

// Returns the button unconnected: the sheet it must finish exists only after the body has been
// presented, so each caller connects it then.
QPushButton *doneButton(QWidget *parent, QVBoxLayout *column)
{
    auto *done = new QPushButton(QStringLiteral("Done"), parent);
    done->setObjectName(QStringLiteral("setlist_done"));
    column->addWidget(done, 0, Qt::AlignRight);
    return done;
}

/// The body of the "Setlist saved" sheet.
class SetlistExportSheet : public QWidget
{
public:
    // Takes its own copies of the setlist and the tools, because the sheet outlives the call that
    // opened it.
    SetlistExportSheet(SetlistExport setlist, SetlistExportContext tools)
        : m_setlist(std::move(setlist))
        , m_tools(std::move(tools))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(kSheetMargins);
        column->setSpacing(10);
        column->addWidget(heading(QStringLiteral("Setlist saved"), this));
        QLabel *subtitle = grey(setlistSubtitle(m_setlist), this);
        subtitle->setObjectName(QStringLiteral("setlist_subtitle"));
        // Caps the subtitle at two lines plus 4 pixels of slack: with a line spacing of 16 that is
        // 36 pixels, however long the text is.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 4);
        column->addWidget(subtitle);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(action(QStringLiteral("setlist_copy_markdown"), QStringLiteral("Copy as Markdown"),
                                  [this] { fireAndForget(copy(m_setlist.markdown), QStringLiteral("copy the setlist")); }));
        buttons->addWidget(action(QStringLiteral("setlist_copy_plaintext"), QStringLiteral("Copy plain text"),
                                  [this] { fireAndForget(copy(m_setlist.plaintext), QStringLiteral("copy the setlist")); }));
        buttons->addWidget(action(QStringLiteral("setlist_share"), QStringLiteral("Share…"),
                                  [this] { fireAndForget(share(), QStringLiteral("share the setlist")); }));
        buttons->addStretch(1);
        column->addLayout(buttons);
        // The Markdown path is the key under which a dismissal is kept. Without a path there is
        // nothing to remember it by, so the offer stays away, as it does without preferences or
        // once this path has been dismissed.
        const QString key = m_setlist.mdPath.value_or(QString());
        if (!key.isEmpty() && m_tools.preferences && !HostYourOwnCtaStore::isDismissed(*m_tools.preferences, key)) {
            m_card = new HostYourOwnCtaCard([this] { tellMeMore(); }, [this] { dismissCta(); }, this);
            column->addWidget(m_card);
        }
        m_done = doneButton(this, column);
    }

    // Must run after the body has been presented. Until then m_sheet is null, so open() is false,
    // layer() is null and Done does nothing. The sheet is also the connection's context object, so
    // the captured pointer isn't used after the sheet is gone.
    void bindTo(BottomSheet *sheet)
    {
        m_sheet = sheet;
        connect(m_done, &QPushButton::clicked, sheet, [sheet] { sheet->finish(std::nullopt); });
    }

private:
    // The key becomes the object name. With `this` as the connection's context, `run` is dropped
    // together with the body it captures.
    QPushButton *action(const QString &key, const QString &label, std::function<void()> run)
    {
        auto *button = new QPushButton(label, this);
        button->setObjectName(key);
        connect(button, &QPushButton::clicked, this, std::move(run));
        return button;
    }

    // False once the sheet is answered or destroyed; a copy or share that ends after that shows no
    // snack bar.
    [[nodiscard]] bool open() const { return m_sheet && !m_sheet->answered(); }
    // The search starts at the sheet's parent, so it finds the overlay that carries the sheet.
    [[nodiscard]] OverlayLayer *layer() const { return m_sheet ? nearestOverlayLayer(m_sheet->parentWidget()) : nullptr; }

    // The text is taken by value, so the coroutine owns it even if the sheet and its setlist go
    // away during the copy.
    QCoro::Task<> copy(QString text)
    {
        QPointer<SetlistExportSheet> self(this);
        const SystemCopy systemCopy = m_tools.copy ? m_tools.copy : clipboardSystemCopy();
        try {
            QCoro::Task<> copying = systemCopy(std::move(text));
            co_await std::move(copying);
        } catch (const std::exception &) {
            co_return; // a clipboard that refused is not reported
        }
        // The wait may have outlived the sheet, so members are reached through `self` from here
        // on.
        if (!self || !self->open())
            co_return;
        if (OverlayLayer *bar = self->layer())
            showSnack(bar->host(), QStringLiteral("Copied to the clipboard."), 3s, QStringLiteral("setlist_copied"));
    }

    // Cancelling the dialog ends quietly. An exception from the dialog or from writing the file
    // ends in the same failure snack bar.
    QCoro::Task<> share()
    {
        QPointer<SetlistExportSheet> self(this);
        const std::shared_ptr<DiagnosticsSaveDialog> dialog =
            m_tools.saveDialog ? m_tools.saveDialog : setlistSaveDialog();
        // Copied before the wait: the chosen file is written even if the sheet was closed while
        // the dialog was up, and `m_setlist` may be gone by then.
        const QString markdown = m_setlist.markdown;
        QString failure;
        try {
            QCoro::Task<std::optional<QString>> choosing = dialog->chooseSavePath(QStringLiteral("Setlist.md"));
            const std::optional<QString> path = co_await std::move(choosing);
            if (!path)
                co_return;
            writeSetlistFile(*path, markdown);
            co_return;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || !self->open())
            co_return;
        if (OverlayLayer *bar = self->layer())
            showFailureSnackBar(*bar, failure, kShareFailed, 6s, QStringLiteral("setlist_share_failed"));
    }

    void tellMeMore()
    {
        if (m_tools.tellMeMore)
            m_tools.tellMeMore(this);
        else
            showHostYourOwnTellMeMoreDialog(this);
    }

    // The card is hidden at once but deleted later, because this runs from the card's own callback
    // and the card must survive until that returns.
    void dismissCta()
    {
        if (m_card) {
            m_card->hide();
            m_card->deleteLater();
        }
        if (m_tools.preferences)
            HostYourOwnCtaStore::markDismissed(*m_tools.preferences, m_setlist.mdPath);
    }

    SetlistExport m_setlist;
    SetlistExportContext m_tools;
    QPointer<BottomSheet> m_sheet;
    // Null when the offer wasn't made, and again once the dismissed card has been deleted.
    QPointer<QWidget> m_card;
    QPushButton *m_done = nullptr;
};

} // namespace

std::shared_ptr<DiagnosticsSaveDialog> setlistSaveDialog()
{
    return std::make_shared<FileDialogSetlistSave>();
}

// The base class is initialised before m_context, so `context.mixStore` is read before the context
// is moved from.
ExportSetlistRow::ExportSetlistRow(SetlistExportContext context, QWidget *parent)
    : HostOnlyRow(context.mixStore, parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("export_setlist_row"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("export_setlist_button"));
    row->addWidget(m_button);
    QLabel *note = makePlainLabel(QStringLiteral("Saves a list of the songs played."), this);
    note->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(Palette::muted.name()));
    row->addWidget(note, 1);
    connect(m_button, &QPushButton::clicked, this,
            [this] { fireAndForget(onExportTap(), QStringLiteral("export the setlist")); });
    refresh();
}

// Brings the button's text, icon and enabled state in line with m_exporting, so it has to be
// called after each change of that flag.
void ExportSetlistRow::refresh()
{
    m_button->setText(m_exporting ? QStringLiteral("Exporting…") : QStringLiteral("☰ Export setlist"));
    // The hourglass is drawn: the usual Linux fonts have no glyph for it.
    QIcon hourglass;
    if (m_exporting) {
        const qreal ratio = m_button->devicePixelRatioF();
        // Sized in device pixels but painted in logical ones: at a ratio of 2 the pixmap is 32 by
        // 32 and the painter still draws in a 16 by 16 square.
        QPixmap picture(QSize(16, 16) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paintDeckIcon(painter, QRectF(0, 0, 16, 16), DeckIcon::Hourglass, m_button->palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.end();
        hourglass = QIcon(picture);
        // The button is disabled while it shows the hourglass. Giving the same picture for the
        // disabled mode keeps Qt from greying it a second time, as it is already painted in the
        // disabled text colour.
        hourglass.addPixmap(picture, QIcon::Disabled);
    }
    // When no export is running the icon is null, which takes the hourglass off the button.
    m_button->setIcon(hourglass);
    m_button->setEnabled(!m_exporting);
}

// Sets m_exporting for the length of the request and clears it on success and failure alike,
// before any sheet or snack bar appears.
QCoro::Task<> ExportSetlistRow::onExportTap()
{
    // One export at a time: a tap that arrives during a running one is dropped.
    if (m_exporting)
        co_return;
    QPointer<ExportSetlistRow> self(this);
    m_exporting = true;
    refresh();
    // Found before the wait and held weakly, as the overlay may be destroyed while the request
    // runs.
    QPointer<OverlayLayer> layer = nearestOverlayLayer(this);
    json::object reply;
    std::optional<QString> failure;
    try {
        // Thrown inside the try, so a missing callback takes the same route as a failed request:
        // the flag is cleared and the snack bar shown.
        if (!m_context.exportSetlist)
            throw std::runtime_error("not connected");
        QCoro::Task<json::object> exporting = m_context.exportSetlist();
        reply = co_await std::move(exporting);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_exporting = false;
    refresh();
    // A request that threw gets a snack bar; a reply that arrived but holds no setlist gets the
    // error sheet with its details.
    if (failure) {
        if (layer)
            showFailureSnackBar(*layer, *failure, kExportFailed, 6s, QStringLiteral("setlist_export_failed"));
        co_return;
    }
    const SetlistExportRead read = readSetlistExport(reply);
    if (read.setlist)
        showSetlistExportSheet(this, *read.setlist, m_context);
    else
        showSetlistExportErrorSheet(this, read.errorDetails);
}

// Returns null when no sheet could be presented; the body is bound only after that check.
BottomSheet *showSetlistExportSheet(QWidget *context, const SetlistExport &setlist, const SetlistExportContext &tools)
{
    auto *body = new SetlistExportSheet(setlist, tools);
    BottomSheet *sheet = presentInBottomSheet(context, body, QStringLiteral("setlist_export_sheet"));
    if (sheet)
        body->bindTo(sheet);
    return sheet;
}

BottomSheet *showSetlistExportErrorSheet(QWidget *context, const QString &details)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(kSheetMargins);
    column->setSpacing(10);
    column->addWidget(heading(QStringLiteral("Couldn't export the setlist"), body));
    column->addWidget(grey(QStringLiteral("Try again."), body));
    auto *block = new FailureDetails(details, false, QStringLiteral("Details"), {}, body);
    block->setObjectName(QStringLiteral("setlist_error_details"));
    column->addWidget(block);
    QPushButton *done = doneButton(body, column);
    BottomSheet *sheet = presentInBottomSheet(context, body, QStringLiteral("setlist_export_error_sheet"));
    if (sheet)
        QObject::connect(done, &QPushButton::clicked, sheet, [sheet] { sheet->finish(std::nullopt); });
    return sheet;
}
