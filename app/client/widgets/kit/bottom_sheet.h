#pragma once

#include "kit/one_shot.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;

/// A modal sheet at the bottom of the window's overlay, over a scrim: at most 640 wide, its content
/// scrolls when taller than the window allows; its handle ("<key>-handle") drags it away. While shown
/// it holds the keyboard (Tab stays inside, Escape dismisses it). It answers once: a value from its
/// content, or none for a tap on the scrim, Escape, "Cancel" or the sheet going away.
class BottomSheet : public QWidget
{
    Q_OBJECT
public:
    /// `key` names the sheet's panel, where tests and the gallery find it.
    BottomSheet(QWidget *host, const QString &key);
    ~BottomSheet() override;

    /// Where the sheet's content goes.
    [[nodiscard]] QVBoxLayout *body() const { return m_body; }
    [[nodiscard]] QWidget *panel() const { return m_panel; }
    /// The parent for the sheet's content widgets (the widget that holds `body`).
    [[nodiscard]] QWidget *content() const;
    /// The panel's height as a share of the window's: `fixed` when given, else what its content
    /// wants; never more than `most`.
    void setHeightShare(std::optional<double> fixed, double most = 0.9);
    /// Shows the sheet once its content is in place.
    void present();
    /// Closes with `answer` (none: dismissed); later calls do nothing.
    void finish(std::optional<int> answer);
    /// Whether the sheet has closed (its answer is settled).
    [[nodiscard]] bool answered() const;
    /// The answer once the sheet closed.
    QCoro::Task<std::optional<int>> answer();
    /// Presents the sheet, then answers as `answer` does.
    QCoro::Task<std::optional<int>> ask();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placePanel();

    QWidget *m_panel = nullptr;
    QVBoxLayout *m_body = nullptr;
    std::shared_ptr<OneShot<std::optional<int>>> m_answer;
    std::optional<double> m_fixedShare;
    double m_mostShare = 0.9;
    std::optional<int> m_dragFrom;
    int m_panelTop = 0;
};

/// The small bar at the top of a sheet that shows it can be dragged, added to `to` and named `key`.
void addDragHandle(QVBoxLayout *to, QWidget *parent, const QString &key = {});

/// Makes a sheet over the overlay layer nearest to `context`, to be filled and presented; null when
/// there is none.
[[nodiscard]] BottomSheet *openBottomSheet(QWidget *context, const QString &key);

/// Puts `body` (edge to edge) in a sheet over the overlay layer nearest to `context` and presents it;
/// null, and `body` deleted, when there is none.
BottomSheet *presentInBottomSheet(QWidget *context, QWidget *body, const QString &key);
