#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class BusySpinner;
class OverlayLayer;
class QLabel;
class QPushButton;

/// The address of the song model's page that the credits name (a build setting).
[[nodiscard]] QString creditsModelPageUrl();

/// The licence page: every entry of the licence registry with the components it covers.
class LicensePage : public QWidget
{
    Q_OBJECT
public:
    explicit LicensePage(QWidget *parent = nullptr);
};

/// "Open-source licenses": audits and registers the notices, then opens the licence page through
/// `openPage` (the nearest navigator when empty).
class OssLicensesTile : public QWidget
{
    Q_OBJECT
public:
    explicit OssLicensesTile(const QString &key, QWidget *parent = nullptr);
    /// Where the licence page goes; the tests hand their own.
    void setOpenPage(std::function<void(QWidget *page)> openPage) { m_openPage = std::move(openPage); }

private:
    void tap();
    void refresh();

    bool m_loading = false;
    bool m_failed = false;
    QPushButton *m_entry;
    BusySpinner *m_progress;
    QLabel *m_failure;
    std::function<void(QWidget *)> m_openPage;
};

/// The credits page: notes on AI-made songs, the open-source licences and the web site's credits.
class CreditsPage : public QWidget
{
    Q_OBJECT
public:
    explicit CreditsPage(OverlayLayer *overlay = nullptr, QWidget *parent = nullptr);

private:
    QPointer<OverlayLayer> m_overlay;
};

/// Pushes the credits page onto the navigator that holds `context`.
void openCreditsPage(QWidget *context, OverlayLayer *overlay = nullptr);

/// The settings' "About" block: "Credits & licenses" and the licences tile, collapsed at first.
class OssLicensesSection : public QWidget
{
    Q_OBJECT
public:
    explicit OssLicensesSection(OverlayLayer *overlay = nullptr, QWidget *parent = nullptr);
};
