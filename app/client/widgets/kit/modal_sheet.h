#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <any>
#include <memory>
#include <optional>

class QScrollArea;

/// A modal bottom sheet on the window's overlay: a dimmed scrim over the page and a panel at the
/// bottom holding the caller's content. It answers once: with a value from `finish`, or with none for
/// a tap on the scrim, `dismiss` or its own deletion.
class ModalSheet : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        /// The panel's object name.
        QString key;
        /// The panel takes this share of the window's height; 0: as tall as its content.
        double heightFraction = 0;
        /// The most of the window's height the panel may take.
        double maxHeightFraction = 0.9;
        int maxWidth = 640;
        /// Whether the content sits in a scroll area.
        bool scrolls = true;
    };

    ~ModalSheet() override;

    /// Opens `content` in a sheet over the overlay nearest above `context`; null (and `content`
    /// deleted) when there is none.
    static ModalSheet *open(QWidget *context, QWidget *content, Options options);

    [[nodiscard]] QWidget *panel() const { return m_panel; }
    void finish(std::any answer);
    void dismiss() { finish({}); }
    [[nodiscard]] bool answered() const;

    /// Waits until the sheet has answered and is gone; the answer, or an empty value for none.
    static QCoro::Task<std::any> answerOf(ModalSheet *sheet);
    /// The typed answer; none for a dismissal or an answer of another type.
    template<class T>
    static QCoro::Task<std::optional<T>> typedAnswerOf(ModalSheet *sheet)
    {
        QCoro::Task<std::any> wait = answerOf(sheet);
        const std::any answer = co_await std::move(wait);
        if (const T *value = std::any_cast<T>(&answer))
            co_return *value;
        co_return std::nullopt;
    }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    /// Content that grows or shrinks after it was shown (counts arriving) is measured again.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Latch;
    ModalSheet(QWidget *content, Options options, QWidget *host);
    void placePanel();

    Options m_options;
    QWidget *m_panel = nullptr;
    QWidget *m_content = nullptr;
    QScrollArea *m_scroll = nullptr;
    std::shared_ptr<Latch> m_latch;
};
