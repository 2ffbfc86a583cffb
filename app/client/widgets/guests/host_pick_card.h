#pragma once

#include "services/guest/host_discovery.h"

#include <QFrame>

#include <functional>

class QHBoxLayout;

/// A found host as a card: its icon, its event name (else its host name) over a second line, and
/// whatever the caller puts at the end of the row. A click anywhere on it picks the host.
class HostPickCard : public QFrame
{
public:
    HostPickCard(const DiscoveredHost &host, const QString &secondLine, std::function<void()> pick,
                 QWidget *parent = nullptr);
    [[nodiscard]] QHBoxLayout *row() const { return m_row; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_pick;
    QHBoxLayout *m_row;
};
