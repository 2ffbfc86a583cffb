#pragma once

#include <QPointer>
#include <QWidget>

class OverlayLayer;

/// The setlist's modal bottom sheet over a message bar host (its sheets answer nothing): a dim scrim over the whole host and the sheet at
/// its bottom (at most 640 wide, curved top corners, as tall as its content needs up to the
/// host's height). A tap on the scrim closes it; so does `close()`. Deletes itself once closed.
class SetlistSheetFrame : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;

    /// Takes `content` over; the sheet's object name is `key`.
    SetlistSheetFrame(QWidget *content, const QString &key, QWidget *host);
    [[nodiscard]] QWidget *content() const { return m_content; }
    [[nodiscard]] bool isClosing() const { return m_closing; }
    void close();

    /// Opens `content` as a sheet over the nearest message bar host of `context`; null (and
    /// `content` deleted) without one.
    static SetlistSheetFrame *open(QWidget *context, QWidget *content, const QString &key);

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QWidget *m_panel;
    QWidget *m_content;
    bool m_closing = false;
};
