// The wizard's screens while the engine works on a folder and after it finished.

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/log/app_log.h"
#include "models/engine_capabilities.h"
#include "models/library/scan_estimates.h"
#include "models/library/scan_failure_explanation.h"
#include "services/engine_link/failure_copy.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/wrap_row.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace onboarding;

namespace {

// Songs that count as ready for a mix: the library-wide figure when the engine reports one,
// otherwise the songs this scan has localized. A reported 0 is kept and does not fall back; with
// `libraryReadyToMix` 30 and `localized` 5 the result is 30, with none reported it is 5.
int readyOf(const ScanProgressState &s)
{
    return s.libraryReadyToMix.value_or(s.localized);
}

// Songs left in the current phase. `Preparing` uses the prepare counters and any other stage the
// scan counters, so the two pairs are never mixed. The result is clamped because a counter can run
// ahead of its total: `total` 0 with `scanned` 3 gives 0, not -3.
int stillToGoOf(const ScanProgressState &s)
{
    const int left = s.stage == ScanStage::Preparing ? s.prepareTotal - s.prepared : s.total - s.scanned;
    return std::max(left, 0);
}

// Either sign is enough: the running flag counts as ongoing even with nothing pending, and pending
// songs count before the run has started.
bool backfillOngoing(const ScanProgressState &s)
{
    return s.backfillPending > 0 || s.backfillRunning;
}

} // namespace

// ---------------------------------------------------------------- progress screens

QWidget *OnboardingWizard::scanningScreen()
{
    // Builds the page from the progress as it stands now; nothing here listens for changes, so new
    // figures show when the screen is built again.
    const ScanProgressState &s = state();
    QVBoxLayout *column = nullptr;
    // `screenColumn` fills `column` through its reference parameter, so it has to run before the
    // first `addWidget`; until then the pointer is null.
    QWidget *page = screenColumn(column);
    // The escalation goes above the heading. Null means there is nothing to report, and then no
    // spacing is left behind either.
    if (QWidget *banner = escalationBanner(page))
        column->addWidget(banner);
    column->addWidget(heading(QStringLiteral("Scanning your library…"), page));
    // A total below 1 means no files have been counted yet, so the line avoids showing "0 of 0".
    column->addWidget(sub(s.total < 1 ? QStringLiteral("Finding audio files…")
                                      : ProductCopy::onboardingScanningProgress(QString::number(s.scanned),
                                                                                QString::number(s.total)),
                          page, "onboarding-scan-count"));
    column->addWidget(progressBar(s.fraction(), page));
    if (s.currentFile)
        column->addWidget(oneLineLabel(*s.currentFile, page, kGrey, 11, "onboarding-current-file"));
    addMidScanHatch(column, page);
    addPackPanel(column, page, FirstPackPlace::WhileWaiting);
    addUnknownStagesNote(column, page);
    return page;
}

// Has the same layout as the scanning screen but reads the prepare counters. It can add a pause
// banner at the top and a note at the bottom about where songs are prepared.
QWidget *OnboardingWizard::preparingScreen()
{
    const ScanProgressState &s = state();
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    if (QWidget *banner = escalationBanner(page))
        column->addWidget(banner);
    // The pause banner is an addition, not a replacement: the heading, count and bar below it are
    // still drawn, so the user sees how far preparing had come.
    if (s.prepareDeferred) {
        auto *deferred = new Banner(Tone::Ongoing, "onboarding-prepare-deferred", page);
        deferred->addHeadline(QStringLiteral("Paused while your mix catches up"));
        deferred->addBody(QStringLiteral("Preparing is paused so your mix keeps playing. It picks up again on its own."));
        column->addWidget(deferred);
        gap(column, 20);
    }
    column->addWidget(heading(QStringLiteral("Getting your music ready…"), page));
    QString count = QStringLiteral("Preparing songs…");
    // Without a total the generic text stays, since a count "of 0" would tell the user nothing.
    if (s.prepareTotal >= 1) {
        const QString total = QString::number(s.prepareTotal);
        if (s.prepareSeparationPending) {
            // Failed songs are included in `prepared`, so they are taken off: 12 prepared with 2
            // failed gives 10 playable. If the failures exceed the prepared count, say 5 against
            // 3, the result is 0. The inner `std::max` keeps the upper bound from falling below 0,
            // because `std::clamp` is undefined when its bounds are reversed.
            const int playable = std::clamp(s.prepared - s.prepareFailed, 0, std::max(s.prepared, 0));
            count = ProductCopy::onboardingPreparingProgressPlayable(QString::number(playable), total);
        } else {
            count = ProductCopy::onboardingPreparingProgress(QString::number(s.prepared), total);
        }
    }
    column->addWidget(sub(count, page, "onboarding-prepare-count"));
    column->addWidget(progressBar(s.prepareFraction(), page));
    if (s.currentItem)
        column->addWidget(oneLineLabel(*s.currentItem, page, kGrey, 11, "onboarding-current-item"));
    addMidScanHatch(column, page);
    addPackPanel(column, page, FirstPackPlace::WhileWaiting);
    addUnknownStagesNote(column, page);
    addSeparationPlacementNote(column, page);
    return page;
}

// Returns null when the engine sent no escalation message, so both progress screens must test the
// result before adding it to their column.
QWidget *OnboardingWizard::escalationBanner(QWidget *parent)
{
    const ScanProgressState &s = state();
    if (!s.prepareEscalationMessage)
        return nullptr;
    // The holder exists to carry the 20 px bottom margin. The spacing therefore comes and goes
    // with the banner, and callers need no gap of their own.
    auto *holder = new QWidget(parent);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 20);
    auto *banner = new Banner(Tone::Failure, "onboarding-prepare-escalation", holder);
    banner->addHeadline(*s.prepareEscalationMessage, "onboarding-prepare-escalation-headline");
    banner->addBody(QStringLiteral("Tavolune is still preparing the rest of your songs."));
    column->addWidget(banner);
    return holder;
}

// The part of both progress screens that lets the user move on before the work ends. It lists what
// is left, then the failures, and closes with one of two endings: a start button when enough songs
// are ready, or a shortfall line with a button to leave.
void OnboardingWizard::addMidScanHatch(QVBoxLayout *column, QWidget *parent)
{
    const ScanProgressState &s = state();
    const int ready = readyOf(s);
    const int toGo = stillToGoOf(s);
    // With nothing ready and nothing known to be left, as at the start of a scan while `total` is
    // still 0, the whole block is dropped, including the failure lines and the leave button.
    if (ready < 1 && toGo == 0)
        return;
    gap(column, 24);
    if (toGo > 0) {
        column->addWidget(sub(ProductCopy::onboardingBackgroundProgress(toGo), parent, "onboarding-background-line"));
        // The partial note qualifies the estimate, so it is asked for only when there is an
        // estimate sentence to qualify. The separation note further down does not depend on
        // either.
        if (auto sentence = scanEstimateSentence(s)) {
            column->addWidget(textLabel(*sentence, parent, kGrey, 12, false, "onboarding-prepare-rate-line"));
            if (auto partial = scanEstimatePartialNote(s))
                column->addWidget(textLabel(*partial, parent, kGrey, 12, false, "onboarding-prepare-untimed-line"));
        }
        if (auto separation = scanEstimateSeparationNote(s, toGo))
            column->addWidget(textLabel(*separation, parent, kGrey, 12, false, "onboarding-prepare-separation-line"));
    }
    if (s.prepareFailed > 0) {
        column->addWidget(sub(ProductCopy::onboardingPrepareFailed(s.prepareFailed), parent, "onboarding-prepare-failed-line"));
        // The reason line needs at least a kind or a remedy; a bare failure count stands alone.
        if (s.prepareFailureKind || s.prepareFailureRemedy)
            column->addWidget(sub(prepareFailureReason(s.prepareFailureKind, s.prepareFailureRemedy), parent,
                                  "onboarding-prepare-failed-reason"));
    }
    if (!s.fileFailures.empty()) {
        auto *list = new QWidget(parent);
        list->setObjectName(QStringLiteral("onboarding-live-failures"));
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 4, 0, 4);
        const auto count = static_cast<int>(s.fileFailures.size());
        // Shows the last three entries of the list. With 5 failures `i` runs over 2, 3 and 4 and
        // the line below reports 2 more; with 2 failures the start is clamped from -1 to 0 and
        // both are shown.
        for (int i = std::max(0, count - 3); i < count; ++i) {
            const ScanFileFailure &f = s.fileFailures[static_cast<size_t>(i)];
            QLabel *file = oneLineLabel(f.label, list, kRed, 12);
            QFont font = file->font();
            font.setWeight(QFont::DemiBold);
            file->setFont(font);
            rows->addWidget(file);
            rows->addWidget(textLabel(prepareFailureReason(f.fault, f.remedy), list, kRed, 12));
        }
        // Uses the same limit of 3 as the loop start above. Change both together, or the number of
        // hidden files will be wrong.
        if (count > 3)
            rows->addWidget(textLabel(ProductCopy::onboardingLiveFailureMore(count - 3), list, kGrey, 12, false,
                                      "onboarding-live-failures-more"));
        column->addWidget(list);
    }
    // Enough songs are ready, so this branch ends the method: the shortfall text and the leave
    // button below must not appear next to a start button.
    if (s.meetsMinClips()) {
        QPushButton *start = nullptr;
        // With a mix callback the button starts the first mix. Without one it just finishes the
        // wizard and has a different label; both variants share one object name.
        if (m_inputs.onMixMyMusic) {
            start = primaryButton(ProductCopy::onboardingPlayMixReady(ready), "onboarding-start-mixing-now", parent);
            // Disabled while a mix is starting, so a rebuild of the screen during that time
            // doesn't offer a second start.
            start->setEnabled(!m_startingMix);
            connect(start, &QPushButton::clicked, this, [this] { fireAndForget(igniteFirstMix(), QStringLiteral("first mix")); });
        } else {
            start = primaryButton(ProductCopy::onboardingContinueReady(ready), "onboarding-start-mixing-now", parent);
            connect(start, &QPushButton::clicked, this, &OnboardingWizard::finish);
        }
        column->addWidget(start);
        addPostureNote(column, parent);
        return;
    }
    // With no songs ready the text explains the wait instead of giving numbers. Otherwise it names
    // the needed and the ready count; a missing `requiredToMix` reads as 20, so 7 ready songs give
    // "20" and "7".
    if (ready < 1)
        column->addWidget(sub(QStringLiteral("A mix can start once enough songs have finished. The scan keeps running, and "
                                             "you can leave this screen."),
                              parent, "onboarding-min-clips-none-midscan"));
    else
        column->addWidget(sub(ProductCopy::onboardingShortfall(QString::number(s.requiredToMix.value_or(20)),
                                                               QString::number(ready)),
                              parent, "onboarding-min-clips-short-midscan"));
    QPushButton *leave = secondaryButton(QStringLiteral("Continue without waiting"), "onboarding-continue-without-waiting",
                                         parent);
    // Leaving only calls `finish()`; this handler sends no request to stop the scan.
    connect(leave, &QPushButton::clicked, this, &OnboardingWizard::finish);
    column->addWidget(leave, 0, Qt::AlignLeft);
}

void OnboardingWizard::addUnknownStagesNote(QVBoxLayout *column, QWidget *parent)
{
    // Returns before the gap is added, so an empty list leaves the layout unchanged.
    if (state().unknownStages.isEmpty())
        return;
    gap(column, 12);
    column->addWidget(textLabel(QStringLiteral("Some progress updates aren't shown. This version of Tavolune may be out "
                                               "of date."),
                                parent, kGrey, 11, false, "onboarding-unknown-stages"));
}

void OnboardingWizard::addSeparationPlacementNote(QVBoxLayout *column, QWidget *parent)
{
    // Read from the capability report when the screen is built. An engine that reports no
    // placement gets no note.
    const std::optional<SeparationPlacement> placement = report().separationPlacement;
    if (!placement)
        return;
    // Stays empty for a code that isn't listed below, so a new placement code from the engine
    // results in no note rather than a wrong one. The two CPU codes share one sentence because the
    // effect for the user is the same.
    QString text;
    if (placement->code == QLatin1String("local_gpu"))
        text = QStringLiteral("Songs are prepared on this computer's graphics card.");
    else if (placement->code == QLatin1String("local_cpu_no_offload")
             || placement->code == QLatin1String("local_cpu_offload_would_duplicate"))
        text = QStringLiteral("This computer has no usable graphics card. Each song takes several minutes to prepare.");
    if (text.isEmpty())
        return;
    column->addWidget(textLabel(text, parent, kGrey, 11, false, "onboarding-separation-placement"));
}

void OnboardingWizard::addPostureNote(QVBoxLayout *column, QWidget *parent)
{
    // A missing posture becomes an empty string, which matches neither branch, so neither the gap
    // nor the note is added.
    const QString posture = m_inputs.posture.value_or(QString());
    if (posture == QLatin1String("fast_start")) {
        const MixStore *mix = m_services.mixStore;
        // The cue wording needs all three: a mix store (the pointer may be null), a host that
        // supports cue mode, and cue mode switched on. In every other case the text describes the
        // coloured lanes.
        const bool cue = mix && mix->connection().hostSupportsCueMode && mix->cueMode();
        gap(column, 10);
        column->addWidget(sub(cue ? QStringLiteral("Songs that are ready play now. As songs finish preparing, tap a glowing "
                                                   "vocal in Live Mix to hear a mashup.")
                                  : QStringLiteral("Songs that are ready play now. As songs finish preparing, tap the pink "
                                                   "or purple lane in Live Mix to hear mashups."),
                              parent, "onboarding-fast-start-disclosure"));
    } else if (posture == QLatin1String("pinned_main_only")) {
        gap(column, 10);
        column->addWidget(sub(QStringLiteral("Mix without mashups is on. Your songs play in full and beat-matched, with no "
                                             "vocal mashups or themes."),
                              parent, "onboarding-main-only-disclosure"));
    }
}

// ---------------------------------------------------------------- end screens

QWidget *OnboardingWizard::summaryScreen()
{
    // Builds the result page from top to bottom: the outcome, one status block, the posture note,
    // the count chips, the details on failures and remaining work, the pack panel and "Done". Two
    // values worked out early, `systemic` and `readyBlock`, decide which of these parts appear.
    const ScanProgressState &s = state();
    // Set before the page is built: this screen can grow long, so its column isn't centred
    // vertically.
    m_centred = false;
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    const bool stopped = s.stoppedReason.has_value();
    column->addWidget(heading(stopped ? QStringLiteral("Scan stopped early") : QStringLiteral("Library added"), page,
                              "onboarding-summary-heading"));
    if (stopped)
        column->addWidget(haltedBanner(page));
    // A failure that explains the scan as a whole rather than single files. Besides its own banner
    // it suppresses the plain status line, can suppress the lookup line, and affects where the
    // pack panel is placed.
    const std::optional<SystemicScanFailure> systemic = classifySystemicScanFailure(s, report());
    // Both are needed: enough ready songs and a callback that can start a mix. With enough songs
    // but no callback, the page falls through to a plain sentence.
    const bool readyBlock = m_inputs.onMixMyMusic && s.meetsMinClips();
    if (readyBlock) {
        column->addWidget(mixMyMusicBlock(page));
    } else if (!systemic && !stopped) {
        const int ready = readyOf(s);
        const int needed = s.requiredToMix.value_or(20);
        // The shortfall line covers 1 up to one below the need, for example 8 ready of 20. Zero
        // ready songs and a met requirement both go to the general line in the other branch.
        if (ready > 0 && ready < needed) {
            const QString n = QString::number(needed);
            const QString r = QString::number(ready);
            column->addWidget(sub(backfillOngoing(s) ? ProductCopy::onboardingSummaryShortfallWithBackfill(n, r)
                                                     : ProductCopy::onboardingSummaryShortfallNoBackfill(n, r),
                                  page, "onboarding-min-clips-short"));
        } else {
            column->addWidget(sub(s.localized < 1 ? QStringLiteral("No songs are ready for a mix yet. You can add more music "
                                                                   "any time.")
                                                  : QStringLiteral("Your songs are ready to play in a mix."),
                                  page, "onboarding-summary-line"));
        }
    }
    if (systemic) {
        const SystemicBannerText text = systemicBannerText(*systemic);
        auto *banner = new Banner(Tone::Failure, "onboarding-systemic-failure", page);
        banner->addHeadline(text.headline, "onboarding-systemic-failure-headline");
        banner->addBody(text.remedy);
        column->addWidget(banner);
    }
    addPostureNote(column, page);

    gap(column, 20);
    auto *chips = new QWidget(page);
    chips->setObjectName(QStringLiteral("onboarding-stat-chips"));
    auto *chipRow = new WrapRow(chips, 10, 10);
    // This chip is drawn even at 0, then in grey; the ones after it appear only for counts above
    // 0. It shows the songs localized by this scan, which can differ from the library-wide figure
    // that `readyOf` prefers.
    chipRow->addWidget(chip(ProductCopy::onboardingStatReady(QString::number(s.localized)), s.localized >= 1 ? kGreen : kGrey,
                            chips));
    if (s.matched > 0)
        chipRow->addWidget(chip(ProductCopy::onboardingStatMatched(QString::number(s.matched)), kGrey, chips));
    if (s.cataloged > 0)
        chipRow->addWidget(chip(ProductCopy::onboardingStatAnalyzed(QString::number(s.cataloged)), kGrey, chips));
    if (s.cloudErrors > 0)
        chipRow->addWidget(chip(ProductCopy::onboardingStatUnreachable(QString::number(s.cloudErrors)), kRed, chips));
    // One failure has its own literal, since the shared text is the plural form.
    if (s.errors > 0)
        chipRow->addWidget(chip(s.errors == 1 ? QStringLiteral("1 failed")
                                              : ProductCopy::onboardingStatErrorsMany(QString::number(s.errors)),
                                kRed, chips));
    column->addWidget(chips);
    if (!s.fileFailures.empty()) {
        gap(column, 12);
        column->addWidget(failuresExpander(page));
    }
    addBackfillBanner(column, page);
    if (s.cataloged > 0) {
        gap(column, 12);
        column->addWidget(sub(ProductCopy::onboardingUploadSummary(s.cataloged), page, "onboarding-upload-disclosure-summary"));
    }
    if (s.unsupportedFiles > 0)
        addCopyProtectionLine(column, page, 16);
    // A systemic failure of kind `Network` already has a banner about the same cause, so this line
    // is left out then. Any other systemic kind still lets it through.
    if (s.cloudErrors > 0 && (!systemic || systemic->kind != SystemicFailureKind::Network))
        column->addWidget(sub(QStringLiteral("Couldn't look up some songs online. Check your internet connection, then scan "
                                             "again."),
                              page, "onboarding-cloud-lookup-line"));
    addUnknownStagesNote(column, page);
    // The pack is placed as a remedy for too little music only if the scan ran to its end, has no
    // systemic failure and still falls short. That call also says whether backfill may yet bring
    // more songs.
    if (readyBlock || systemic || stopped || s.meetsMinClips())
        addPackPanel(column, page, FirstPackPlace::AfterScan);
    else
        addPackPanel(column, page, FirstPackPlace::ShortOfMusic, backfillOngoing(s));
    gap(column, 28);
    QPushButton *done = primaryButton(QStringLiteral("Done"), "onboarding-done", page);
    connect(done, &QPushButton::clicked, this, &OnboardingWizard::finish);
    column->addWidget(done, 0, Qt::AlignRight);
    return page;
}

// The summary calls this only when `stoppedReason` is set. The holder adds 12 px below the banner,
// so the caller needs no gap.
QWidget *OnboardingWizard::haltedBanner(QWidget *parent)
{
    const ScanProgressState &s = state();
    auto *holder = new QWidget(parent);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 12);
    auto *banner = new Banner(Tone::Failure, "onboarding-scan-halted", holder);
    const ScanHaltCopy copy = scanHaltCopy(s.stoppedFaultKind, scanHaltedRemainingText(s), s.stoppedReason);
    banner->addHeadline(copy.headline, "onboarding-scan-halted-headline");
    banner->addBody(copy.body, "onboarding-scan-halted-body");
    // The details are a child of the banner and go into the banner's own column, which places them
    // inside its frame below the body text.
    auto *details = new FailureDetails(joinDetails(scanHaltedDetailLines(s)), false, QStringLiteral("Details"), {}, banner);
    details->setObjectName(QStringLiteral("onboarding-scan-halted-details"));
    details->setSystemCopy(m_services.copy);
    banner->column()->addWidget(details);
    column->addWidget(banner);
    return holder;
}

// The summary's "Play mix" block, built only when a mix callback exists and enough songs are
// ready. It has two forms, idle and starting, chosen by `m_startingMix` when it is built.
QWidget *OnboardingWizard::mixMyMusicBlock(QWidget *parent)
{
    const ScanProgressState &s = state();
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("onboarding-mix-my-music-block"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    const int ready = readyOf(s);
    column->addWidget(sub(backfillOngoing(s) ? ProductCopy::onboardingMixReadyWithMore(ready)
                                             : ProductCopy::onboardingMixReady(ready),
                          block, "onboarding-mix-my-music-line"));
    gap(column, 14);
    QString label = QStringLiteral("Play mix");
    // While the mix starts, the button shows the status store's activation label. A null store or
    // a missing label falls back to the fixed text. The label is read once, so a later change
    // shows after the next rebuild.
    if (m_startingMix) {
        const std::optional<QString> activation = m_services.mixStatus ? m_services.mixStatus->activationLabel() : std::nullopt;
        label = activation.value_or(QStringLiteral("Starting your mix…"));
    }
    QPushButton *play = primaryButton(label, "onboarding-mix-my-music", block);
    // Appends to the existing sheet because `setStyleSheet` replaces the old one; passing just the
    // font rule would lose the styling from `primaryButton`.
    play->setStyleSheet(play->styleSheet() + QStringLiteral(" QPushButton { font-size: 16px; font-weight: bold; }"));
    play->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_startingMix) {
        play->setEnabled(false);
        // No fraction is passed because the start has no measurable progress. The bar is a child
        // of the button and isn't in a layout, hence the fixed size.
        auto *spinner = progressBar(std::nullopt, play);
        spinner->setObjectName(QStringLiteral("onboarding-mix-my-music-spinner"));
        spinner->setFixedSize(16, 4);
    } else {
        play->setIcon(whiteIcon(this, QStyle::SP_MediaPlay));
    }
    connect(play, &QPushButton::clicked, this, [this] { fireAndForget(igniteFirstMix(), QStringLiteral("first mix")); });
    column->addWidget(play);
    return block;
}

// A collapsed list of every failed file behind a toggle. All rows are created up front and merely
// hidden, so opening the list only changes visibility. The caller checks that there is at least
// one failure.
QWidget *OnboardingWizard::failuresExpander(QWidget *parent)
{
    const ScanProgressState &s = state();
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("scan-failures-expander"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    const auto count = static_cast<int>(s.fileFailures.size());
    auto *toggle = new QToolButton(box);
    toggle->setObjectName(QStringLiteral("scan-failures-toggle"));
    toggle->setText(count == 1 ? QStringLiteral("1 file failed")
                               : ProductCopy::onboardingFailureFilesMany(QString::number(count)));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setStyleSheet(QStringLiteral("QToolButton { color: #FF6B6B; font-size: 13px; font-weight: 600; border: none; }"));
    column->addWidget(toggle);
    auto *list = new QWidget(box);
    list->setObjectName(QStringLiteral("scan-failures-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 0, 0, 0);
    for (const ScanFileFailure &f : s.fileFailures) {
        rows->addWidget(oneLineLabel(f.label, list, kWhite, 12));
        // A missing remedy and one made up of blanks are treated alike, so a blank one doesn't
        // leave an empty row.
        const QString remedy = f.remedy.value_or(QString()).trimmed();
        if (!remedy.isEmpty()) {
            QLabel *r = textLabel(remedy, list, kGrey, 11);
            // Caps the label at four lines plus 2 px: a line spacing of 14 gives 58 px. Longer
            // text is cut off, so one file can't take over the list. The error labels below use
            // the same formula with two lines.
            r->setMaximumHeight(r->fontMetrics().lineSpacing() * 4 + 2);
            rows->addWidget(r);
            // With a remedy present the raw error is secondary, so it is dimmed and set smaller.
            // Without one it is the only explanation and keeps the normal grey and the larger
            // size.
            QColor dim = kGrey;
            dim.setAlphaF(0.7);
            QLabel *e = textLabel(f.error, list, dim, 10);
            e->setMaximumHeight(e->fontMetrics().lineSpacing() * 2 + 2);
            rows->addWidget(e);
        } else {
            QLabel *e = textLabel(f.error, list, kGrey, 11);
            e->setMaximumHeight(e->fontMetrics().lineSpacing() * 2 + 2);
            rows->addWidget(e);
        }
    }
    // Matches the toggle's initial state, unchecked with the arrow to the right. No signal fires
    // for that state, so the list has to be hidden by hand.
    list->hide();
    // `list` is the context object, so the connection ends when it is destroyed. Both captured
    // widgets are children of `box`.
    connect(toggle, &QToolButton::toggled, list, [list, toggle](bool open) {
        list->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(list);
    return box;
}

// Reports on songs still being prepared after the scan. The order of the tests is the priority: an
// error wins over a running backfill, and a running one over a finished one. If none applies,
// neither banner nor gap is added.
void OnboardingWizard::addBackfillBanner(QVBoxLayout *column, QWidget *parent)
{
    const ScanProgressState &s = state();
    std::optional<Tone> tone;
    QString text;
    if (s.backfillError) {
        tone = Tone::Failure;
        text = QStringLiteral("Couldn't finish preparing the rest of your songs. Scan again to pick up where it stopped.");
    } else if (backfillOngoing(s)) {
        tone = Tone::Ongoing;
        text = ProductCopy::onboardingBackfillRunning(s.backfillPending);
    } else if (s.backfillDone) {
        tone = Tone::Finished;
        text = s.backfillFailed < 1 ? QStringLiteral("The rest of your songs finished preparing.")
                                    : ProductCopy::onboardingBackfillDoneWithFailures(s.backfillFailed);
    }
    if (!tone)
        return;
    gap(column, 16);
    auto *banner = new Banner(*tone, "onboarding-backfill-banner", parent);
    banner->addBody(text, nullptr, kWhite);
    column->addWidget(banner);
}

// Callers check that `unsupportedFiles` is above 0; this method doesn't. Known extensions are
// joined with commas into the sentence, otherwise just the count is given. The gap above is a
// parameter because the two screens that use it space it differently.
void OnboardingWizard::addCopyProtectionLine(QVBoxLayout *column, QWidget *parent, int spacing)
{
    const ScanProgressState &s = state();
    gap(column, spacing);
    column->addWidget(sub(s.unsupportedExts.isEmpty()
                              ? ProductCopy::onboardingUnsupportedFiles(s.unsupportedFiles)
                              : ProductCopy::onboardingUnsupportedFilesWithExtensions(
                                    s.unsupportedFiles, s.unsupportedExts.join(QStringLiteral(", "))),
                          parent, "onboarding-copy-protected"));
}

// End screen for a scan that found no music. It offers three ways on: the first pack, another
// folder, or skipping.
QWidget *OnboardingWizard::noMusicScreen()
{
    const ScanProgressState &s = state();
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    page->setObjectName(QStringLiteral("onboarding-no-music"));
    column->addWidget(heading(QStringLiteral("No music files found"), page));
    // A missing and an empty directory read the same; both lead to the general request to pick a
    // folder instead of a sentence with a blank name.
    const QString folder = s.directory.value_or(QString());
    column->addWidget(sub(folder.isEmpty() ? QStringLiteral("Pick the folder where your music is.")
                                           : ProductCopy::onboardingNoMusicBody(folder),
                          page, "onboarding-no-music-body"));
    if (s.unsupportedFiles > 0)
        addCopyProtectionLine(column, page, 12);
    addPackPanel(column, page, FirstPackPlace::ShortOfMusic, backfillOngoing(s));
    gap(column, 24);
    QPushButton *pick = primaryButton(QStringLiteral("Pick another folder"), "onboarding-no-music-pick", page);
    // Stores a copy of the finished progress as dismissed and then rebuilds the wizard. The
    // progress store isn't reset here, so the stored copy is what marks this result as done with.
    connect(pick, &QPushButton::clicked, this, [this] {
        m_dismissed = state();
        refresh();
    });
    column->addWidget(pick, 0, Qt::AlignLeft);
    addSkipHatch(column, page);
    return page;
}

// End screen for a failed scan. The error code selects the heading and body; a missing or unknown
// code gets the general text, and the details section below is added in every case.
QWidget *OnboardingWizard::errorScreen()
{
    const ScanProgressState &s = state();
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    const QString code = s.errorCode.value_or(QString());
    const bool disk = code == QLatin1String("insufficient_disk");
    column->addWidget(heading(disk ? QStringLiteral("Not enough disk space") : QStringLiteral("Scan didn't finish"), page,
                              "onboarding-error-heading"));
    // The default that the known codes below replace. For a full disk the engine's own message is
    // preferred, with a fixed sentence if it sent none.
    QString body = QStringLiteral("Scan the same folder again. If it keeps failing, send diagnostics from Settings.");
    if (disk)
        body = s.errorMessage.value_or(QStringLiteral("There isn't enough free space to prepare your library. Free up "
                                                      "space, then try again."));
    else if (code == QLatin1String("invalid_directory"))
        body = QStringLiteral("Couldn't find that folder. Check that it still exists, then try again.");
    else if (code == QLatin1String("scan_interrupted"))
        body = QStringLiteral("The scan was interrupted. Scan the same folder again to pick up where it left off.");
    column->addWidget(sub(body, page, "onboarding-error-body"));
    // The box needs both the disk error code and the helper's consent. Inside it the figures and
    // the directory are each optional, while the closing advice is always added, so the box is
    // never empty.
    if (disk && scanShowsDiskBox(s)) {
        gap(column, 10);
        auto *box = new Banner(Tone::Failure, "onboarding-disk-error", page);
        if (auto figures = scanDiskFigures(s))
            box->addBody(*figures, "onboarding-disk-figures", kWhite)->setStyleSheet(QStringLiteral("font-weight: 600;"));
        if (s.diskDirectory)
            box->column()->addWidget(oneLineLabel(*s.diskDirectory, box, kGrey, 11, "onboarding-disk-directory"));
        box->addBody(QStringLiteral("Free up space on that drive, then try again."));
        column->addWidget(box);
    }
    auto *details = new FailureDetails(scanFailureDetails(s), false, QStringLiteral("Details"), {}, page);
    details->setObjectName(QStringLiteral("onboarding-scan-error-details"));
    details->setSystemCopy(m_services.copy);
    column->addWidget(details);
    addPackPanel(column, page, FirstPackPlace::AfterScan);
    gap(column, 24);
    addRetryRow(column, page);
    addSkipHatch(column, page);
    return page;
}

// Unlike the other two error screens, this one has no retry row. It offers a button that copies
// the failure details, plus the skip option.
QWidget *OnboardingWizard::configErrorScreen()
{
    m_centred = false;
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    column->addWidget(heading(QStringLiteral("Song lookup access isn't working"), page));
    column->addWidget(sub(ProductCopy::onboardingAlphaAccessBody(), page, "onboarding-config-error-body"));
    addPackPanel(column, page, FirstPackPlace::AfterScan);
    gap(column, 24);
    // `m_detailsCopied` picks both the label and the icon. `copyDetails` sets it and rebuilds the
    // screen, which is how the button comes to confirm the copy. It stays clickable, so the
    // details can be copied again.
    QPushButton *copy = secondaryButton(m_detailsCopied ? QStringLiteral("Details copied") : QStringLiteral("Copy details"),
                                        "onboarding-copy-details", page);
    copy->setIcon(style()->standardIcon(m_detailsCopied ? QStyle::SP_DialogApplyButton : QStyle::SP_FileDialogContentsView));
    connect(copy, &QPushButton::clicked, this, [this] { fireAndForget(copyDetails(), QStringLiteral("copy scan details")); });
    column->addWidget(copy, 0, Qt::AlignLeft);
    addSkipHatch(column, page);
    return page;
}

// Copies the failure details and then marks the button as done. It suspends while copying and the
// wizard may be destroyed meanwhile, so a guarded pointer is taken first.
QCoro::Task<> OnboardingWizard::copyDetails()
{
    QPointer<OnboardingWizard> self(this);
    // The text is built before the first suspension, so it describes the progress at the click and
    // needs no access to the wizard afterwards.
    const QString details = scanFailureDetails(state());
    try {
        // The call and the await are both inside the `try`, so a failure at either point is
        // caught. The named local keeps the task alive until the await has finished.
        auto copying = m_services.copy(details);
        co_await std::move(copying);
    } catch (const std::exception &e) {
        // This path touches no members, so it needs no check of `self`. The flag stays as it was,
        // and a first failed attempt leaves the button at "Copy details".
        AppLog::w(QStringLiteral("onboarding"), QStringLiteral("copying the scan details failed"), QString::fromUtf8(e.what()));
        co_return;
    }
    // The pointer is null if the wizard was destroyed during the copy; going on would write to a
    // deleted object.
    if (!self)
        co_return;
    // Set before `refresh()`, because the rebuilt screen reads the flag to choose its label and
    // icon.
    m_detailsCopied = true;
    refresh();
}

// End screen for failed online lookups. Its text is fixed and it reads nothing from the progress
// itself; retrying comes before skipping, as on the general error screen.
QWidget *OnboardingWizard::cloudErrorScreen()
{
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    column->addWidget(heading(QStringLiteral("Couldn't look up your songs"), page));
    column->addWidget(sub(QStringLiteral("Check your internet connection, then try again."), page));
    addPackPanel(column, page, FirstPackPlace::AfterScan);
    gap(column, 24);
    addRetryRow(column, page);
    addSkipHatch(column, page);
    return page;
}
