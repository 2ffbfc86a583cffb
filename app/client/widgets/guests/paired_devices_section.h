#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

struct AppStores;
class Clock;
class FailureDetails;
class GuestSessionPhaseSource;
class MixStore;
class PairedDevicesStore;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RefetchOnReconnect;

/// What the paired-devices section reads. Without the store or the mix store (the connection
/// class) it shows nothing; the guest phase may be null.
struct PairedDevicesSectionContext
{
    PairedDevicesStore *store = nullptr;
    MixStore *mixStore = nullptr;
    GuestSessionPhaseSource *guestPhase = nullptr;
    /// "now" for the rows' times, read once per refresh.
    Clock *clock = nullptr;
};

[[nodiscard]] PairedDevicesSectionContext pairedDevicesSectionContext(const AppStores &stores, Clock &clock);

/// On the host: the phones and tablets paired with this computer, and forgetting them all. Reads the
/// list after its first frame and again on a reconnect while it has none or the read failed.
class PairedDevicesSection : public QWidget
{
    Q_OBJECT
public:
    explicit PairedDevicesSection(PairedDevicesSectionContext context, QWidget *parent = nullptr);
    ~PairedDevicesSection() override;

    /// A store is there, not busy, and it has no list yet or its last operation failed.
    [[nodiscard]] bool needsReadOnReconnect() const;

private:
    [[nodiscard]] bool isHost() const;
    void refresh();
    void onMixChanged();
    QCoro::Task<> maybeFetch();
    QCoro::Task<> forgetAll();

    PairedDevicesSectionContext m_context;
    QPointer<PairedDevicesStore> m_store;
    QPointer<MixStore> m_mix;
    RefetchOnReconnect *m_refetch = nullptr;
    bool m_hasRead = false;
    bool m_shownHost = false;

    QLabel *m_loading = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowColumn = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_errorRows = nullptr;
    QLabel *m_error = nullptr;
    FailureDetails *m_errorDetail = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_forgetAll = nullptr;
};
