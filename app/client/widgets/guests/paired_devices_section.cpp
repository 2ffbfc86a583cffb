/*
 * Shows the devices that may rejoin this computer, and lets the host forget them all at once. The
 * section is visible only while the mix connection is of the Host class. Reads go through
 * RefetchOnReconnect or the Retry button to the store, whose changed signal makes refresh()
 * rebuild the rows and set which parts show; the mix store triggers the same refresh only when the
 * host state flips. Store pointers are weak, because a coroutine can resume after the section or
 * the store is gone.
 */
#include "widgets/guests/paired_devices_section.h"

#include "kit/clock.h"
#include "kit/fatal_handler.h"
#include "main/app_stores.h"
#include "state/guest/guest_screens.h"
#include "state/guest/paired_devices_store.h"
#include "state/mix/mix_store.h"
#include "widgets/account/page_parts.h"
#include "widgets/failures/failure_details.h"
#include "widgets/guests/confirm_dialog.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/kit/plain_text.h"
#include "widgets/refetch_on_reconnect.h"
#include "widgets/style/palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {


// Builds one row with no state of its own, as refresh() throws the old rows away and builds new
// ones. The pairing id in the object name tells rows apart even when two devices share a name.
QWidget *deviceRow(const PairedDevice &device, WallTime now, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("paired-device-") + device.pairingId);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    QLabel *name = makePlainLabel(pairedDeviceName(device), row);
    name->setFont(scaledFont(name->font(), 1.0, true));
    column->addWidget(name);
    QLabel *times = makePlainLabel(pairedDeviceTimes(device, now), row);
    setTextColour(times, Palette::muted);
    column->addWidget(times);
    if (device.stale) {
        QLabel *stale = wrappedLabel(QStringLiteral("Paired under a different account. It can rejoin once this "
                                                    "computer is signed in to that account again."),
                                     row, "paired-device-stale");
        setTextColour(stale, kWarningAmber);
        column->addWidget(stale);
    }
    return row;
}

} // namespace

// Keeps only a pointer to the clock, so the clock must outlive the section that uses this context.
PairedDevicesSectionContext pairedDevicesSectionContext(const AppStores &stores, Clock &clock)
{
    return PairedDevicesSectionContext{stores.pairedDevices, stores.mixStore, stores.guestPhase, &clock};
}

PairedDevicesSection::PairedDevicesSection(PairedDevicesSectionContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_store(context.store)
    , m_mix(context.mixStore)
{
    setObjectName(QStringLiteral("paired-devices-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Paired devices"), this);
    title->setFont(scaledFont(title->font(), 1.15, true));
    column->addWidget(title);
    QLabel *lead = wrappedLabel(
        QStringLiteral("Phones and tablets that have joined before can rejoin this computer without internet."), this);
    setTextColour(lead, Palette::muted);
    column->addWidget(lead);

    m_loading = wrappedLabel(QStringLiteral("Loading…"), this, "paired-devices-loading");
    column->addWidget(m_loading);
    m_rows = new QWidget(this);
    m_rowColumn = new QVBoxLayout(m_rows);
    m_rowColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_rows);
    m_empty = wrappedLabel(QStringLiteral("No devices are paired with this computer."), this, "paired-devices-empty");
    column->addWidget(m_empty);

    m_errorRows = new QWidget(this);
    {
        auto *rows = new QVBoxLayout(m_errorRows);
        rows->setContentsMargins(0, 0, 0, 0);
        m_error = wrappedLabel(QString(), m_errorRows, "paired-devices-error");
        setTextColour(m_error, Palette::failureText);
        rows->addWidget(m_error);
        m_errorDetail = new FailureDetails(QString(), false, QStringLiteral("Details"), {}, m_errorRows);
        m_errorDetail->setObjectName(QStringLiteral("paired-devices-error-details"));
        rows->addWidget(m_errorDetail);
        m_retry = keyedButton(QStringLiteral("Retry"), "paired-devices-retry", m_errorRows);
        connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_store)
                fireAndForget(m_store->refresh(), QStringLiteral("paired devices retry"));
        });
        rows->addWidget(m_retry, 0, Qt::AlignLeft);
    }
    column->addWidget(m_errorRows);
    m_forgetAll = keyedButton(QStringLiteral("Forget all"), "paired-devices-forget-all", this);
    m_forgetAll->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #B00020; border-radius: 4px; "
                                              "padding: 6px 14px; color: #FF5370; }"));
    connect(m_forgetAll, &QPushButton::clicked, this,
            [this] { fireAndForget(forgetAll(), QStringLiteral("paired devices forget all")); });
    column->addWidget(m_forgetAll, 0, Qt::AlignLeft);

    // The first callback does the read; the second tells whether a reconnect needs one.
    m_refetch = new RefetchOnReconnect(
        this, [this] { return maybeFetch(); }, [this] { return needsReadOnReconnect(); }, this);
    m_refetch->bind(m_mix, context.guestPhase);
    if (m_store)
        connect(m_store, &PairedDevicesStore::changed, this, &PairedDevicesSection::refresh);
    if (m_mix)
        connect(m_mix, &MixStore::changed, this, &PairedDevicesSection::onMixChanged);
    // Set before any mix change is handled, so onMixChanged() compares against the state that
    // refresh() is about to show.
    m_shownHost = isHost();
    refresh();
    // The first read waits until after a frame, so the section can appear with its loading line
    // first.
    afterFrame(this, [this] { fireAndForget(m_refetch->runRowRead(), QStringLiteral("paired devices read")); });
}

PairedDevicesSection::~PairedDevicesSection() = default;

// A missing store or mix counts as not host. refresh() relies on this: past its host test it
// dereferences m_store without another check.
bool PairedDevicesSection::isHost() const
{
    return m_store && m_mix && m_mix->connection().connectionClass == ConnectionClass::Host;
}

// True when a read would help: nothing is loaded yet, or the store holds an error. A busy store
// gives false, so a running request isn't doubled; a loaded list without an error is left alone.
bool PairedDevicesSection::needsReadOnReconnect() const
{
    return m_store && !m_store->busy() && (!m_store->loaded() || m_store->error().has_value());
}

void PairedDevicesSection::onMixChanged()
{
    // Heartbeats change the mix store every second; only the connection class matters here.
    const bool host = isHost();
    if (host == m_shownHost)
        return;
    m_shownHost = host;
    refresh();
}

// The first call as host reads; later calls read only if needsReadOnReconnect() agrees. A call as
// guest leaves m_hasRead false, so the first read is still due when the device becomes host.
QCoro::Task<> PairedDevicesSection::maybeFetch()
{
    if (m_hasRead && !needsReadOnReconnect())
        co_return;
    if (!isHost())
        co_return;
    // Set before the wait, so a second call during the read has to pass needsReadOnReconnect()
    // instead of counting as the first.
    m_hasRead = true;
    QPointer<PairedDevicesStore> store = m_store;
    auto read = store->refresh();
    co_await std::move(read);
}

void PairedDevicesSection::refresh()
{
    const bool host = isHost();
    // A guest connection: no space taken. Without a parent, showing would open a window of its own.
    if (!host || parentWidget())
        setVisible(host);
    if (!host)
        return;
    const PairedDevicesStore &store = *m_store;
    const bool loaded = store.loaded();
    const bool failed = store.error().has_value();
    const std::vector<PairedDevice> devices = store.devices();

    // takeAt() gives up the layout item, which must be deleted here; the row widget belongs to
    // m_rows and is deleted later by the event loop. Hiding it at once keeps old rows from showing
    // beside the new ones.
    while (QLayoutItem *item = m_rowColumn->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    // One "now" for every row of this refresh.
    const WallTime now = m_context.clock ? m_context.clock->now() : Clock::system().now();
    if (loaded)
        for (const PairedDevice &device : devices)
            m_rowColumn->addWidget(deviceRow(device, now, m_rows));

    // Loaded and failed are independent. Loaded with two devices plus an error shows the rows, the
    // error and Forget all; not loaded with an error shows only the error part under the heading;
    // loaded with no devices and no error shows only the empty line there.
    m_loading->setVisible(!loaded && !failed);
    m_rows->setVisible(loaded && !devices.empty());
    m_empty->setVisible(loaded && devices.empty());
    m_errorRows->setVisible(failed);
    m_error->setText(pairedDevicesErrorText(store.forgetFailed(), store.error()));
    m_errorDetail->setDetails(store.errorDetail());
    m_retry->setEnabled(!store.busy());
    m_forgetAll->setVisible(loaded && !devices.empty());
    m_forgetAll->setEnabled(!store.busy());
}

// Asks, forgets, then reports in a message bar. Either wait may end after the section or the store
// is gone, so what is needed later sits in local weak pointers that are tested again before use.
QCoro::Task<> PairedDevicesSection::forgetAll()
{
    QPointer<PairedDevicesStore> store = m_store;
    if (!store)
        co_return;
    // The message bar host is found before the question, while the section surely has its place.
    QPointer<OverlayLayer> layer = nearestOverlayLayer(this);
    QPointer<PairedDevicesSection> self(this);
    // Counted before the question and used only for its text; the closing message asks the store's
    // revoked() instead.
    const int count = static_cast<int>(store->devices().size());
    ConfirmDialogSpec spec{QStringLiteral("paired-devices-forget-dialog"),
                           QStringLiteral("Forget paired devices?"),
                           pairedDevicesForgetBody(count),
                           QStringLiteral("Keep them"),
                           QStringLiteral("paired-devices-forget-cancel"),
                           QStringLiteral("Forget all"),
                           QStringLiteral("paired-devices-forget-confirm"),
                           true};
    auto ask = askToConfirm(this, std::move(spec));
    const bool yes = co_await std::move(ask);
    // A section destroyed during the question cancels the request, even after a yes.
    if (!yes || !self || !store)
        co_return;
    auto forget = store->forgetAll();
    const bool ok = co_await std::move(forget);
    // The forget call has finished by now, so returning here drops only the message, not the work.
    if (!self || !layer || !store)
        co_return;
    MessageBarSpec bar;
    if (ok) {
        bar.text = pairedDevicesForgetDoneText(store->revoked());
        bar.key = QStringLiteral("paired-devices-forget-done");
    } else {
        bar.text = pairedDevicesErrorText(store->forgetFailed(), store->error());
        bar.key = QStringLiteral("paired-devices-forget-error");
    }
    layer->showMessageBar(std::move(bar));
}
