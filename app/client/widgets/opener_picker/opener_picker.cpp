#include "widgets/opener_picker/opener_picker.h"

#include "generated/product_copy.h"
#include "kit/fatal_handler.h"
#include "models/library/query_clip_row.h"
#include "state/library/library_filter_store.h"
#include "state/mix/mix_status_store.h"
#include "state/mix/mix_store.h"
#include "widgets/kit/modal_sheet.h"
#include "widgets/kit/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

const QString kAccent = QStringLiteral("#7C4DFF");

QLabel *titleLabel(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 17px; font-weight: 600;"));
    return label;
}

QLabel *bodyLabel(const QString &text, const QString &key, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 13px;"));
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #3A3A3A;"));
    return line;
}

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; padding: 6px 10px; border: none; }").arg(kAccent));
    return button;
}

/// The sheet's own stores: made for one sheet and gone with it, however it closes.
struct PickerStores
{
    std::unique_ptr<QueryLibraryStore> query;
    std::unique_ptr<LibraryFilterStore> filter = std::make_unique<LibraryFilterStore>();
    std::unique_ptr<MixStore> ownMix;

    ~PickerStores()
    {
        if (query)
            query->dispose();
    }
};

} // namespace

BrowsePickingOptions openerPickingOptions()
{
    BrowsePickingOptions options;
    options.searchHint = QStringLiteral("Search by title or artist");
    options.sortAxes = QuerySortAxis::standardAxes();
    options.emptyText = QStringLiteral("No songs yet. Add music from the Home tab and it will show up here.");
    return options;
}

QCoro::Task<std::optional<OpenerSeed>> showOpenerPickerSheet(QWidget *context, OpenerPickerEnv env, BrowseScope scope)
{
    if (!context || !env.hostScope || !env.clock)
        co_return std::nullopt;
    PickerStores stores;
    stores.query = std::make_unique<QueryLibraryStore>(*env.hostScope, *env.clock, env.sendQuery);
    MixStore *mix = env.mixStore;
    if (!mix) {
        stores.ownMix = std::make_unique<MixStore>(*env.clock);
        mix = stores.ownMix.get();
    }

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 8);
    auto *header = new QHBoxLayout;
    header->addWidget(titleLabel(QStringLiteral("Start the mix with…"), QStringLiteral("opener_picker_title"), content),
                      1);
    QPushButton *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("opener_picker_cancel"), content);
    header->addWidget(cancel);
    column->addLayout(header);

    ModalSheet::Options options;
    options.key = QStringLiteral("opener_picker_sheet");
    options.heightFraction = 0.92;
    options.maxHeightFraction = 0.92;
    ModalSheet *sheet = ModalSheet::open(context, content, options);
    if (!sheet)
        co_return std::nullopt;
    QPointer<ModalSheet> guard(sheet);
    QObject::connect(cancel, &QPushButton::clicked, sheet, [guard] {
        if (guard)
            guard->dismiss();
    });

    BrowsePickRequest request{scope, stores.query.get(), stores.filter.get(), mix, openerPickingOptions(),
                              [guard](const QueryClipRow &row) {
                                  if (guard)
                                      guard->finish(OpenerSeed{row.clipId, row.identityLabel()});
                              }};
    QWidget *surface = nullptr;
    try {
        if (env.browseSurface)
            surface = env.browseSurface(request, content);
    } catch (...) {
        // The sheet goes before its stores.
        delete guard.data();
        throw;
    }
    if (surface) {
        surface->setObjectName(surface->objectName().isEmpty() ? QStringLiteral("opener_picker_browse")
                                                               : surface->objectName());
        column->addWidget(surface, 1);
    } else {
        column->addWidget(bodyLabel(request.options.emptyText, QStringLiteral("opener_picker_empty"), content));
        column->addStretch(1);
    }

    QCoro::Task<std::optional<OpenerSeed>> answer = ModalSheet::typedAnswerOf<OpenerSeed>(sheet);
    std::optional<OpenerSeed> pick = co_await std::move(answer);
    co_return pick;
}

namespace {

/// Opens the song search for the reselect sheet; a pick closes the reselect sheet with it while
/// that sheet is still open.
QCoro::Task<> searchAllSongs(QPointer<ModalSheet> reselect, OpenerPickerEnv env, BrowseScope scope)
{
    if (!reselect)
        co_return;
    QCoro::Task<std::optional<OpenerSeed>> search = showOpenerPickerSheet(reselect, std::move(env), std::move(scope));
    const std::optional<OpenerSeed> pick = co_await std::move(search);
    if (pick && reselect && !reselect->answered())
        reselect->finish(*pick);
}

} // namespace

QCoro::Task<std::optional<OpenerSeed>> showOpenerReselectSheet(QWidget *context, OpenerPickerEnv env,
                                                               OpenerReselectRequest request,
                                                               SongPanelHeaderFactory header)
{
    if (!context)
        co_return std::nullopt;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 4, 16, 12);
    column->setSpacing(8);

    auto *headerBox = new QWidget(content);
    headerBox->setObjectName(QStringLiteral("opener_reselect_song_header"));
    auto *headerColumn = new QVBoxLayout(headerBox);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    QWidget *songHeader = header ? header(request.header, headerBox) : nullptr;
    if (!songHeader)
        songHeader = titleLabel(request.currentLabel, QStringLiteral("opener_reselect_song_label"), headerBox);
    headerColumn->addWidget(songHeader);
    column->addWidget(headerBox);
    column->addWidget(divider(content));
    column->addWidget(
        titleLabel(QStringLiteral("Pick a different opening song"), QStringLiteral("opener_reselect_title"), content));
    column->addWidget(bodyLabel(ProductCopy::openerPickerReselectConsequence(request.currentLabel),
                                QStringLiteral("opener_reselect_consequence"), content));

    struct Offer
    {
        OpenerOption *option;
        OpenerSeed seed;
    };
    std::vector<Offer> offers;
    for (const SecondaryMainView &alternative : request.offers) {
        const QString label = request.labelFor ? request.labelFor(alternative)
                                               : QString::fromStdString(alternative.toClipId);
        auto *option = new OpenerOption(
            QStringLiteral("opener_reselect_alt_") + QString::number(alternative.originalIndex), QStringLiteral("⇄"),
            label, QStringLiteral("Suggested for this mix"), content);
        column->addWidget(option);
        offers.push_back({option, OpenerSeed{QString::fromStdString(alternative.toClipId), label}});
    }
    if (request.offers.empty()) {
        column->addWidget(
            bodyLabel(QStringLiteral("No other song is ready to open this mix yet. Search your songs instead."),
                      QStringLiteral("opener_reselect_no_alternatives"), content));
    }
    auto *searchAll = new OpenerOption(QStringLiteral("opener_reselect_search_all"), QStringLiteral("⌕"),
                                       QStringLiteral("Search all songs…"),
                                       QStringLiteral("Choose another song from this mix's source"), content);
    column->addWidget(searchAll);
    QPushButton *cancel = textButton(QStringLiteral("Cancel"), QStringLiteral("opener_reselect_cancel"), content);
    column->addWidget(cancel, 0, Qt::AlignRight);

    ModalSheet::Options options;
    options.key = QStringLiteral("opener_reselect_sheet");
    ModalSheet *sheet = ModalSheet::open(context, content, options);
    if (!sheet)
        co_return std::nullopt;
    QPointer<ModalSheet> guard(sheet);
    for (const Offer &offer : offers) {
        QObject::connect(offer.option, &QPushButton::clicked, sheet, [guard, seed = offer.seed] {
            if (guard)
                guard->finish(seed);
        });
    }
    const BrowseScope scope = request.scopePlaylist ? BrowseScope::ofPlaylist(*request.scopePlaylist)
                                                    : BrowseScope::wholeLibrary();
    QObject::connect(searchAll, &QPushButton::clicked, sheet, [guard, env, scope] {
        fireAndForget(searchAllSongs(guard, env, scope), QStringLiteral("opener search"));
    });
    QObject::connect(cancel, &QPushButton::clicked, sheet, [guard] {
        if (guard)
            guard->dismiss();
    });

    QCoro::Task<std::optional<OpenerSeed>> answer = ModalSheet::typedAnswerOf<OpenerSeed>(sheet);
    std::optional<OpenerSeed> pick = co_await std::move(answer);
    co_return pick;
}

// ---------------------------------------------------------------- option card

OpenerOption::OpenerOption(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
                           QWidget *parent)
    : QPushButton(parent)
    , m_title(title)
{
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(60);
    setStyleSheet(QStringLiteral("OpenerOption { background: #2A2A2A; border: 1px solid #3A3A3A; border-radius: 10px; "
                                 "text-align: left; } OpenerOption:hover { border-color: %1; }")
                      .arg(kAccent));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    QLabel *glyph = makePlainLabel(icon, this);
    glyph->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(kAccent));
    row->addWidget(glyph);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_titleLabel = makePlainLabel(title, this);
    m_titleLabel->setObjectName(key + QStringLiteral("_title"));
    m_titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 14px; font-weight: 600;"));
    m_titleLabel->setMinimumWidth(40);
    texts->addWidget(m_titleLabel);
    QLabel *sub = makePlainLabel(subtitle, this);
    sub->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    texts->addWidget(sub);
    row->addLayout(texts, 1);
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OpenerOption::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    // One line, cut with an ellipsis.
    const int room = std::max(0, m_titleLabel->width());
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, room));
}

// ---------------------------------------------------------------- start with a chosen opener

StartWithMixControls::StartWithMixControls(OpenerPickerEnv env, MixLaunchHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(env))
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("start_with_mix_controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_chip = new QPushButton(this);
    m_chip->setObjectName(QStringLiteral("start_with_chip"));
    m_chip->setFlat(true);
    m_chip->setMaximumWidth(220);
    m_chip->setCursor(Qt::PointingHandCursor);
    connect(m_chip, &QPushButton::clicked, this, [this] { fireAndForget(pick(), QStringLiteral("opener pick")); });
    m_clear = new QPushButton(QStringLiteral("✕"), this);
    m_clear->setObjectName(QStringLiteral("start_with_clear"));
    m_clear->setFlat(true);
    m_clear->setFixedSize(24, 24);
    m_clear->setToolTip(QStringLiteral("Back to Auto, so the mix picks the first song"));
    connect(m_clear, &QPushButton::clicked, this, &StartWithMixControls::clearOpener);
    row->addWidget(m_chip);
    row->addWidget(m_clear);
    row->addStretch(1);
    rebuild();
}

QCoro::Task<> StartWithMixControls::pick()
{
    QPointer<StartWithMixControls> self(this);
    QCoro::Task<std::optional<OpenerSeed>> sheet = showOpenerPickerSheet(this, m_env, BrowseScope::wholeLibrary());
    const std::optional<OpenerSeed> seed = co_await std::move(sheet);
    // A cancelled pick keeps the earlier opener.
    if (!self || !seed)
        co_return;
    m_opener = seed;
    rebuild();
}

void StartWithMixControls::clearOpener()
{
    m_opener.reset();
    rebuild();
}

void StartWithMixControls::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (m_hooks.makeMixButton) {
        MixButtonSpec spec;
        spec.label = QStringLiteral("your music");
        spec.caption = QStringLiteral("Mix my music");
        spec.tooltip = QStringLiteral("Mix all your songs that can play");
        spec.prominent = true;
        spec.seed = m_opener;
        spec.key = QStringLiteral("library_mix_my_music");
        // The launcher's button takes its seed when made, so a new opener makes a new button.
        delete m_mixButton.data();
        m_mixButton = m_hooks.makeMixButton(spec, this);
        if (m_mixButton) {
            m_mixButton->setObjectName(spec.key);
            row->insertWidget(0, m_mixButton);
        }
    }
    const QString text = m_opener ? ProductCopy::openerPickerStartsWith(m_opener->label)
                                   : QStringLiteral("Opening song: Auto");
    m_chip->setToolTip(text);
    m_chip->setText(QStringLiteral("⏮ ") + m_chip->fontMetrics().elidedText(text, Qt::ElideRight, 190));
    m_chip->setProperty("fullText", text);
    m_chip->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; }")
                              .arg(m_opener ? kAccent : QStringLiteral("#9E9E9E")));
    m_clear->setVisible(m_opener.has_value());
}

// ---------------------------------------------------------------- start here

StartMixFromSongButton::StartMixFromSongButton(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("start_mix_from_song_box"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("▶ Start here"), this);
    m_button->setObjectName(QStringLiteral("start_mix_from_song"));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 16px; "
                                           "padding: 6px 14px; } QPushButton:disabled { color: #666; border-color: "
                                           "#444; }")
                                .arg(kAccent));
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, [this] { fireAndForget(press(), QStringLiteral("start here")); });
    if (m_inputs.mixStore)
        connect(m_inputs.mixStore, &MixStore::changed, this, &StartMixFromSongButton::refresh);
    refresh();
}

void StartMixFromSongButton::refresh()
{
    // A guest never rebuilds the host's mix.
    const bool guest = m_inputs.mixStore && m_inputs.mixStore->connection().connectionClass != ConnectionClass::Host;
    m_button->setVisible(!guest);
    const bool notReady = m_inputs.mixReady == false;
    m_button->setEnabled(!notReady && !m_busy);
    m_button->setToolTip(notReady ? QStringLiteral("Still getting ready. This song can't open a mix yet.")
                                  : QStringLiteral("Rebuild the mix from scratch, starting with this song"));
}

void StartMixFromSongButton::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

QCoro::Task<> StartMixFromSongButton::press()
{
    if (m_busy)
        co_return;
    setBusy(true);
    QPointer<StartMixFromSongButton> self(this);
    try {
        MixStatusStore *status = m_inputs.mixStatus;
        const bool hasTimeline = !status || status->status().compsegCount >= 1;
        const MixLaunchHooks hooks = m_inputs.hooks;
        std::optional<bool> confirmed;
        if (hooks.showRebuildFromSongSheet) {
            QCoro::Task<std::optional<bool>> sheet = hooks.showRebuildFromSongSheet(this, hasTimeline, m_inputs.label, false);
            confirmed = co_await std::move(sheet);
        }
        if (!self)
            co_return;
        if (confirmed != true) {
            setBusy(false);
            co_return;
        }
        const OpenerSeed seed{m_inputs.clipId, m_inputs.label};
        // Without a status store both pools are unknown, which leaves the engine's pools alone.
        const std::optional<QStringList> mainNames = status ? status->status().mainPlaylistNames : std::nullopt;
        const std::optional<QStringList> vocalsNames = status ? status->status().vocalsPlaylistNames : std::nullopt;
        const auto restate = [&hooks](const std::optional<QStringList> &names, const QString &lane) {
            return hooks.poolRestatementFor ? hooks.poolRestatementFor(names, lane) : names.value_or(QStringList());
        };
        const QStringList mainPool = restate(mainNames, QStringLiteral("main"));
        const QStringList vocalsPool = restate(vocalsNames, QStringLiteral("vocals"));
        if (hooks.sendRebuildMixWithSeed) {
            QCoro::Task<bool> sent = hooks.sendRebuildMixWithSeed(this, mainPool, seed, vocalsPool);
            co_await std::move(sent);
        }
    } catch (...) {
        if (self)
            self->setBusy(false);
        throw;
    }
    if (self)
        setBusy(false);
}
