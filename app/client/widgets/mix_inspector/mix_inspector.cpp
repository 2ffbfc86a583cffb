#include "widgets/mix_inspector/mix_inspector.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "kit/observable_value.h"
#include "models/affordance_result.h"
#include "models/display_identity.h"
#include "models/library/clip_ids.h"
#include "models/library/clip_item.h"
#include "models/mix/plan_intent.h"
#include "roll/vocal_runs.h"
#include "services/engine_link/failure_copy.h"
#include "services/engine_link/link_failures.h"
#include "services/engine_link/websocket_service.h"
#include "state/mix/inspector_text.h"
#include "state/mix/job_stores.h"
#include "state/mix/mix_store.h"
#include "state/roll_page/roll_page_stores.h"
#include "widgets/failures/failure_details.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/plain_text.h"
#include "widgets/mix_deck/undo_edits.h"
#include "widgets/song_panel/song_panel_header.h"
#include "widgets/style/layout.h"
#include "widgets/style/palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kGrey = QStringLiteral("color: #B0B0B0; font-size: 12px;");
const QString kWhite = QStringLiteral("color: white; font-size: 12px;");

QLabel *text(const QString &value, const QString &style, QWidget *parent, const QString &key = {})
{
    QLabel *label = makePlainLabel(value, parent);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    if (!key.isEmpty())
        label->setObjectName(key);
    return label;
}

MixSegmentPtr segmentFor(const MixStore &mix, std::optional<int> index)
{
    const MixSegments segments = mix.segments();
    if (!segments || !index)
        return nullptr;
    for (const MixSegmentPtr &s : *segments) {
        if (s->compsegIndex == *index)
            return s;
    }
    return nullptr;
}

QString laneOf(const SelectedRollObject &selection)
{
    return selection.lane ? QString::fromStdString(*selection.lane) : QString();
}

/// The vocal run of the selection, merged when it has several lines.
VocalLinePtr vocalRun(const MixStore &mix, const SelectedRollObject &selection)
{
    const MixSegments segments = mix.segments();
    if (!segments || !selection.lane || !selection.segref)
        return nullptr;
    std::vector<VocalRun> runs;
    try {
        runs = vocalRunGroupsForLane(*segments, *selection.lane);
    } catch (const std::exception &) {
        return nullptr; // a lane the runs do not know
    }
    for (const VocalRun &run : runs) {
        for (const VocalLinePtr &line : run) {
            if (line->segrefId == selection.segref)
                return run.size() == 1 ? run.front() : mergeVocalRun(run);
        }
    }
    return nullptr;
}

std::optional<QString> textOf(const json::object &map, std::string_view key)
{
    const auto value = jsonString(map, key);
    return value ? std::optional<QString>(QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size())))
                 : std::nullopt;
}

std::optional<std::int64_t> wholeOf(const json::object &map, std::string_view key)
{
    const auto number = jsonNumber(map, key);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

QString songTitle(const MixStore &mix, const std::string &clipId)
{
    const QString id = QString::fromStdString(clipId);
    const ClipItem song = ClipItem::fromDirectoryEntry(id, mix.clipDirectoryEntry(clipId));
    return clipIdentityLabel(song);
}

} // namespace

QString inspectorFailureText(const std::exception_ptr &failure, const QString &actionPhrase, bool connected)
{
    return messageForCause(causeOfFailure(failure, connected), actionPhrase);
}

MixInspector::MixInspector(const MixScreens &screens, InspectorStores stores, SelectedRollObject selection,
                           bool canSteer, std::function<void()> onClose, bool outsideWindow, QWidget *parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_stores(stores)
    , m_selection(std::move(selection))
    , m_canSteer(canSteer)
    , m_onClose(std::move(onClose))
    , m_outsideWindow(outsideWindow)
{
    setObjectName(QStringLiteral("mix_inspector"));
    // Its texts are light: it brings the sheet's dark surface wherever it is placed.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Palette::surface);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, Palette::surface);
    setPalette(dark);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const auto later = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        afterFrame(this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    };
    if (MixStore *mix = screens.stores.mixStore)
        connect(mix, &MixStore::changed, this, later);
    if (m_stores.actionSlot)
        connect(m_stores.actionSlot, &InspectorActionSlot::changed, this, later);
    if (m_stores.regenerate)
        connect(m_stores.regenerate, &RegenerateStore::changed, this, later);
    rebuild();
    if (m_screens.detailsOpen && m_screens.detailsOpen->value() && m_selection.kind == RollObjectKind::Compseg)
        afterFrame(this, [this] { askEngineState(); });
}

void MixInspector::setSelection(SelectedRollObject selection, bool outsideWindow)
{
    const bool other = !(selection == m_selection);
    m_selection = std::move(selection);
    m_outsideWindow = outsideWindow;
    rebuild();
    if (other && m_screens.detailsOpen && m_screens.detailsOpen->value() && m_selection.kind == RollObjectKind::Compseg)
        askEngineState();
}

bool MixInspector::canEdit() const
{
    return m_canSteer && Breakpoints::inspectorOffersEditVerbs(QSizeF(window()->size()));
}

void MixInspector::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

bool MixInspector::connected() const
{
    return connectedFrom(m_screens);
}

void MixInspector::say(const QString &value)
{
    m_notice = value;
    m_noticeDetails.clear();
    rebuild();
}

void MixInspector::sayRefusal(const EditRefusal &refusal)
{
    m_notice = refusal.message;
    m_noticeDetails = refusal.details;
    rebuild();
}

void MixInspector::verb(QString name, std::function<QCoro::Task<>()> action)
{
    m_notice.reset();
    m_noticeDetails.clear();
    rebuild();
    fireAndForget(runVerb(std::move(name), std::move(action)), QStringLiteral("inspector verb"));
}

QCoro::Task<> MixInspector::runVerb(QString name, std::function<QCoro::Task<>()> action)
{
    QPointer<MixInspector> self(this);
    QPointer<InspectorActionSlot> slot = m_stores.actionSlot;
    if (!slot)
        co_return;
    auto running = slot->run(name, std::move(action));
    const bool ran = co_await std::move(running);
    if (!ran && self)
        self->say(inspectorActionBusyMessage(slot ? slot->running() : std::nullopt));
}

void MixInspector::handleVerbReply(const json::object &reply, const QString &fallback,
                                   std::optional<VocalEditKind> kind)
{
    const auto status = jsonString(reply, "status");
    if (status == std::optional<std::string_view>("completed")
        || status == std::optional<std::string_view>("success")) {
        if (!kind)
            return;
        showVocalEditUndoBar(this, m_screens, *kind);
        if (m_onClose)
            m_onClose();
        return;
    }
    if (status == std::optional<std::string_view>("ignored")) {
        say(QStringLiteral("Only the host can change the mix."));
        return;
    }
    sayRefusal(editRefusal(reply, fallback));
}

void MixInspector::askEngineState()
{
    if (!m_screens.stores.mixStore)
        return;
    m_engineAsked = m_screens.stores.mixStore->mashupStateSeq();
    m_engineAskSent = m_screens.link && m_screens.link->sendGetEngineState();
    rebuild();
}

// ---- layout ----

void MixInspector::rebuild()
{
    // A button of the old content may be the one whose press rebuilds: it goes after the event.
    if (m_content) {
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #inspector_column { background: transparent; }"));
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("inspector_column"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(3);
    scroll->setWidget(inner);
    m_content = scroll;
    layout()->addWidget(scroll);

    addHeader(column);
    column->addSpacing(8);
    addBody(column);
    addPlanIntents(column);
    if (m_notice) {
        column->addSpacing(8);
        auto *notice = text(*m_notice, QStringLiteral("color: orange; font-size: 13px;"), inner,
                            QStringLiteral("inspector_notice"));
        column->addWidget(notice);
        if (!m_noticeDetails.trimmed().isEmpty()) {
            auto *block = new FailureDetails(m_noticeDetails, false, QStringLiteral("Details"), {}, inner);
            block->setObjectName(QStringLiteral("inspector_notice_details"));
            column->addWidget(block);
        }
    }
    const std::optional<QString> running = m_stores.actionSlot ? m_stores.actionSlot->running() : std::nullopt;
    if (running) {
        column->addSpacing(8);
        auto *line = text(QStringLiteral("◌ ") + ProductCopy::mixInspectorActionRunningShort(*running), kGrey, inner,
                          QStringLiteral("inspector_running"));
        line->setAccessibleName(ProductCopy::mixInspectorActionRunning(*running));
        column->addWidget(line);
    }
    column->addStretch(1);
}

QWidget *MixInspector::fact(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *r = new QHBoxLayout(row);
    r->setContentsMargins(0, 3, 0, 0);
    auto *name = text(label, kGrey, row);
    name->setFixedWidth(110);
    r->addWidget(name, 0, Qt::AlignTop);
    r->addWidget(text(value, kWhite, row, QStringLiteral("inspector_fact_") + label), 1);
    row->setAccessibleName(label + QStringLiteral(": ") + value);
    return row;
}

QWidget *MixInspector::details(const std::vector<std::pair<QString, QString>> &rows, std::function<void()> onOpen,
                               QWidget *parent, const std::vector<QString> &greyLines)
{
    auto *tile = new QWidget(parent);
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 4, 0, 0);
    auto *toggle = new QToolButton(tile);
    toggle->setObjectName(QStringLiteral("inspector_details"));
    toggle->setText(QStringLiteral("Details"));
    toggle->setCheckable(true);
    toggle->setStyleSheet(QStringLiteral("QToolButton { color: #B0B0B0; font-size: 12px; border: none; }"));
    const bool open = m_screens.detailsOpen && m_screens.detailsOpen->value();
    toggle->setChecked(open);
    column->addWidget(toggle);
    auto *body = new QWidget(tile);
    body->setObjectName(QStringLiteral("inspector_details_body"));
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 0, 0);
    for (const auto &[label, value] : rows)
        b->addWidget(fact(label, value, body));
    for (const QString &line : greyLines)
        b->addWidget(text(line, kGrey, body));
    body->setVisible(open);
    column->addWidget(body);
    QPointer<MixInspector> self(this);
    connect(toggle, &QToolButton::toggled, this, [self, body, onOpen](bool now) {
        if (!self)
            return;
        body->setVisible(now);
        if (self->m_screens.detailsOpen)
            self->m_screens.detailsOpen->setValue(now);
        if (now && onOpen)
            onOpen();
    });
    return tile;
}

QWidget *MixInspector::button(const QString &label, const QString &key, bool enabled, std::function<void()> onPress,
                              QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setObjectName(key);
    b->setEnabled(enabled);
    b->setFocusPolicy(Qt::TabFocus);
    connect(b, &QPushButton::clicked, this, [onPress = std::move(onPress)] {
        if (onPress)
            runGuarded(onPress, "inspector button");
    });
    return b;
}

void MixInspector::addHeader(QVBoxLayout *to)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    std::optional<std::string> headline;
    std::optional<int> sectionIndex = m_selection.compseg;
    const MixSegmentPtr segment = mix ? segmentFor(*mix, m_selection.compseg) : nullptr;
    if (mix) {
        switch (m_selection.kind) {
        case RollObjectKind::SecondaryMain:
            if (segment) {
                for (const SecondaryMainView &option : segment->secondaryMains) {
                    if (option.originalIndex == m_selection.original)
                        headline = option.toClipId;
                }
            }
            break;
        case RollObjectKind::VocalRect:
            if (const VocalLinePtr run = vocalRun(*mix, m_selection))
                headline = run->clipId;
            sectionIndex = compsegIndexOwning();
            break;
        case RollObjectKind::Compseg:
        case RollObjectKind::Transition:
            if (segment)
                headline = segment->instrumentalClipId;
            break;
        }
    }
    SongPanelHeaderData song;
    song.title = m_selection.label.value_or(QString());
    song.roleLabel = inspectorKindLabel(m_selection.kind, m_selection.lane.value_or(std::string()));
    if (headline && mix) {
        const QString id = QString::fromStdString(*headline);
        std::optional<double> bpm;
        if (segment && m_selection.kind != RollObjectKind::SecondaryMain
            && m_selection.kind != RollObjectKind::VocalRect)
            bpm = segment->bpm;
        song = songPanelHeaderForClip(mix, id, sectionIndex.value_or(0), song.roleLabel, bpm);
        if (!sectionIndex)
            song.partLabel.clear();
    }
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("inspector_close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    auto *header = new SongPanelHeader(std::move(song), SongPanelArtSource{m_screens.stores.albumArt, nullptr}, close,
                                       parent);
    header->titleLabel()->setObjectName(QStringLiteral("inspector_title"));
    to->addWidget(header);
}

void MixInspector::addBody(QVBoxLayout *to)
{
    if (m_outsideWindow) {
        to->addWidget(
            text(QStringLiteral("Details load only for sections close to what's playing. This one is still in "
                                "the mix."),
                 kGrey, to->parentWidget(), QStringLiteral("inspector_outside_window")));
        return;
    }
    switch (m_selection.kind) {
    case RollObjectKind::Compseg:
        addCompsegBody(to);
        break;
    case RollObjectKind::Transition:
        addTransitionBody(to);
        break;
    case RollObjectKind::VocalRect:
        addVocalBody(to);
        break;
    case RollObjectKind::SecondaryMain:
        addSecondaryBody(to);
        break;
    }
}

void MixInspector::addCompsegBody(QVBoxLayout *to)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    const MixSegmentPtr segment = mix ? segmentFor(*mix, m_selection.compseg) : nullptr;
    if (!segment) {
        to->addWidget(text(QStringLiteral("That section is no longer in the mix."), kWhite, parent));
        return;
    }
    const json::object *entry = mix->clipDirectoryEntry(segment->instrumentalClipId);
    if (const auto bpm = entry ? jsonNumber(*entry, "bpm") : std::nullopt)
        to->addWidget(fact(QStringLiteral("Original BPM"), fixedDecimals(*bpm, 1), parent));
    to->addWidget(fact(QStringLiteral("Length"), inspectorLengthValue(segment->downbeats, segment->bpm), parent));
    to->addWidget(fact(QStringLiteral("Energy"), energyLabel(segment->segmentType.value_or(std::string())), parent));
    QPointer<MixInspector> self(this);
    auto *tile = details(
        {{QStringLiteral("Mix section index"), QString::number(segment->compsegIndex)},
         {QStringLiteral("Starts at"),
          ProductCopy::mixInspectorStartsAtValue(fixedDecimals(segment->startDownbeat, 1))},
         {QStringLiteral("Alternatives listed"), QString::number(segment->secondaryMains.size())},
         {QStringLiteral("Vocals scheduled"),
          ProductCopy::mixInspectorVocalsScheduledValue(QString::number(segment->sectionVocalLines.size()),
                                                        QString::number(segment->lineVocalLines.size()))}},
        [self] {
            if (self)
                self->askEngineState();
        },
        parent);
    to->addWidget(tile);
    if (auto *body = tile->findChild<QWidget *>(QStringLiteral("inspector_details_body"))) {
        auto *bodyColumn = static_cast<QVBoxLayout *>(body->layout());
        addEngineDetail(bodyColumn, segment->compsegIndex);
    }
    if (canEdit())
        addRegenerateBlock(to, segment->compsegIndex);
}

void MixInspector::addEngineDetail(QVBoxLayout *to, int index)
{
    if (!m_engineAsked)
        return;
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    to->addWidget(text(QStringLiteral("Playing in this section"), kWhite, parent));
    const bool seen = mix && mix->mashupStateSeq() > 0;
    if (seen && mix->mashupState().compsegIndex != index) {
        to->addWidget(text(QStringLiteral("Details are only available for the section that's playing now."), kGrey,
                           parent, QStringLiteral("inspector_engine_detail_not_current")));
    } else if (seen && mix->mashupState().activeMashupRefs.empty()) {
        to->addWidget(text(QStringLiteral("No mashups are playing in this section right now."), kGrey, parent,
                           QStringLiteral("inspector_engine_detail_empty")));
    } else if (seen) {
        int i = 0;
        for (const MashupRefView &ref : mix->mashupState().activeMashupRefs) {
            auto *block = new QWidget(parent);
            block->setObjectName(QStringLiteral("inspector_mash_ref_%1").arg(i++));
            auto *b = new QVBoxLayout(block);
            b->setContentsMargins(0, 0, 0, 0);
            const QString name = !ref.artists.isEmpty() ? ref.artists.front() + QStringLiteral(" - ") + ref.title
                                                        : ref.title;
            b->addWidget(text(clipLabelOrPlaceholder(name, ref.clipId), kWhite, block));
            const QString &stem = ref.stem;
            const QString layer = stem == u"vocals"         ? QStringLiteral("Vocals")
                                  : stem == u"instrumental" ? QStringLiteral("Instrumental")
                                  : stem == u"original"     ? QStringLiteral("Whole song")
                                  : stem.isEmpty()          ? QStringLiteral("Unavailable")
                                                            : QStringLiteral("Other");
            b->addWidget(fact(QStringLiteral("Layer"), layer, block));
            const int shift = ref.shift;
            b->addWidget(fact(QStringLiteral("Pitch shift"),
                              shift < 0   ? ProductCopy::mixInspectorPitchDown(-shift)
                              : shift > 0 ? ProductCopy::mixInspectorPitchUp(shift)
                                          : QStringLiteral("No shift"),
                              block));
            b->addWidget(fact(QStringLiteral("Offset in mix section"),
                              QStringLiteral("%1 downbeats").arg(fixedDecimals(ref.offsetInCompseg, 1)), block));
            to->addWidget(block);
        }
    } else {
        to->addWidget(text(m_engineAskSent ? QStringLiteral("Loading…") : QStringLiteral("Not connected to the host."),
                           kGrey, parent, QStringLiteral("inspector_engine_detail_pending")));
    }
    to->addSpacing(6);
}

void MixInspector::addTransitionBody(QVBoxLayout *to)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    const MixSegmentPtr segment = mix ? segmentFor(*mix, m_selection.compseg) : nullptr;
    if (!segment) {
        to->addWidget(text(QStringLiteral("That transition is no longer in the mix."), kWhite, parent));
        return;
    }
    if (segment->fromClipId)
        to->addWidget(fact(QStringLiteral("From"), songTitle(*mix, *segment->fromClipId), parent));
    if (segment->toClipId)
        to->addWidget(fact(QStringLiteral("To"), songTitle(*mix, *segment->toClipId), parent));
    if (segment->fromBpm && segment->toBpm)
        to->addWidget(fact(
            QStringLiteral("BPM ramp"),
            ProductCopy::mixInspectorRangeValue(fixedDecimals(*segment->fromBpm, 1), fixedDecimals(*segment->toBpm, 1)),
            parent));
    to->addWidget(fact(QStringLiteral("Length"), inspectorLengthValue(segment->downbeats, segment->bpm), parent));
    QString rating = QStringLiteral("Not available for this transition.");
    if (segment->seam)
        rating = segment->seam->rated
                     ? fixedDecimals(segment->seam->baseRating, 2)
                     : ProductCopy::mixInspectorSeamRatingProvisional(fixedDecimals(segment->seam->baseRating, 2));
    to->addWidget(fact(QStringLiteral("Transition rating"), rating, parent));
    if (mix->liveTransition())
        to->addWidget(fact(QStringLiteral("Right now"), QStringLiteral("Transitioning"), parent));
    std::vector<std::pair<QString, QString>> rows;
    std::vector<QString> grey;
    if (!segment->seam) {
        grey.push_back(QStringLiteral("No per-criterion ratings are available here."));
    } else {
        for (const auto &[key, value] : segment->seam->ratings)
            rows.emplace_back(seamRatingLabel(key), fixedDecimals(value, 3));
        for (const auto &[key, value] : segment->seam->thresholds)
            rows.emplace_back(seamThresholdLabel(key), fixedDecimals(value, 2));
        grey.push_back(QStringLiteral("Detailed placement scores aren't kept, so they can't be shown."));
    }
    to->addWidget(details(rows, nullptr, parent, grey));
}

std::optional<int> MixInspector::compsegIndexOwning() const
{
    const MixStore *mix = m_screens.stores.mixStore;
    const MixSegments segments = mix ? mix->segments() : nullptr;
    if (!segments || !m_selection.segref)
        return std::nullopt;
    for (const MixSegmentPtr &s : *segments) {
        const VocalLineList &lines = m_selection.lane == "line" ? s->lineVocalLines : s->sectionVocalLines;
        for (const VocalLinePtr &line : lines) {
            if (line->segrefId == m_selection.segref)
                return s->compsegIndex;
        }
    }
    return std::nullopt;
}

void MixInspector::addVocalBody(QVBoxLayout *to)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    const VocalLinePtr run = mix ? vocalRun(*mix, m_selection) : nullptr;
    if (!run) {
        to->addWidget(text(QStringLiteral("That vocal is no longer in the mix."), kWhite, parent));
        return;
    }
    const QString lane = laneOf(m_selection);
    to->addWidget(fact(QStringLiteral("Lane"),
                       lane == u"section" ? QStringLiteral("Section vocals")
                       : lane == u"line"  ? QStringLiteral("Line vocals")
                                          : QStringLiteral("Vocals"),
                       parent));
    to->addWidget(fact(
        QStringLiteral("Span"),
        ProductCopy::mixInspectorRangeValue(fixedDecimals(run->startDownbeat, 1), fixedDecimals(run->endDownbeat, 1)),
        parent));
    if (!run->text.empty())
        to->addWidget(fact(QStringLiteral("Lyrics"), QString::fromStdString(run->text), parent));
    to->addWidget(fact(QStringLiteral("Lyric quality"),
                       run->wordQuality > 0 ? fixedDecimals(run->wordQuality, 2) : QStringLiteral("Unavailable"),
                       parent));
    to->addWidget(details({{QStringLiteral("Vocal ID"), m_selection.segref ? QString::fromStdString(*m_selection.segref)
                                                                           : QStringLiteral("Unavailable")},
                           {QStringLiteral("Line index"),
                            run->lineIndex ? QString::number(*run->lineIndex) : QStringLiteral("Several lines")}},
                          nullptr, parent));
    if (m_canSteer) {
        to->addSpacing(10);
        auto *row = new QHBoxLayout;
        struct VocalVerb
        {
            QString label;
            QString key;
            QString failure;
            QString action;
            VocalEditKind kind;
        };
        const QString couldNotExtend = QStringLiteral("Couldn't extend that vocal. Try again.");
        std::vector<VocalVerb> verbs{{QStringLiteral("Try next vocal"), QStringLiteral("inspector_vocal_advance"),
                                      QStringLiteral("Couldn't switch that vocal. Try again."),
                                      QStringLiteral("switch that vocal"), VocalEditKind::Advance},
                                     {QStringLiteral("Reject"), QStringLiteral("inspector_vocal_dismiss"),
                                      QStringLiteral("Couldn't reject that vocal. Try again."),
                                      QStringLiteral("reject that vocal"), VocalEditKind::Dismiss},
                                     {QStringLiteral("Extend"), QStringLiteral("inspector_vocal_extend"),
                                      couldNotExtend, QStringLiteral("extend that vocal"), VocalEditKind::Extend}};
        if (mix->connection().hostSupportsExtendBackward)
            verbs.push_back({QStringLiteral("Start sooner"), QStringLiteral("inspector_vocal_start_sooner"),
                             couldNotExtend, QStringLiteral("extend that vocal"), VocalEditKind::ExtendStart});
        for (const VocalVerb &verb : verbs)
            row->addWidget(button(
                verb.label, verb.key, true,
                [this, verb] { vocalEdit(verb.label, verb.failure, verb.action, verb.kind); }, parent));
        if (lane != u"line" && canEdit())
            row->addWidget(button(
                QStringLiteral("Show alternatives"), QStringLiteral("inspector_vocal_alternatives"), true,
                [this] { openVocalAlternatives(); }, parent));
        row->addStretch(1);
        to->addLayout(row);
    }
    if (canEdit()) {
        addAlternativesPane(to);
        addRejectedPane(to);
    }
}

namespace {

using Reply = std::function<void(const json::object &)>;
using Failed = std::function<void(std::exception_ptr)>;

/// One request of a verb; the answer or the failure goes to the inspector only while it lives.
QCoro::Task<> ask(QPointer<MixInspector> self, QCoro::Task<json::object> request, Reply onReply, Failed onFailure)
{
    std::exception_ptr failure;
    json::object reply;
    try {
        reply = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        onFailure(failure);
    else
        onReply(reply);
}

} // namespace

void MixInspector::vocalEdit(const QString &name, const QString &fallback, const QString &phrase, VocalEditKind kind)
{
    const MixStore *mix = m_screens.stores.mixStore;
    WebSocketService *link = m_screens.link;
    const VocalLinePtr run = mix ? vocalRun(*mix, m_selection) : nullptr;
    if (!link || !run)
        return;
    const QString lane = laneOf(m_selection);
    const std::optional<QString> segref = m_selection.segref
                                              ? std::optional<QString>(QString::fromStdString(*m_selection.segref))
                                              : std::nullopt;
    const WebSocketService::VocalRect rect{lane, run->startDownbeat, run->endDownbeat,
                                           QString::fromStdString(run->clipId)};
    QPointer<MixInspector> self(this);
    const Reply onReply = [self, fallback, kind](const json::object &reply) {
        self->handleVerbReply(reply, fallback, kind);
    };
    const Failed onFailure = [self, phrase](std::exception_ptr failure) {
        self->say(inspectorFailureText(failure, phrase, self->connected()));
    };
    std::function<QCoro::Task<>()> action;
    switch (kind) {
    case VocalEditKind::Advance:
        action = [=] {
            return ask(self, link->sendAdvanceMashupVocal(std::nullopt, segref, lane), onReply, onFailure);
        };
        break;
    case VocalEditKind::Dismiss:
        action = [=] { return ask(self, link->requestDismissVocalRect(rect), onReply, onFailure); };
        break;
    case VocalEditKind::Extend:
        action = [=] { return ask(self, link->requestExtendVocalRect(rect, false), onReply, onFailure); };
        break;
    case VocalEditKind::ExtendStart:
        action = [=] { return ask(self, link->requestExtendVocalRect(rect, true), onReply, onFailure); };
        break;
    }
    verb(name, std::move(action));
}

void MixInspector::openVocalAlternatives()
{
    const std::optional<int> owning = compsegIndexOwning();
    if (!owning) {
        say(QStringLiteral("Couldn't find the mix section for that vocal."));
        return;
    }
    WebSocketService *link = m_screens.link;
    if (!link)
        return;
    QPointer<MixInspector> self(this);
    const SelectedRollObject pressedFor = m_selection;
    const std::optional<QString> segref = m_selection.segref
                                              ? std::optional<QString>(QString::fromStdString(*m_selection.segref))
                                              : std::nullopt;
    const Reply onReply = [self, pressedFor](const json::object &reply) {
        if (jsonString(reply, "status") == std::optional<std::string_view>("completed")) {
            self->m_vocalAlternatives.clear();
            if (const auto *list = reply.if_contains("alternatives"); list && list->is_array()) {
                for (const json::value &entry : list->get_array()) {
                    if (entry.is_object())
                        self->m_vocalAlternatives.push_back(entry.get_object());
                }
            }
            self->m_vocalAlternativesFor = pressedFor;
            self->rebuild();
            return;
        }
        self->sayRefusal(editRefusal(reply, QStringLiteral("Couldn't load alternatives. Try again.")));
    };
    const Failed onFailure = [self](std::exception_ptr failure) {
        self->say(inspectorFailureText(failure, QStringLiteral("load the alternatives"), self->connected()));
    };
    const int index = *owning;
    verb(QStringLiteral("Show alternatives"), [=] {
        return ask(self, link->sendGetSegmentrefAlternatives(index, QStringLiteral("vocal"), 20, segref, 0), onReply,
                   onFailure);
    });
}

void MixInspector::addAlternativesPane(QVBoxLayout *to)
{
    if (!m_vocalAlternativesFor || !(*m_vocalAlternativesFor == m_selection) || m_vocalAlternatives.empty())
        return;
    QWidget *parent = to->parentWidget();
    to->addSpacing(10);
    to->addWidget(text(QStringLiteral("Vocals that fit this mix section"), kWhite, parent));
    for (const json::object &alternative : m_vocalAlternatives) {
        const std::optional<QString> clipId = textOf(alternative, "clip_id");
        const std::optional<std::int64_t> segmentIndex = wholeOf(alternative, "segment_index");
        const QString suffix = clipId.value_or(QString()) + QLatin1Char('_')
                               + QString::number(segmentIndex.value_or(-1));
        const bool rejected = jsonBool(alternative, "rejected") == true;
        const std::optional<QString> disabled = vocalAlternativeDisabledReason(alternative);
        const QString score = fixedDecimals(jsonNumber(alternative, "score").value_or(0), 2);
        auto *row = new QWidget(parent);
        row->setObjectName(QStringLiteral("inspector_alt_vocal_") + suffix);
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        auto *labels = new QVBoxLayout;
        labels->addWidget(text(
            alternativePreviewLabel(textOf(alternative, "preview_label").value_or(QString()), clipId, segmentIndex),
            rejected ? kGrey : kWhite, row));
        labels->addWidget(text(rejected   ? ProductCopy::mixInspectorRejectedAlternativeScore(score)
                               : disabled ? *disabled
                                          : ProductCopy::mixInspectorAlternativeScore(score),
                               kGrey, row, QStringLiteral("inspector_alt_vocal_subtitle_") + suffix));
        r->addLayout(labels, 1);
        if (rejected) {
            r->addWidget(button(
                QStringLiteral("Restore"), QStringLiteral("inspector_alt_restore_") + suffix, clipId && segmentIndex,
                [this, clipId, segmentIndex] {
                    const std::optional<int> owning = compsegIndexOwning();
                    if (!owning) {
                        say(QStringLiteral("Couldn't find the mix section for that vocal."));
                        return;
                    }
                    restoreRejected(*owning, *clipId, *segmentIndex);
                },
                row));
        } else {
            r->addWidget(button(
                QStringLiteral("Use"), QStringLiteral("inspector_alt_use_") + suffix, clipId && !disabled,
                [this, alternative] { swapVocal(alternative); }, row));
        }
        to->addWidget(row);
    }
}

void MixInspector::swapVocal(const json::object &alternative)
{
    const std::optional<int> owning = compsegIndexOwning();
    WebSocketService *link = m_screens.link;
    const std::optional<QString> clipId = textOf(alternative, "clip_id");
    if (!owning) {
        // Nothing is sent; saying so matches Show alternatives and Restore.
        say(QStringLiteral("Couldn't find the mix section for that vocal."));
        return;
    }
    if (!link || !clipId)
        return;
    WebSocketService::SegmentrefSwap swap;
    swap.compsegIndex = *owning;
    swap.segmentrefKind = QStringLiteral("vocal");
    swap.newClipId = *clipId;
    if (m_selection.segref)
        swap.segrefId = QString::fromStdString(*m_selection.segref);
    if (const auto useAlternate = jsonBool(alternative, "use_alternate"))
        swap.newUseAlternate = *useAlternate;
    if (const std::optional<int> grid = gridIdFromWireOrNull(alternative))
        swap.newGridId = json::value(*grid);
    if (const std::optional<QString> alignment = textOf(alternative, "alignment"))
        swap.newAlignment = json::value(json::string(alignment->toStdString()));
    swap.currentSegmentrefIndex = 0;
    swap.newSegmentIndex = wholeOf(alternative, "segment_index");
    QPointer<MixInspector> self(this);
    const Reply onReply = [self](const json::object &reply) {
        self->handleVerbReply(reply, QStringLiteral("Couldn't swap that vocal. Try again."), std::nullopt);
        if (self && jsonString(reply, "status") == std::optional<std::string_view>("completed")) {
            self->m_vocalAlternatives.clear();
            self->m_vocalAlternativesFor.reset();
            self->rebuild();
        }
    };
    const Failed onFailure = [self](std::exception_ptr failure) {
        self->say(inspectorFailureText(failure, QStringLiteral("swap that vocal"), self->connected()));
    };
    verb(QStringLiteral("Swap"), [=] { return ask(self, link->sendSwapSegmentref(swap), onReply, onFailure); });
}

void MixInspector::addRejectedPane(QVBoxLayout *to)
{
    const std::optional<int> owning = compsegIndexOwning();
    const MixStore *mix = m_screens.stores.mixStore;
    const MixSegmentPtr segment = mix && owning ? segmentFor(*mix, owning) : nullptr;
    if (!segment || segment->rejectedVocalSegments.empty())
        return;
    QWidget *parent = to->parentWidget();
    to->addSpacing(12);
    to->addWidget(text(QStringLiteral("Rejected vocals for this mix section"), kWhite, parent));
    for (const RejectedVocalSegment &rejected : segment->rejectedVocalSegments) {
        const QString clipId = QString::fromStdString(rejected.clipId);
        const QString suffix = clipId + QLatin1Char('_') + QString::number(rejected.segmentIndex);
        auto *row = new QWidget(parent);
        row->setObjectName(QStringLiteral("inspector_rejected_") + suffix);
        auto *r = new QHBoxLayout(row);
        r->setContentsMargins(0, 0, 0, 0);
        auto *labels = new QVBoxLayout;
        labels->addWidget(text(songTitle(*mix, rejected.clipId), kWhite, row));
        labels->addWidget(text(QStringLiteral("Song section %1").arg(rejected.segmentIndex), kGrey, row));
        r->addLayout(labels, 1);
        const int index = *owning;
        const std::int64_t segmentIndex = rejected.segmentIndex;
        r->addWidget(button(
            QStringLiteral("Restore"), QStringLiteral("inspector_restore_") + suffix, true,
            [this, index, clipId, segmentIndex] { restoreRejected(index, clipId, segmentIndex); }, row));
        to->addWidget(row);
    }
}

void MixInspector::restoreRejected(int owning, const QString &clipId, std::int64_t segmentIndex)
{
    WebSocketService *link = m_screens.link;
    if (!link)
        return;
    QPointer<MixInspector> self(this);
    const Reply onReply = [self](const json::object &reply) {
        self->handleVerbReply(reply, QStringLiteral("Couldn't restore that vocal. Try again."), std::nullopt);
    };
    const Failed onFailure = [self](std::exception_ptr failure) {
        self->say(inspectorFailureText(failure, QStringLiteral("restore that vocal"), self->connected()));
    };
    verb(QStringLiteral("Restore"),
         [=] { return ask(self, link->sendRestoreVocalSegment(owning, clipId, segmentIndex), onReply, onFailure); });
}

void MixInspector::addSecondaryBody(QVBoxLayout *to)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    const MixSegmentPtr segment = mix ? segmentFor(*mix, m_selection.compseg) : nullptr;
    const SecondaryMainView *option = nullptr;
    if (segment) {
        for (const SecondaryMainView &candidate : segment->secondaryMains) {
            if (candidate.originalIndex == m_selection.original)
                option = &candidate;
        }
    }
    if (!option) {
        to->addWidget(text(QStringLiteral("That song is no longer an option."), kWhite, parent));
        return;
    }
    to->addWidget(fact(QStringLiteral("Would switch at"),
                       ProductCopy::compsegCardPart(QString::number(segment->compsegIndex)), parent));
    to->addWidget(
        fact(QStringLiteral("Transition rating"),
             option->baseRating ? fixedDecimals(*option->baseRating, 2) : QStringLiteral("Not a transition option"),
             parent));
    to->addWidget(
        details({{QStringLiteral("Option index"), QString::number(option->originalIndex)},
                 {QStringLiteral("Transition"), option->isTransition ? QStringLiteral("Yes") : QStringLiteral("No")}},
                nullptr, parent));
    if (canEdit()) {
        to->addSpacing(10);
        const int index = segment->compsegIndex;
        const int original = option->originalIndex;
        to->addWidget(button(
            QStringLiteral("Use this song"), QStringLiteral("inspector_switch_main"), true,
            [this, index, original] { switchToSecondary(index, original); }, parent));
    }
}

namespace {

QCoro::Task<> askSwitch(QPointer<MixInspector> self, MixStore *mix, WebSocketService *link, int index, int original,
                        std::function<void(const AffordanceResult &)> onResult, Failed onFailure)
{
    mix->setSwitchPending(index);
    std::exception_ptr failure;
    AffordanceResult result;
    try {
        result = co_await link->requestSwitchToSecondaryMain(index, original);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        onFailure(failure);
    else
        onResult(result);
}

} // namespace

void MixInspector::switchToSecondary(int index, int original)
{
    MixStore *mix = m_screens.stores.mixStore;
    WebSocketService *link = m_screens.link;
    if (!mix || !link)
        return;
    QPointer<MixInspector> self(this);
    QPointer<MixStore> guardedMix(mix);
    const auto onResult = [self, guardedMix](const AffordanceResult &result) {
        if (result.status == AffordanceStatus::Binding || result.status == AffordanceStatus::Suggestion)
            return; // the pending mark stays until new mix content or its timer
        if (guardedMix)
            guardedMix->clearSwitchPending();
        self->sayRefusal(editRefusal(result.raw, QStringLiteral("Couldn't switch songs. Try again.")));
    };
    const Failed onFailure = [self, guardedMix](std::exception_ptr failure) {
        if (guardedMix)
            guardedMix->clearSwitchPending();
        self->say(inspectorFailureText(failure, QStringLiteral("switch that song"), self->connected()));
    };
    verb(QStringLiteral("Switch"), [=] { return askSwitch(self, mix, link, index, original, onResult, onFailure); });
}

void MixInspector::addRegenerateBlock(QVBoxLayout *to, int index)
{
    QWidget *parent = to->parentWidget();
    const MixStore *mix = m_screens.stores.mixStore;
    const RegenerateStore *store = m_stores.regenerate;
    int current = -1;
    if (const MixSegments segments = mix->segments()) {
        for (const MixSegmentPtr &s : *segments) {
            if (s->startDownbeat <= mix->playback().currentDownbeat)
                current = s->compsegIndex;
        }
    }
    const bool started = current >= index;
    const bool running = store && store->running() && store->compsegIndex() == index;
    const std::optional<QString> inSlot = m_stores.actionSlot ? m_stores.actionSlot->running() : std::nullopt;
    to->addSpacing(8);
    if (running || inSlot == QStringLiteral("Regenerate this section")) {
        to->addWidget(button(QStringLiteral("Regenerating…"), QStringLiteral("inspector_regenerate_busy"), false,
                             nullptr, parent));
    } else {
        WebSocketService *link = m_screens.link;
        QPointer<MixInspector> self(this);
        to->addWidget(button(
            QStringLiteral("Regenerate this section"), QStringLiteral("inspector_regenerate"), !started && link,
            [this, self, link, index] {
                const Reply onReply = [self](const json::object &reply) {
                    if (jsonString(reply, "status") == std::optional<std::string_view>("computing"))
                        return; // the options follow through the store
                    self->sayRefusal(
                        editRefusal(reply, QStringLiteral("Couldn't regenerate that section. Try again.")));
                };
                const Failed onFailure = [self](std::exception_ptr failure) {
                    self->say(
                        inspectorFailureText(failure, QStringLiteral("regenerate that section"), self->connected()));
                };
                verb(QStringLiteral("Regenerate this section"),
                     [=] { return ask(self, link->requestRegenerateCompseg(index), onReply, onFailure); });
            },
            parent));
    }
    if (started)
        to->addWidget(text(QStringLiteral("Only sections that haven't played yet can be regenerated."), kGrey, parent));
    if (store && store->userError()) {
        to->addWidget(text(*store->userError(), QStringLiteral("color: orange; font-size: 12px;"), parent,
                           QStringLiteral("inspector_regenerate_error")));
        if (store->errorMessage())
            to->addWidget(new FailureDetails(*store->errorMessage(), false, QStringLiteral("Details"), {}, parent));
    }
    if (!store || !store->completed() || store->compsegIndex() != index)
        return;
    to->addWidget(text(QStringLiteral("Other vocal versions for this section"), kWhite, parent));
    if (store->seedVariationPerturbed() == false)
        to->addWidget(
            text(QStringLiteral("These versions may sound the same."), QStringLiteral("color: orange;"), parent));
    const std::optional<QString> eventId = store->progressEventId();
    WebSocketService *link = m_screens.link;
    QPointer<MixInspector> self(this);
    for (const CompsegAlternative &option : store->alternatives()) {
        auto *card = new QWidget(parent);
        card->setObjectName(QStringLiteral("inspector_alt_%1").arg(option.rngSeed));
        auto *c = new QVBoxLayout(card);
        c->setContentsMargins(0, 4, 0, 4);
        c->addWidget(text(QStringLiteral("Option %1").arg(option.alternativeIndex + 1), kWhite, card));
        const QString quality = option.qualityScore ? fixedDecimals(*option.qualityScore, 3)
                                                    : QStringLiteral("Unavailable");
        c->addWidget(text(option.meanRating ? ProductCopy::mixInspectorRegenerateQualityMean(
                              quality, fixedDecimals(*option.meanRating, 3))
                                            : ProductCopy::mixInspectorRegenerateQuality(quality),
                          kGrey, card));
        const std::int64_t seed = option.rngSeed;
        c->addWidget(button(
            QStringLiteral("Apply"), QStringLiteral("inspector_alt_apply_%1").arg(seed), eventId.has_value() && link,
            [this, self, link, eventId, seed] {
                const Reply onReply = [self](const json::object &reply) {
                    self->handleVerbReply(reply, QStringLiteral("Couldn't apply that option. Try again."),
                                          std::nullopt);
                };
                const Failed onFailure = [self](std::exception_ptr failure) {
                    self->say(inspectorFailureText(failure, QStringLiteral("apply that option"), self->connected()));
                };
                verb(QStringLiteral("Apply"), [=] {
                    return ask(self, link->requestApplyCompsegAlternative(*eventId, seed), onReply, onFailure);
                });
            },
            card));
        to->addWidget(card);
    }
    to->addWidget(button(
        QStringLiteral("Keep the original"), QStringLiteral("inspector_keep_original"), eventId.has_value() && link,
        [this, self, link, eventId] {
            const Reply onReply = [self](const json::object &reply) {
                self->handleVerbReply(reply, QStringLiteral("Couldn't keep the original. Try again."), std::nullopt);
            };
            const Failed onFailure = [self](std::exception_ptr failure) {
                self->say(inspectorFailureText(failure, QStringLiteral("keep the original"), self->connected()));
            };
            verb(QStringLiteral("Keep the original"),
                 [=] { return ask(self, link->requestKeepOriginalCompseg(*eventId), onReply, onFailure); });
        },
        parent));
}

void MixInspector::addPlanIntents(QVBoxLayout *to)
{
    const MixStore *mix = m_screens.stores.mixStore;
    if (!mix || !mix->planIntentsHonored() || mix->planIntents().empty())
        return;
    QWidget *parent = to->parentWidget();
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(176,176,176,51);"));
    to->addWidget(line);
    to->addWidget(
        text(QStringLiteral("Saved for upcoming sections"), kWhite, parent, QStringLiteral("inspector_plan_intents")));
    for (const PlanIntentView &intent : mix->planIntents()) {
        auto *block = new QWidget(parent);
        block->setObjectName(QStringLiteral("inspector_plan_intent_") + QString::fromStdString(intent.intentId));
        auto *b = new QVBoxLayout(block);
        b->setContentsMargins(0, 2, 0, 2);
        b->addWidget(text(planIntentTypeLabel(intent.type), kWhite, block));
        if (const auto binding = planIntentBindingLine(intent.binding))
            b->addWidget(text(*binding, kGrey, block));
        const auto clipNamer = [mix](std::string_view clipId) {
            return songTitle(*mix, std::string(clipId)).toStdString();
        };
        const auto energyNamer = [](std::string_view energy) { return planEnergyName(energy); };
        for (const std::string &target : intent.targetLines(clipNamer, energyNamer))
            b->addWidget(text(QString::fromStdString(target), kGrey, block));
        to->addWidget(block);
    }
}
