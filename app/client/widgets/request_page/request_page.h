#pragma once

#include "state/requests/request_page_model.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class ClipListPanel;
class Clock;
class MixStore;
class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;
class RequestStore;
class Timer;
class WebSocketService;

/// What the request page reads and calls; a null store or link turns its part off.
struct RequestPageContext
{
    RequestStore *requests = nullptr;
    MixStore *mixStore = nullptr;
    /// The link's ACS window report (`acsWindowReportChanged`).
    WebSocketService *link = nullptr;
    Clock *clock = nullptr;
    /// The tutorial's anchor around `child` for a moment id; empty: the child as it is.
    std::function<QWidget *(const QString &momentId, bool active, QWidget *child)> tutorialAnchor;
};

/// Lays its panels out in rows: 4 columns from 592 wide, 2 from 296, else 1; rows share the height
/// and panels the width of their row.
class RequestPanelGrid : public QWidget
{
    Q_OBJECT
public:
    explicit RequestPanelGrid(std::vector<QWidget *> panels, QWidget *parent = nullptr);
    [[nodiscard]] static int columnsPerRowFor(double availableWidth) { return requestPanelColumnsFor(availableWidth); }
    [[nodiscard]] int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    std::vector<QWidget *> m_panels;
    int m_columns = 4;
};

/// The notice that the mix ran through its main songs, or picks from the whole selection; hidden
/// when the report says neither.
class AcsExhaustedNotice : public QWidget
{
    Q_OBJECT
public:
    AcsExhaustedNotice(WebSocketService *link, MixStore *mixStore, QWidget *parent = nullptr);

private:
    void refresh();
    QPointer<WebSocketService> m_link;
    QPointer<MixStore> m_mixStore;
    QLabel *m_headline;
    QLabel *m_detail;
};

/// The Requests tab: the four request panels of both lanes with a search over them. It holds only
/// the search text; everything else is read from the stores on every change.
class RequestPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce{150};

    explicit RequestPage(RequestPageContext context, QWidget *parent = nullptr);
    ~RequestPage() override;

    /// The query the panels are filtered by (trimmed, after the debounce).
    [[nodiscard]] const QString &query() const { return m_query; }
    [[nodiscard]] bool attached() const { return m_attached; }
    [[nodiscard]] ClipListPanel *panel(RequestPanelId id) const { return m_panels[static_cast<int>(id)]; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    static constexpr RequestPanelLists::Changed kAllPanels{true, true, true, true};
    void refreshPanels(RequestPanelLists::Changed changed);
    void refreshBannerTone();
    void onSearchEdited();
    void clearQuery();
    void setAttached(bool attached);
    [[nodiscard]] bool isGuest() const;
    [[nodiscard]] QWidget *buildLoadingSurface();
    [[nodiscard]] QWidget *buildBody();
    [[nodiscard]] QWidget *centred(QWidget *content, const QString &key);

    RequestPageContext m_context;
    QString m_query;
    bool m_attached = false;
    std::unique_ptr<Timer> m_debounce;
    RequestPanelLists m_lists;
    /// The lists the panels show while searching.
    std::array<std::vector<ClipItem>, kRequestPanelCount> m_filtered;
    bool m_builtForGuest = false;
    std::optional<bool> m_bannerTone;

    QStackedLayout *m_stack;
    QWidget *m_loading;
    QWidget *m_error;
    QLabel *m_errorText;
    QWidget *m_loadButton;
    QWidget *m_body;
    QWidget *m_banner;
    QLabel *m_bannerText;
    QLabel *m_bannerIcon;
    QLineEdit *m_search;
    QToolButton *m_clear;
    QLabel *m_noMatches;
    std::array<ClipListPanel *, kRequestPanelCount> m_panels{};
};
