/*
 * Shows how many songs can play, stage by stage, from counts held in several stores.
 * eligiblePoolChainNow turns the stores into a chain of stages, EligiblePoolSheet lays out one
 * fixed snapshot of that chain, and EligiblePoolDialog replaces the sheet when a store it listens
 * to changes. showEligiblePoolSheet asks the pool store for fresh facts without waiting and opens
 * the dialog, so the answer arrives through the stores' signals. A missing count travels as an
 * empty optional down to its row, which shows it as unknown instead of zero.
 */
#include "widgets/library/eligible_pool_sheet.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "state/library/eligible_pool_store.h"
#include "state/library/library_store.h"
#include "state/library/playlist_store.h"
#include "state/library/readiness_store.h"
#include "state/mix/mix_status_store.h"
#include "widgets/kit/plain_text.h"
#include "widgets/mix_source/mix_advisories.h"
#include "widgets/style/palette.h"
#include "widgets/kit/dialog_wait.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>


#include <limits>

namespace {

// Both the dialog's upper limit and its starting width.
constexpr int kMaxWidth = 560;
const QColor kGrey = QColor::fromRgba(0xFFB0B0B0);

// The result becomes the last part of the object names in stageRow, so changing a string renames
// the row and its labels. The switch has no default, which lets compilers warn when a new stage
// has no case.
QString stageKey(PoolStageId id)
{
    switch (id) {
    case PoolStageId::Catalog:
        return QStringLiteral("catalog");
    case PoolStageId::MixReady:
        return QStringLiteral("mixReady");
    case PoolStageId::InActivePlaylists:
        return QStringLiteral("inActivePlaylists");
    case PoolStageId::Hidden:
        return QStringLiteral("hidden");
    case PoolStageId::ResidentNow:
        return QStringLiteral("residentNow");
    case PoolStageId::InstrumentalOnly:
        return QStringLiteral("instrumentalOnly");
    case PoolStageId::StillPreparing:
        return QStringLiteral("stillPreparing");
    case PoolStageId::MainOnly:
        return QStringLiteral("mainOnly");
    case PoolStageId::StemFeatures:
        return QStringLiteral("stemFeatures");
    case PoolStageId::MetadataUnreadable:
        return QStringLiteral("metadataUnreadable");
    }
    return {};
}

// A value outside the cases gives a null string, and the row then shows an empty lane label.
QString laneLabel(PoolStageLane lane)
{
    switch (lane) {
    case PoolStageLane::Catalog:
        return QStringLiteral("All songs");
    case PoolStageLane::Main:
        return QStringLiteral("Main songs");
    case PoolStageLane::Vocal:
        return QStringLiteral("Vocals");
    }
    return {};
}

// Makes the sheet's labels: plain text, a pixel-sized font and a colour set through the palette.
// An empty key leaves the object name unset.
QLabel *text(const QString &value, const QString &key, const QColor &colour, int pixelSize, QWidget *parent,
             int weight = QFont::Normal, bool italic = false)
{
    QLabel *label = makePlainLabel(value, parent);
    if (!key.isEmpty())
        label->setObjectName(key);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    label->setFont(font);
    QPalette p = label->palette();
    // QLabel draws its text with the WindowText role, so that is the one to change.
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    // Wrapping is the default here; callers that need a single line switch it off on the returned
    // label.
    label->setWordWrap(true);
    return label;
}

QFrame *darkBox(QWidget *parent, const QString &key)
{
    auto *box = new QFrame(parent);
    box->setObjectName(key);
    // The #key selector limits the style to this frame. A bare QFrame rule would also reach the
    // labels inside, since QLabel derives from QFrame.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: #1E1E1E; border-radius: 4px; }").arg(key));
    return box;
}

// Builds one row: the count in a fixed column on the left, and the title, lane, body and optional
// remarks stacked on the right.
QWidget *stageRow(const PoolStage &stage, QWidget *parent)
{
    const QString id = stageKey(stage.id);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("eligible_pool_stage_") + id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // Both branches use the same object name, so the value label is found the same way whether or
    // not the count is known; only size, weight, slant and colour differ.
    QLabel *value = stage.count
                        ? text(EligiblePoolSheet::valueText(stage), QStringLiteral("eligible_pool_value_") + id,
                               Qt::white, 15, row, QFont::DemiBold)
                        : text(EligiblePoolSheet::valueText(stage), QStringLiteral("eligible_pool_value_") + id, kGrey,
                               12, row, QFont::Normal, true);
    // A fixed width with right alignment lines the numbers up from row to row, because each row
    // has its own layout and knows nothing of the others.
    value->setFixedWidth(84);
    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    value->setWordWrap(false);
    line->addWidget(value, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    QLabel *title = text(stage.title, QString(), Qt::white, 13, row);
    // One line: a wrapping label would claim too little width beside the lane label.
    title->setWordWrap(false);
    titleLine->addWidget(title, 0, Qt::AlignBaseline);
    QLabel *lane = text(laneLabel(stage.lane), QStringLiteral("eligible_pool_lane_") + id, kGrey, 10, row,
                        QFont::DemiBold);
    // Starts from the label's own font, so the letter spacing is added to the size and weight that
    // text() has already set.
    QFont laneFont = lane->font();
    laneFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    lane->setFont(laneFont);
    lane->setWordWrap(false);
    titleLine->addWidget(lane, 0, Qt::AlignBaseline);
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    column->addWidget(text(stage.body, QString(), kGrey, 11, row));
    if (stage.note)
        column->addWidget(text(*stage.note, QStringLiteral("eligible_pool_note_") + id, kGrey, 11, row));
    // The reason appears only in place of a count; if the stage has both, the reason is left out.
    if (!stage.count && stage.unknownReason)
        column->addWidget(text(*stage.unknownReason, QStringLiteral("eligible_pool_unknown_reason_") + id, kGrey, 11,
                               row, QFont::Normal, true));
    // The stretch gives the text column all the width left beside the number, which is what the
    // wrapping labels need.
    line->addLayout(column, 1);
    return row;
}

} // namespace

// Gathers what the stores know at this moment. Null stores are allowed and lead to missing facts,
// not to a failure.
EligiblePoolChain eligiblePoolChainNow(const EligiblePoolSheetStores &stores)
{
    const ReadinessRollup *rollup = stores.readiness ? &stores.readiness->rollup() : nullptr;
    // While the rollup is not ready or is still warming, none of its numbers are used.
    const bool usable = rollup && rollup->ready && !rollup->warming;
    // The rollup's total comes first, then the library's, and otherwise the total stays empty.
    // Zero counts as not known in both. With a warming rollup that says 900 and a library of 1200,
    // the result is 1200. The library's 64-bit count is capped at the largest int before the
    // conversion.
    std::optional<int> total;
    if (usable && rollup->total > 0)
        total = rollup->total;
    else if (stores.library && stores.library->totalInLibrary() > 0)
        total = int(std::min<std::int64_t>(stores.library->totalInLibrary(), std::numeric_limits<int>::max()));
    // Unlike the total, a zero is kept here: a usable rollup with no ready songs reports 0, not
    // unknown.
    const std::optional<int> mixReady = usable ? std::optional<int>(rollup->mixReady) : std::nullopt;
    if (stores.mixStatus && stores.pool)
        return stores.pool->chain(total, mixReady);
    // Without the mix status every pool fact is missing: each such stage says it is not available.
    EligiblePoolFacts facts;
    facts.catalogCount = total;
    facts.mixReadyCount = mixReady;
    // Passes on the pool store's failure, if there is one, so that the chain can be built with it.
    facts.failure = stores.pool ? stores.pool->failure() : std::nullopt;
    return buildEligiblePoolChain(facts);
}

// Gives the labels in a fixed order, main before vocals, and skips a lane that has none. An empty
// list makes the sheet leave out its rebuilding box.
QStringList eligiblePoolRebuildLabels(const PlaylistStore *playlists)
{
    QStringList labels;
    if (!playlists)
        return labels;
    for (const QString &lane : {QStringLiteral("main"), QStringLiteral("vocals")})
        if (const std::optional<QString> label = playlists->rebuildLabelFor(lane))
            labels.append(*label);
    return labels;
}

QString EligiblePoolSheet::valueText(const PoolStage &stage)
{
    // Comes first because both returns below dereference the count.
    if (!stage.count)
        return QStringLiteral("Unknown");
    // Songs taken out of the pool read as a subtraction: a count of 12 becomes −12, written with a
    // real minus sign and not a hyphen.
    if (stage.kind == PoolStageKind::Excluded)
        return QStringLiteral("−") + QString::number(*stage.count);
    return QString::number(*stage.count);
}

// Lays out everything once from the values passed in and reads no store, so new data needs a new
// sheet.
EligiblePoolSheet::EligiblePoolSheet(EligiblePoolChain chain, QStringList rebuildLabels,
                                     std::optional<QString> loadError, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("eligible_pool_sheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->addWidget(text(QStringLiteral("What can play"), QStringLiteral("eligible_pool_title"), Qt::white, 17, this,
                           QFont::DemiBold));
    column->addSpacing(6);
    // The test below is on the optional and not on the number: a reported 0 still gets the normal
    // headline, and only a missing count gives the "Can't tell yet" text.
    const std::optional<int> now = chain.eligibleNow();
    column->addWidget(now ? text(ProductCopy::eligiblePoolHeadline(*now), QStringLiteral("eligible_pool_headline"),
                                 Palette::accentText, 14, this, QFont::DemiBold)
                          : text(QStringLiteral("Can't tell yet. The host hasn't reported which songs can play."),
                                 QStringLiteral("eligible_pool_headline"), kGrey, 14, this, QFont::DemiBold));
    column->addSpacing(4);
    column->addWidget(text(QStringLiteral("Main songs and vocals are counted separately."),
                           QStringLiteral("eligible_pool_lane_subtitle"), kGrey, 11, this, QFont::Normal, true));
    if (!rebuildLabels.isEmpty()) {
        column->addSpacing(12);
        QFrame *box = darkBox(this, QStringLiteral("eligible_pool_rebuilding"));
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(10, 10, 10, 10);
        // as_const keeps the range loop from detaching the shared string list, which would copy
        // it.
        for (const QString &label : std::as_const(rebuildLabels)) {
            auto *line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(new PoolRebuildMarker(13, box));
            line->addWidget(text(label, QString(), Qt::white, 12, box), 1);
            lines->addLayout(line);
        }
        column->addWidget(box);
        column->addSpacing(4);
        column->addWidget(text(QStringLiteral("The counts below are from before the change."), QString(), kGrey, 11,
                               this, QFont::Normal, true));
    }
    column->addSpacing(14);
    for (size_t i = 0; i < chain.stages.size(); ++i) {
        // The gap goes between rows only; the space above the first one was added before the loop.
        if (i > 0)
            column->addSpacing(12);
        column->addWidget(stageRow(chain.stages[i], this));
    }
    // The error box comes below the stages and does not replace them, so whatever is known stays
    // readable next to the error.
    if (loadError) {
        column->addSpacing(14);
        QFrame *box = darkBox(this, QStringLiteral("eligible_pool_load_error"));
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(10, 10, 10, 10);
        lines->setSpacing(0);
        lines->addWidget(text(QStringLiteral("The host could not answer the live-pool question:"), QString(), Qt::white,
                              12, box));
        lines->addSpacing(4);
        lines->addWidget(text(*loadError, QStringLiteral("eligible_pool_load_error_text"), kGrey, 11, box));
        lines->addSpacing(6);
        auto *retry = new QPushButton(QStringLiteral("Try again"), box);
        retry->setObjectName(QStringLiteral("eligible_pool_retry"));
        // An unset onRetry leaves the button in place, but clicking it does nothing.
        connect(retry, &QPushButton::clicked, this, [onRetry] {
            if (onRetry)
                onRetry();
        });
        lines->addWidget(retry, 0, Qt::AlignLeft);
        column->addWidget(box);
    }
    // Takes up spare height at the bottom, so a short sheet stays at the top instead of spreading
    // its rows apart.
    column->addStretch(1);
}

// Builds the lasting frame, a scroll area above a Close button, and leaves the contents to
// refresh().
EligiblePoolDialog::EligiblePoolDialog(EligiblePoolSheetStores stores, QWidget *parent)
    : QDialog(parent)
    , m_stores(stores)
{
    setObjectName(QStringLiteral("eligible_pool_dialog"));
    setWindowTitle(QStringLiteral("What can play"));
    setMaximumWidth(kMaxWidth);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgba(0xFF121212));
    setPalette(p);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Lets the content take the viewport's width, so long labels wrap. Together with the hidden
    // horizontal bar, this leaves only vertical scrolling.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    // Kept as a member because refresh() puts each new sheet into this layout.
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("eligible_pool_close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(20, 0, 20, 16);
    actions->addStretch(1);
    actions->addWidget(close);
    outer->addLayout(actions);
    // One handler serves all the signals below, since any change rebuilds the whole sheet. A null
    // store is skipped, and having the dialog as context ends the connections when it is
    // destroyed.
    const auto rebuild = [this] { refresh(); };
    if (m_stores.pool)
        connect(m_stores.pool, &EligiblePoolStore::changed, this, rebuild);
    if (m_stores.playlists)
        connect(m_stores.playlists, &PlaylistStore::changed, this, rebuild);
    if (m_stores.mixStatus)
        connect(m_stores.mixStatus, &MixStatusStore::changed, this, rebuild);
    if (m_stores.readiness)
        connect(m_stores.readiness, &ReadinessStore::changed, this, rebuild);
    resize(kMaxWidth, 640);
    // The first fill has to come after m_column exists, because refresh() adds the sheet to it.
    refresh();
}

// Replaces the sheet with one built from the stores' present state. On the first call m_sheet is
// null, and deleting null does nothing.
void EligiblePoolDialog::refresh()
{
    delete m_sheet.data();
    // The retry callback captures this guarded pointer, so a click after the store has been
    // destroyed has no effect.
    QPointer<EligiblePoolStore> pool = m_stores.pool;
    m_sheet = new EligiblePoolSheet(eligiblePoolChainNow(m_stores), eligiblePoolRebuildLabels(m_stores.playlists),
                                    pool ? pool->failure() : std::nullopt, [pool] {
                                        if (pool)
                                            fireAndForget(pool->refresh(), QStringLiteral("pool retry"));
                                    });
    // The sheet is created without a parent; adding it to the layout hands it to the scroll area's
    // content widget, which then owns it.
    m_column->addWidget(m_sheet);
}

QCoro::Task<> showEligiblePoolSheet(QWidget *context, EligiblePoolSheetStores stores)
{
    // These three stores are required, and without one of them nothing opens. The playlist and mix
    // status stores may be null, which costs only the rebuild labels and the pool facts.
    if (!stores.library || !stores.pool || !stores.readiness)
        co_return;
    // The dialog does not wait for the host's answer: it follows the stores.
    fireAndForget(stores.pool->refresh(), QStringLiteral("pool refresh"));
    // The parent is the top-level window, not the widget that asked, so the dialog does not go
    // away with a short-lived child of that window. The context is read only here, before the
    // await. The guarded pointer turns null if the window is destroyed and takes the dialog with
    // it.
    QPointer<EligiblePoolDialog> dialog = new EligiblePoolDialog(stores, context ? context->window() : nullptr);
    co_await openAndWait(dialog);
}

// The returned function keeps its own copy of the stores struct and does not wait for the dialog
// to close, so it can be called straight from a click handler.
EligiblePoolSheetOpener eligiblePoolSheetOpener(EligiblePoolSheetStores stores)
{
    return [stores](QWidget *context) {
        fireAndForget(showEligiblePoolSheet(context, stores), QStringLiteral("what can play"));
    };
}
