#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QLabel;

/// The three lines that tell a guest how to join, under or beside a join code. The network name is
/// the host's own text and shows as plain text.
class JoinInstructions : public QWidget
{
    Q_OBJECT
public:
    JoinInstructions(const QString &networkName, const QFont &font, const QColor &color, bool alignStart,
                     QWidget *parent = nullptr);
    /// The third line follows the name (trimmed; blank: "Be on the same Wi-Fi as the host.").
    void setNetworkName(const QString &networkName);

private:
    QLabel *m_wifi;
};

/// The printable guest card: black on white, the Wi-Fi code when there is one, the join code and the
/// instructions. It closes the way the system back does.
class GuestCardPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kQrSide = 200;

    GuestCardPage(const QString &joinPayload, const std::optional<QString> &wifiPayload, const QString &networkName,
                  QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeTiles();

    QWidget *m_tiles;
    QBoxLayout *m_tileRow;
};
