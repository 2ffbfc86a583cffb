#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>

class FirstMashupReadyNotice;
class QPushButton;
class QToolButton;

/// The card at the top of the shell that says the first song is ready for mashups, while the notice
/// is visible; centred, at most 520 wide, 12 from the top and the sides.
class FirstMashupReadyCard : public QFrame
{
    Q_OBJECT
public:
    /// `openLiveMix` asked at each press; an empty answer leaves the button out.
    using OpenLiveMix = std::function<std::function<void()>()>;

    FirstMashupReadyCard(FirstMashupReadyNotice *notice, OpenLiveMix openLiveMix, QWidget *parent = nullptr);

    /// Shows or hides the card by the notice, and offers "Open Live Mix" by the current answer of
    /// `openLiveMix`; the shell calls it again whenever its tabs may have changed.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QPointer<FirstMashupReadyNotice> m_notice;
    OpenLiveMix m_openLiveMix;
    QPushButton *m_open = nullptr;
    QToolButton *m_close = nullptr;
};
