/*
 * Shows one onboarding screen at a time, picked from the stage of the scan store, and passes the
 * user's choices on through the callbacks in its inputs. Control runs in a circle: a signal, an
 * edit or a click changes a member or a store, and `refresh()` then builds a whole new screen from
 * the current state and swaps it in. What must outlast a screen, such as the path field, the path
 * and picker errors and the dismissed result, therefore lives in the wizard. New inputs enter
 * through `setInputs()`, which also moves the signal connections to the new stores.
 */
#include "widgets/onboarding/onboarding_wizard.h"

#include "generated/product_copy.h"
#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "kit/folder_picker.h"
#include "kit/log/app_log.h"
#include "models/engine_capabilities.h"
#include "services/engine_link/websocket_service.h"
#include "state/library/scan_library_store.h"
#include "state/mix/mix_status_store.h"
#include "widgets/onboarding/onboarding_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

using namespace onboarding;

namespace {

const QString kOnboardingWizardTag = QStringLiteral("onboarding");

} // namespace

// The order matters: the timers, the path field and the scroll area must exist before
// `setInputs()`, because it already syncs the capability timer and draws the first screen.
OnboardingWizard::OnboardingWizard(OnboardingWizardInputs inputs, OnboardingWizardServices services, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("onboarding-wizard"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
    setPalette(palette);
    // Filled in here because `checkPathNow()` calls it without a test, and calling an empty
    // `std::function` throws.
    if (!m_services.folderExists)
        m_services.folderExists = [](const QString &path) { return ::folderExists(path); };
    if (!m_services.copy)
        m_services.copy = clipboardSystemCopy();
    Clock &clock = m_services.clock ? *m_services.clock : Clock::system();
    m_pathCheck = clock.createTimer();
    m_pathCheck->setSingleShot(true);
    connect(m_pathCheck.get(), &Timer::timeout, this, &OnboardingWizard::checkPathNow);
    m_capabilityRefresh = clock.createTimer();
    connect(m_capabilityRefresh.get(), &Timer::timeout, this, [this] {
        if (m_services.link)
            m_services.link->sendGetEngineCapabilities();
    });

    // With `localFilesystem` false the wizard starts with the text field open instead of waiting
    // for the toggle.
    m_manualEntry = m_inputs.localFilesystem == false;
    m_pathField = new QLineEdit(this);
    m_pathField->setObjectName(QStringLiteral("onboarding-path-field"));
    m_pathField->hide();
    m_pathField->setText(m_inputs.initialDirectory.value_or(QString()));
    // `textEdited` fires for the user's typing but not for `setText()`. Code that sets the text
    // itself has to call `checkPathNow()` afterwards.
    connect(m_pathField, &QLineEdit::textEdited, this, &OnboardingWizard::onPathEdited);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scroll);

    if (m_services.link)
        connect(m_services.link, &WebSocketService::capabilityReportChanged, this, &OnboardingWizard::refresh);
    if (m_services.mixStatus)
        connect(m_services.mixStatus, &MixStatusStore::changed, this, [this] {
            // The mix status matters here while the first mix is starting; at other times a
            // rebuild would be wasted.
            if (m_startingMix)
                refresh();
        });
    // Passes the wizard its own inputs. The pointers are equal, but both watches are still empty,
    // and that is what makes the first connections happen.
    setInputs(m_inputs);
    // The validation also runs on the initial text.
    checkPathNow();
}

OnboardingWizard::~OnboardingWizard() = default;

void OnboardingWizard::setInputs(OnboardingWizardInputs inputs)
{
    // The old values have to be read before the move below replaces them.
    const std::optional<QString> previousInitial = m_inputs.initialDirectory;
    // A connection handle tests false when it is empty, disconnected or its sender is gone. So a
    // new store is connected even if it happens to have the address of a destroyed one.
    const bool progressMoved = inputs.progress != m_inputs.progress || !m_progressWatch;
    const bool packMoved = inputs.firstPack != m_inputs.firstPack || !m_packWatch;
    m_inputs = std::move(inputs);
    if (progressMoved) {
        // Without this, the previous store would go on triggering rebuilds. Disconnecting an empty
        // handle does nothing.
        disconnect(m_progressWatch);
        if (m_inputs.progress)
            m_progressWatch = connect(m_inputs.progress, &ScanLibraryStore::progressChanged, this, [this] {
                syncCapabilityRefresh();
                refresh();
            });
    }
    if (packMoved) {
        disconnect(m_packWatch);
        if (m_inputs.firstPack)
            m_packWatch = connect(m_inputs.firstPack, &FirstPackController::changed, this, &OnboardingWizard::refresh);
    }
    const QString initial = m_inputs.initialDirectory.value_or(QString());
    // A new initial folder is taken over just when it differs from the last one and the field is
    // empty, so the user's text isn't overwritten. With "/a" in the field and the initial folder
    // changing to "/b", the field keeps "/a".
    if (!initial.isEmpty() && m_inputs.initialDirectory != previousInitial && path().isEmpty()) {
        m_pathField->setText(initial);
        checkPathNow();
    }
    syncCapabilityRefresh();
    refresh();
}

// Trimmed, so a field holding nothing but spaces counts as no folder.
QString OnboardingWizard::path() const
{
    return m_pathField ? m_pathField->text().trimmed() : QString();
}

const ScanProgressState &OnboardingWizard::state() const
{
    // Static, so the returned reference stays valid when there is no store.
    static const ScanProgressState kIdle;
    return m_inputs.progress ? m_inputs.progress->progress() : kIdle;
}

EngineCapabilityReport OnboardingWizard::report() const
{
    return m_services.link ? m_services.link->capabilityReport() : EngineCapabilityReport{};
}

// The tests run from left to right, each one guarding the next. Callers rely on a true result to
// use the controller and the panel factory without testing them again.
bool OnboardingWizard::panelAt(FirstPackPlace place) const
{
    return m_inputs.firstPack && m_services.firstPackPanels && m_services.firstPackPanels->makePanel
           && m_inputs.firstPack->showsAt(place);
}

// The folder screen also appears for a completed scan whose result was dismissed, so that case
// counts too. A different completed result doesn't match `m_dismissed` and gets no panel here.
bool OnboardingWizard::packOnFirstScreen() const
{
    const ScanProgressState &s = state();
    const bool folderStage = s.stage == ScanStage::Idle || (s.stage == ScanStage::Completed && m_dismissed == s);
    return folderStage && panelAt(FirstPackPlace::FirstScreen);
}

bool OnboardingWizard::availableSideBySide() const
{
    // 48 is the sum of the left and right margins of 24 that `refresh()` puts around the screen. A
    // wizard 800 px wide has 752 px available, less if the frame's maximum is smaller.
    const int available = std::min(width() - 48, kWideFrameWidth);
    return available >= kSideBySideWidth;
}

void OnboardingWizard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds just when the width crosses the threshold between stacked and side by side, not on
    // each step of a resize.
    if (packOnFirstScreen() && availableSideBySide() != m_sideBySide)
        refresh();
}

// ---------------------------------------------------------------- the frame

void OnboardingWizard::refresh()
{
    const ScanProgressState &s = state();
    // A dismissal belongs to one exact result. When the stage moves on or a new scan completes
    // with other values it is dropped, so the new result gets its own screen.
    if (m_dismissed && (s.stage != ScanStage::Completed || !(*m_dismissed == s)))
        m_dismissed.reset();
    // Read first, because hiding the field takes its focus away.
    const bool hadFocus = m_pathField && m_pathField->hasFocus();
    // The path field lives as long as the wizard; every screen borrows it.
    m_pathField->hide();
    // Takes the field out of the old screen; otherwise it would be deleted along with that screen.
    m_pathField->setParent(this);

    // Both flags must be set before a screen is built, because the folder screen chooses its
    // layout by them.
    m_wideFrame = packOnFirstScreen();
    m_sideBySide = m_wideFrame && availableSideBySide();
    // Reset before the screen is built and read afterwards, so the value can't carry over from the
    // previous screen.
    m_centred = true;
    QWidget *screen = nullptr;
    switch (s.stage) {
    case ScanStage::Idle:
        screen = folderScreen();
        break;
    case ScanStage::Scanning:
        screen = scanningScreen();
        break;
    case ScanStage::Preparing:
        screen = preparingScreen();
        break;
    case ScanStage::Completed:
        // Tested before the result itself: a dismissed scan returns to the folder screen even if
        // it found no music.
        if (m_dismissed)
            screen = folderScreen();
        else if (s.foundNoMusic())
            screen = noMusicScreen();
        else
            screen = summaryScreen();
        break;
    case ScanStage::CloudError:
        screen = cloudErrorScreen();
        break;
    case ScanStage::ConfigError:
        screen = configErrorScreen();
        break;
    case ScanStage::Error:
        screen = errorScreen();
        break;
    }
    // A dismissed result is recorded as Idle, since the folder screen is what the user sees.
    m_screenStage = m_dismissed ? ScanStage::Idle : s.stage;

    auto *holder = new QWidget;
    auto *rows = new QVBoxLayout(holder);
    rows->setContentsMargins(24, 28, 24, 28);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    screen->setParent(holder);
    screen->setMaximumWidth(m_wideFrame ? kWideFrameWidth : kFrameWidth);
    screen->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The large stretch gives the screen nearly the whole width until it reaches its maximum;
    // beyond that, the equal stretches on both sides keep it in the middle.
    row->addWidget(screen, 100);
    row->addStretch(1);
    if (m_centred)
        rows->addStretch(1);
    rows->addLayout(row);
    // Centred, the space above and below is equal. Otherwise there is no stretch above and the
    // screen sits at the top.
    rows->addStretch(m_centred ? 1 : 100);
    // The old screen may hold the button whose press got us here: it goes after this event.
    if (QWidget *old = m_scroll->takeWidget()) {
        // `takeWidget()` hands ownership back, so the page must be deleted here. Calling
        // `setWidget()` alone would delete the old page at once, while its click handler may still
        // be running.
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(holder);
    m_content = holder;
    // Typing rebuilds the screen as well, so without this the field would lose the focus after one
    // keystroke. The new screen may not show the field, hence the visibility test.
    if (hadFocus && m_pathField->isVisible())
        m_pathField->setFocus();
}

QWidget *OnboardingWizard::screenColumn(QVBoxLayout *&column)
{
    // Made without a parent; `refresh()` gives the page to its holder. The layout goes back
    // through `column`.
    auto *page = new QWidget;
    column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return page;
}

// ---------------------------------------------------------------- shared elements

void OnboardingWizard::finish()
{
    if (m_inputs.onDone)
        m_inputs.onDone();
}

// Adds nothing, not even the gap, when no panel belongs at `place`.
void OnboardingWizard::addPackPanel(QVBoxLayout *column, QWidget *parent, FirstPackPlace place, bool musicStillComing)
{
    if (!panelAt(place))
        return;
    gap(column, 20);
    // The factory's result is tested because it may be null.
    if (QWidget *panel = m_services.firstPackPanels->makePanel(*m_inputs.firstPack, place, musicStillComing, parent))
        column->addWidget(panel);
}

void OnboardingWizard::addSkipHatch(QVBoxLayout *column, QWidget *parent)
{
    QPushButton *skip = flatButton(QStringLiteral("Skip for now"), "onboarding-skip", parent, kGrey);
    connect(skip, &QPushButton::clicked, this, &OnboardingWizard::finish);
    column->addWidget(skip, 0, Qt::AlignLeft);
    column->addWidget(textLabel(QStringLiteral("You can add music any time from Home."), parent, kGrey, 12, false,
                                "onboarding-skip-note"));
}

// Retries with the folder now in the path field. Without one the button stays disabled and a note
// below it tells the user why.
void OnboardingWizard::addRetryRow(QVBoxLayout *column, QWidget *parent)
{
    QPushButton *retry = primaryButton(QStringLiteral("Try again"), "onboarding-retry-button", parent);
    retry->setEnabled(!path().isEmpty());
    connect(retry, &QPushButton::clicked, this, [this] {
        // The path is read at the click, not when the row was built.
        if (!path().isEmpty() && m_inputs.onScan)
            m_inputs.onScan(path());
    });
    column->addWidget(retry, 0, Qt::AlignRight);
    if (path().isEmpty())
        column->addWidget(textLabel(QStringLiteral("Try again needs the folder from that scan, which isn't saved."),
                                    parent, kGrey, 12, false, "onboarding-retry-unavailable"));
}

// ---------------------------------------------------------------- the folder screen

QWidget *OnboardingWizard::folderScreen()
{
    QVBoxLayout *column = nullptr;
    QWidget *page = screenColumn(column);
    // The plain layout leaves the pack line and the resume banner to `addFolderColumn()`; the wide
    // one below places the banner itself, above both choices.
    if (!m_wideFrame) {
        column->addWidget(heading(QStringLiteral("Add your music library"), page));
        addFolderColumn(column, page, false);
        return page;
    }
    column->addWidget(heading(QStringLiteral("Choose what plays first"), page, "onboarding-first-choice-title"));
    if (state().resume.pending)
        column->addWidget(resumeBanner(page));
    gap(column, 12);
    // No null tests on the controller and the factory: `m_wideFrame` was set from
    // `packOnFirstScreen()` in the same refresh, and that includes `panelAt()`.
    QWidget *panel = m_services.firstPackPanels->makePanel(*m_inputs.firstPack, FirstPackPlace::FirstScreen, false, page);
    auto *own = new QWidget(page);
    own->setObjectName(QStringLiteral("onboarding-own-music"));
    auto *ownColumn = new QVBoxLayout(own);
    ownColumn->setContentsMargins(0, 0, 0, 0);
    ownColumn->setSpacing(8);
    addFolderColumn(ownColumn, own, true);
    // Equal stretch gives both choices the same width. In a narrower window they are stacked with
    // a divider instead.
    if (m_sideBySide) {
        auto *pair = new QHBoxLayout;
        pair->setSpacing(48);
        if (panel)
            pair->addWidget(panel, 1, Qt::AlignTop);
        pair->addWidget(own, 1, Qt::AlignTop);
        column->addLayout(pair);
    } else {
        if (panel)
            column->addWidget(panel);
        auto *divider = new QFrame(page);
        divider->setObjectName(QStringLiteral("onboarding-first-choice-divider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: #333333;"));
        column->addWidget(divider);
        column->addWidget(own);
    }
    return page;
}

// `ownMusicTitle` does more than add a title: it also leaves out the pack line and the resume
// banner, because the wide screen shows the panel and the banner itself.
void OnboardingWizard::addFolderColumn(QVBoxLayout *column, QWidget *parent, bool ownMusicTitle)
{
    if (ownMusicTitle)
        column->addWidget(textLabel(QStringLiteral("Add my music"), parent, kWhite, 16, true, "onboarding-own-music-title"));
    column->addWidget(sub(QStringLiteral("Choose the folder your music is in. Tavolune recognizes songs by their sound "
                                         "and never renames or moves your files."),
                          parent));
    column->addWidget(sub(QStringLiteral("Songs Tavolune recognizes never leave this computer, and only their fingerprints "
                                         "are looked up. Other songs are uploaded for analysis, then discarded. Nothing "
                                         "is trained on your music."),
                          parent, "onboarding-upload-disclosure"));
    if (!ownMusicTitle) {
        addPackLine(column, parent);
        if (state().resume.pending)
            column->addWidget(resumeBanner(parent));
    }
    gap(column, 8);
    column->addWidget(textLabel(QStringLiteral("Music folder"), parent, kWhite, 13, true));
    if (pickerOffered())
        column->addWidget(pickerRow(parent));
    if (m_manualEntry) {
        if (pickerOffered())
            gap(column, 2);
        m_pathField->setPlaceholderText(localFilesystem() ? QStringLiteral("For example, /Users/you/Music")
                                                          : QStringLiteral("Folder path"));
        m_pathField->setStyleSheet(m_pathError ? QStringLiteral("QLineEdit { border: 1px solid #FF6B6B; }") : QString());
        // Borrows the wizard's field for this screen; `refresh()` takes it back before the next
        // one is built.
        m_pathField->setParent(parent);
        column->addWidget(m_pathField);
        // Needed because `refresh()` hid the field explicitly, and adding it to a layout doesn't
        // undo that.
        m_pathField->show();
    }
    if (!localFilesystem())
        column->addWidget(sub(QStringLiteral("This is a folder on the computer running Tavolune. Type the path as that "
                                             "computer sees it."),
                              parent));
    if (m_pickerUnavailable)
        column->addWidget(sub(QStringLiteral("You can't browse for folders here. Type the folder path."), parent));
    if (m_pickerError)
        column->addWidget(errorLine(*m_pickerError, "onboarding-picker-error", parent));
    if (m_pathError)
        column->addWidget(errorLine(*m_pathError, "onboarding-path-error", parent));
    // The toggle goes away once the picker has proved unavailable, as there would be nothing to
    // switch to.
    if (!m_pickerUnavailable && localFilesystem()) {
        QPushButton *toggle = flatButton(m_manualEntry ? QStringLiteral("Browse folders") : QStringLiteral("Type a path"),
                                         "onboarding-manual-toggle", parent, kPurple);
        connect(toggle, &QPushButton::clicked, this, [this] {
            m_manualEntry = !m_manualEntry;
            // The picker error belongs to the attempt before the switch, so it goes with it.
            m_pickerError.reset();
            refresh();
            // The focus is set after the rebuild, because until then the field is hidden and can't
            // take it.
            if (m_manualEntry)
                m_pathField->setFocus();
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }
    auto *actions = new QHBoxLayout;
    QPushButton *skip = flatButton(QStringLiteral("Skip for now"), "onboarding-skip", parent, kGrey);
    connect(skip, &QPushButton::clicked, this, &OnboardingWizard::finish);
    QPushButton *scan = primaryButton(QStringLiteral("Scan library"), "onboarding-scan-button", parent);
    scan->setEnabled(canScan());
    connect(scan, &QPushButton::clicked, this, [this] {
        // Checked again at the click, in case the state changed after the button was enabled.
        if (canScan() && m_inputs.onScan)
            m_inputs.onScan(path());
    });
    actions->addWidget(skip);
    actions->addStretch(1);
    actions->addWidget(scan);
    gap(column, 8);
    column->addLayout(actions);
    column->addWidget(textLabel(ProductCopy::onboardingFolderMinimum(), parent, kGrey, 12, false,
                                "onboarding-folder-minimum"));
}

// Stands in for the panel on the plain folder screen. With no reason, no failure and no possible
// retry it adds nothing.
void OnboardingWizard::addPackLine(QVBoxLayout *column, QWidget *parent)
{
    FirstPackController *pack = m_inputs.firstPack;
    if (!pack)
        return;
    const bool loading = pack->retryingList();
    // One text is shown, by priority: a running retry, then the reason why packs are unavailable,
    // then the last failure.
    std::optional<QString> text = loading ? std::optional<QString>(QStringLiteral("Loading packs…")) : pack->unavailableReason();
    if (!text)
        text = pack->failure();
    if (text)
        column->addWidget(sub(*text, parent, "first-pack-unavailable"));
    // While the list loads the button stays in place but disabled, so the row doesn't jump and a
    // second retry can't be started from it.
    if (!loading && !pack->canRetryList())
        return;
    QPushButton *retry = flatButton(QStringLiteral("Try again"), "first-pack-retry", parent, kPurple);
    retry->setEnabled(!loading);
    // Holds the controller weakly, because it may be destroyed while the button is still on
    // screen.
    connect(retry, &QPushButton::clicked, this, [pack = QPointer<FirstPackController>(pack)] {
        if (!pack)
            return;
        // The controller goes in as a parameter, not as a capture: parameters are copied into the
        // coroutine frame, while captures die with this temporary lambda and would dangle after
        // the first suspension.
        fireAndForget([](QPointer<FirstPackController> controller) -> QCoro::Task<> {
            try {
                auto retrying = controller->retryList();
                co_await std::move(retrying);
            } catch (const std::exception &e) {
                // A failure is just logged here; the text on screen comes from the controller when
                // its `changed` signal triggers a rebuild.
                AppLog::w(kOnboardingWizardTag, QStringLiteral("pack list retry failed"), QString::fromUtf8(e.what()));
            }
        }(pack),
                      QStringLiteral("first pack list retry"));
    });
    column->addWidget(retry, 0, Qt::AlignLeft);
}

// Has two forms. With a saved folder it shows the path and a resume button; without one it asks
// the user to choose the folder again and has no button. An unknown number of remaining songs gets
// a general sentence.
QWidget *OnboardingWizard::resumeBanner(QWidget *parent)
{
    const LibraryResumeState &resume = state().resume;
    auto *banner = new Banner(Tone::Ongoing, "onboarding-resume-banner", parent);
    banner->addBody(resume.remaining ? ProductCopy::onboardingResumePending(*resume.remaining)
                                     : QStringLiteral("Your last scan didn't finish. Some songs still need preparing."),
                    nullptr, kWhite);
    if (!resume.directory) {
        banner->addBody(QStringLiteral("The folder from that scan wasn't saved. Choose it again below and scan it to "
                                       "pick up where it stopped."));
        return banner;
    }
    banner->column()->addWidget(oneLineLabel(*resume.directory, banner, kGrey, 11));
    QPushButton *resumeButton = primaryButton(QStringLiteral("Resume preparing"), "onboarding-resume-button", banner);
    // The folder is copied into the handler, because the store's state can change before the
    // click.
    connect(resumeButton, &QPushButton::clicked, this, [this, folder = *resume.directory] { startScanOf(folder); });
    banner->column()->addWidget(resumeButton, 0, Qt::AlignLeft);
    return banner;
}

QWidget *OnboardingWizard::pickerRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *display = new QFrame(row);
    display->setObjectName(QStringLiteral("onboarding-path-display"));
    display->setFixedHeight(42);
    display->setProperty("error", m_pathError.has_value());
    // Selecting by object name keeps the border on this frame. QLabel derives from QFrame, so a
    // plain QFrame rule would also outline the icon and the text inside.
    display->setStyleSheet(QStringLiteral("QFrame#onboarding-path-display { border: 1px solid %1; border-radius: 8px; }")
                               .arg(m_pathError ? QStringLiteral("#FF6B6B") : QStringLiteral("#555555")));
    auto *inner = new QHBoxLayout(display);
    inner->setContentsMargins(10, 0, 10, 0);
    auto *icon = new QLabel(display);
    icon->setPixmap(style()->standardIcon(path().isEmpty() ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon).pixmap(16, 16));
    inner->addWidget(icon);
    QLabel *shown = path().isEmpty() ? oneLineLabel(QStringLiteral("No folder chosen yet"), display, kGrey, 13)
                                     : oneLineLabel(path(), display, kWhite, 13);
    shown->setObjectName(QStringLiteral("onboarding-path-text"));
    inner->addWidget(shown, 1);
    layout->addWidget(display, 1);
    QPushButton *choose = secondaryButton(QStringLiteral("Choose folder…"), "onboarding-choose-folder", row);
    choose->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    connect(choose, &QPushButton::clicked, this, [this] { fireAndForget(pickFolder(), QStringLiteral("folder picker")); });
    layout->addWidget(choose);
    return row;
}

// Restarting the timer on each edit puts the folder check `kPathCheckDelay` after the last one
// instead of touching the disk per keystroke. The screen is rebuilt at once, so the buttons follow
// the text while an earlier path error stays until the check.
void OnboardingWizard::onPathEdited()
{
    m_pathCheck->stop();
    m_pathCheck->start(kPathCheckDelay);
    refresh();
}

// Also stops a pending delayed check, which this one replaces. The disk is asked just for a
// non-empty path on a local filesystem; in the other cases the error is cleared, as this computer
// can't judge the path.
void OnboardingWizard::checkPathNow()
{
    m_pathCheck->stop();
    if (localFilesystem() && !path().isEmpty() && !m_services.folderExists(path()))
        m_pathError = QStringLiteral("Can't find that folder on this computer. Check the path or choose the folder again.");
    else
        m_pathError.reset();
    refresh();
}

// Brings the field in line with the folder before the scan, so that a later "Try again" finds it
// there. `folder` may live in the handler of the pressed button; it stays valid through the
// rebuild because `refresh()` defers the deletion.
void OnboardingWizard::startScanOf(const QString &folder)
{
    if (path() != folder) {
        m_pathField->setText(folder);
        checkPathNow();
    }
    if (m_inputs.onScan)
        m_inputs.onScan(folder);
}

QCoro::Task<> OnboardingWizard::pickFolder()
{
    // The wizard can be destroyed while the dialog is open, so members may be touched after the
    // await only once this pointer has been tested.
    QPointer<OnboardingWizard> self(this);
    FolderPickOutcome outcome;
    if (m_services.picker) {
        auto picking = m_services.picker->pickFolder(path());
        outcome = co_await std::move(picking);
    } else {
        // Having no picker is treated like a picker that reports itself unavailable, so both take
        // the same fallback below.
        outcome.kind = FolderPickOutcome::Kind::Unavailable;
        outcome.message = QStringLiteral("no folder picker on this platform");
    }
    if (!self)
        co_return;
    switch (outcome.kind) {
    case FolderPickOutcome::Kind::Folder:
        m_pickerError.reset();
        m_pathField->setText(outcome.folder);
        checkPathNow();
        break;
    // The field and its errors stay as they were.
    case FolderPickOutcome::Kind::Nothing:
        AppLog::i(kOnboardingWizardTag, QStringLiteral("folder picker returned nothing (cancelled, or the dialog never showed)"));
        break;
    case FolderPickOutcome::Kind::Unavailable:
        AppLog::w(kOnboardingWizardTag, QStringLiteral("folder picker unavailable — falling back to manual entry"),
                  outcome.message.value_or(outcome.code.value_or(QString())));
        // Unlike a failure, this also removes the toggle back to browsing and leaves typing as the
        // way in.
        m_pickerUnavailable = true;
        m_manualEntry = true;
        m_pickerError.reset();
        refresh();
        break;
    case FolderPickOutcome::Kind::Failed:
        AppLog::w(kOnboardingWizardTag, QStringLiteral("folder picker failed"), outcome.message.value_or(outcome.code.value_or(QString())));
        // The toggle stays after a failure, so the user can go back and try the picker again.
        m_pickerError = QStringLiteral("Couldn't open the folder picker. Type the path instead.");
        m_manualEntry = true;
        refresh();
        break;
    }
}

// ---------------------------------------------------------------- capability refresh and the first mix

void OnboardingWizard::syncCapabilityRefresh()
{
    // Acts on entering and leaving the Preparing stage. Progress signals in between find the flag
    // already set and neither restart the timer nor send extra requests.
    const bool preparing = state().stage == ScanStage::Preparing;
    if (preparing && !m_refreshingCapabilities) {
        m_refreshingCapabilities = true;
        // Asks once right away, since the timer's first tick comes a full interval later.
        if (m_services.link)
            m_services.link->sendGetEngineCapabilities();
        m_capabilityRefresh->start(kCapabilityRefresh);
    } else if (!preparing && m_refreshingCapabilities) {
        m_refreshingCapabilities = false;
        m_capabilityRefresh->stop();
    }
}

// Runs one start at a time: `m_startingMix` turns a second click away until the first attempt has
// ended, and the rebuild lets the screen show the current state.
QCoro::Task<> OnboardingWizard::igniteFirstMix()
{
    if (!m_inputs.onMixMyMusic || m_startingMix)
        co_return;
    QPointer<OnboardingWizard> self(this);
    m_startingMix = true;
    refresh();
    try {
        auto starting = m_inputs.onMixMyMusic();
        co_await std::move(starting);
    } catch (...) {
        if (self) {
            // The flag must be cleared on failure too, or the guard at the top would block further
            // attempts.
            self->m_startingMix = false;
            self->refresh();
        }
        // Rethrown so that whoever awaits or launched this coroutine learns of the failure.
        throw;
    }
    // The wizard may have gone while the mix was starting, so its members are off limits until
    // this test has passed.
    if (!self)
        co_return;
    m_startingMix = false;
    refresh();
}
