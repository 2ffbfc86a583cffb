#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class Clock;
class DownloadRateMeter;
class QLabel;
class QLayout;
class QVBoxLayout;

/// A Home card with an icon, a title, an optional line and, at its end, a chevron or a button. A
/// tap anywhere runs `onTap` when one is given.
class HomeCtaCard : public QFrame
{
    Q_OBJECT
public:
    struct Spec
    {
        QString key{};
        QString icon{}; ///< a glyph
        QString title{};
        QString line{};
        bool chevron{false};
        QString buttonText{}; ///< empty: no button
        QString buttonKey{};
        std::function<void()> onButton{};
        std::function<void()> onTap{};
    };
    explicit HomeCtaCard(Spec spec, QWidget *parent = nullptr);
    /// New texts and actions for the same card, in place.
    void setSpec(Spec spec);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Spec m_spec;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_line = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_button = nullptr;
};

/// "Recent activity": one row per line, or "No recent activity yet".
class HomeActivityCard : public QFrame
{
    Q_OBJECT
public:
    explicit HomeActivityCard(QWidget *parent = nullptr);
    void setLines(const QStringList &lines);

private:
    QStringList m_lines;
    bool m_built = false;
    QVBoxLayout *m_rows = nullptr;
};

/// The phone path's Home cards: on a computer each asks its hook and shows nothing.
class PhoneComputerCard : public QWidget
{
    Q_OBJECT
public:
    /// `hasComputerActions`: whether the root gate provides computer actions above the tab.
    explicit PhoneComputerCard(bool hasComputerActions, QWidget *parent = nullptr);
};
class PhoneOwnMusicCard : public QWidget
{
    Q_OBJECT
public:
    explicit PhoneOwnMusicCard(QWidget *parent = nullptr);
};
class PhoneFirstSoundHero : public QWidget
{
    Q_OBJECT
public:
    /// Keeps a download rate meter on `clock` (none without one) whose stall only redraws the hero.
    explicit PhoneFirstSoundHero(Clock *clock, QWidget *parent = nullptr);
    ~PhoneFirstSoundHero() override;
    [[nodiscard]] DownloadRateMeter *meter() const { return m_meter.get(); }

private:
    std::unique_ptr<DownloadRateMeter> m_meter;
};

/// A Home card's frame: the surface colour and rounded corners.
void styleHomeCard(QFrame *card);
/// Empties a layout; its widgets leave the tree at once and are deleted later, so a button whose
/// click caused this goes safely.
void clearHomeLayout(QLayout *layout);
/// A card's title label.
[[nodiscard]] QLabel *homeCardTitle(const QString &text, QWidget *parent);
