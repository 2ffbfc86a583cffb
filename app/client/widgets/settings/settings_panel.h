#pragma once

#include "services/host/local_lan_address.h"
#include "widgets/settings/settings_context.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class MixStore;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class SettingsPanel;

/// The settings overlay: a scrim over the window and, at its end edge, the sheet with the title, the
/// close button and the scrolling `SettingsPanel`. The close button and the scrim take no focus on
/// a click, and the panel stops listening to its field before the close action runs, so closing
/// never commits an edit.
class ShellSettingsPanel : public QWidget
{
    Q_OBJECT
public:
    ShellSettingsPanel(SettingsContext context, std::function<void()> close,
                       std::function<void(const QString &address)> save, QWidget *parent = nullptr);
    [[nodiscard]] SettingsPanel *panel() const { return m_panel; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void closePanel();

    std::function<void()> m_close;
    QWidget *m_sheet;
    SettingsPanel *m_panel;
    QWidget *m_closeButton;
};

/// The addresses under which guests reach this computer, detected once when the section is made.
class ThisPcAddressSection : public QWidget
{
    Q_OBJECT
public:
    ThisPcAddressSection(int port, std::function<QList<HostLanAddress>()> detect, SystemCopy copy,
                         QWidget *parent = nullptr);
    void setPort(int port);
    [[nodiscard]] int port() const { return m_port; }

private:
    void refresh();
    QCoro::Task<> copyAddress();

    int m_port;
    std::function<QList<HostLanAddress>()> m_detect;
    SystemCopy m_copy;
    std::optional<QList<HostLanAddress>> m_addresses;
    QVBoxLayout *m_column;
};

/// The row for on-device analysis; it has nothing to show yet.
class OnDeviceAnalysisRow : public QWidget
{
    Q_OBJECT
public:
    explicit OnDeviceAnalysisRow(QWidget *parent = nullptr);
};

/// The panel's content: the engine address and every section, the full list for a host (or a client
/// not connected yet) and six rows for a guest.
class SettingsPanel : public QWidget
{
    Q_OBJECT
public:
    SettingsPanel(SettingsContext context, std::function<void(const QString &address)> save,
                  QWidget *parent = nullptr);
    ~SettingsPanel() override;

    [[nodiscard]] bool guestList() const { return m_guest; }
    [[nodiscard]] const QString &addressInForce() const { return m_addressInForce; }
    /// Stops committing on focus loss: the panel is about to go, and an uncommitted edit goes with it.
    void detachFocusListener();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildList();
    QWidget *buildAddressBlock();
    [[nodiscard]] QWidget *hostScoped(const QString &key, SettingsContext::SectionFactory factory);
    [[nodiscard]] bool isGuest() const;
    void onMixStoreChanged();
    void onSessionChanged();
    void showAddressInForce();
    void setError(std::optional<QString> error);
    void putIntoField(const QString &text);
    void refreshAddressBlock();
    QCoro::Task<> loadSaved();
    QCoro::Task<> commitServerAddress();
    void onFocusLost();
    void useThisComputer();

    SettingsContext m_context;
    std::function<void(const QString &)> m_save;
    QPointer<MixStore> m_mixStore;
    bool m_guest = false;
    bool m_listening = true;
    bool m_disposed = false;

    std::optional<QString> m_error;
    QString m_addressInForce;
    std::optional<QString> m_commitInFlight;
    std::optional<QString> m_savedAddress;
    QString m_sessionAddress;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_list = nullptr;
    QPointer<QWidget> m_addressBlock;
    QPointer<QLineEdit> m_field;
    QPointer<QLabel> m_errorLabel;
    QPointer<ThisPcAddressSection> m_thisPc;
};
