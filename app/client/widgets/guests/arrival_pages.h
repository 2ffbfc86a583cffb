#pragma once

#include "models/guest/arrival_role.h"
#include "models/guest/device_approval.h"
#include "widgets/shell/system_back.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QPushButton;
class QVBoxLayout;

/// One answer of the arrival question: icon, title over text, and a chevron; the whole card is tappable.
class ArrivalRoleCard : public QAbstractButton
{
    Q_OBJECT
public:
    ArrivalRoleCard(const QString &icon, const QString &title, const QString &text, bool highlighted,
                    QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted;
};

/// How this device will be used, asked the first time the client opens.
class ArrivalChooserPage : public QWidget
{
    Q_OBJECT
public:
    explicit ArrivalChooserPage(std::function<void(ArrivalRole role)> onChosen, QWidget *parent = nullptr);

private:
    void showMore(bool more);

    std::function<void(ArrivalRole)> m_onChosen;
    QPushButton *m_more = nullptr;
    ArrivalRoleCard *m_remote = nullptr;
};

/// The sign-in gate with a way back to the arrival question, on screen and for the system back.
class ArrivalBackFrame : public OnScreenBackScope
{
    Q_OBJECT
public:
    ArrivalBackFrame(std::function<void()> back, QWidget *signInGate, QWidget *parent = nullptr);
};

/// The sign-in gate under a banner saying why: a computer waits for this device's approval.
class ArrivalSignInFrame : public QWidget
{
    Q_OBJECT
public:
    ArrivalSignInFrame(const DeviceApproval &approval, std::function<void()> skip, QWidget *signInGate,
                       QWidget *parent = nullptr);
};
