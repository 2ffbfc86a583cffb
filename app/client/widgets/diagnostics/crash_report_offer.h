#pragma once

#include "models/crash_report.h"
#include "services/diagnostics/diagnostics_send.h"
#include "widgets/failures/failure_details.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>

#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class HostScope;
class MixStore;
class OverlayLayer;
class QLabel;
class QPushButton;

/// What the crash-report offer asks the engine and where it reports.
struct CrashReportOfferContext
{
    MixStore *mixStore = nullptr;
    HostScope *hostScope = nullptr;
    /// Found from the offer's ancestors when null (the app shell's layer).
    OverlayLayer *overlay = nullptr;
    std::function<QCoro::Task<std::vector<CrashReport>>()> listCrashReports;
    std::function<QCoro::Task<boost::json::object>(QStringList paths)> discardCrashReports;
    DiagnosticsTools tools;
    SystemCopy copy;
};

/// The app shell's overlay member: a CrashReportOffer made anew for every host (a HostScopedSubtree)
/// along the top edge of `host`, as wide as it and as tall as the banner it shows.
[[nodiscard]] QWidget *shellCrashReportOffer(HostScope &scope, CrashReportOfferContext context, QWidget *host);

/// Offers the engine's crash reports of earlier sessions once per host epoch, in a banner at the top
/// of the shell: send them one at a time for a reference code, or have the engine discard them. Made
/// anew for every host (inside a HostScopedSubtree).
class CrashReportOffer : public QFrame
{
    Q_OBJECT
public:
    explicit CrashReportOffer(CrashReportOfferContext context, QWidget *parent = nullptr);
    ~CrashReportOffer() override;

    /// The host epoch in which the list was last asked for; tests reset it.
    static std::optional<std::int64_t> &askedEpoch();

private:
    void checkStore();
    QCoro::Task<> ask();
    QCoro::Task<> onSend();
    void showOffer(const QString &note = {});
    void showFailed(const DiagnosticSendResult &result);
    void onDismiss();
    void onDismissFailed();
    void onLater();
    void hideBanner();
    void discardQuietly(QStringList paths);
    void setBanner(const QString &key, const QString &text, bool error, const QString &first, const QString &second);
    void place();
    [[nodiscard]] OverlayLayer *overlay() const;

    CrashReportOfferContext m_context;
    std::vector<CrashReport> m_reports;
    std::int64_t m_epoch = 0;
    bool m_asking = false;
    bool m_sending = false;
    QLabel *m_text;
    QPushButton *m_first;
    QPushButton *m_second;
    std::function<void()> m_onFirst;
    std::function<void()> m_onSecond;
};
