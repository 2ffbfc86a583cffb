#pragma once

#include <QLabel>

/// A plain label that cuts its text with an ellipsis to the width it is given: one line, or up to
/// `setMaximumLines` lines broken anywhere (paths have no spaces to break at).
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    [[nodiscard]] const QString &fullText() const { return m_full; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    void setMaximumLines(int lines);
    [[nodiscard]] bool hasHeightForWidth() const override { return m_maxLines > 1; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    /// The text broken into at most `m_maxLines` lines of `width`, the last one cut.
    [[nodiscard]] QStringList linesFor(int width) const;

    QString m_full;
    int m_maxLines = 1;
};
