#pragma once

#include <QLayout>

#include <vector>

/// A row of items that goes on to the next line where the width runs out: `spacing` apart along a
/// line, `lineSpacing` between lines; its height follows the width.
class WrapRow : public QLayout
{
public:
    explicit WrapRow(QWidget *parent = nullptr, int spacing = 8, int lineSpacing = 2);
    ~WrapRow() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return static_cast<int>(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    /// Places the items in `rect` (or only measures); the height used.
    int arrange(const QRect &rect, bool place) const;

    std::vector<QLayoutItem *> m_items;
    int m_gap;
    int m_lineGap;
};
