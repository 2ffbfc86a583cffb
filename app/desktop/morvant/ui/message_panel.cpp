/*
 * Runs small floating panels that manage their own lifetime. `present` enters a panel in a shared
 * list and shows it. A button click, Escape or the title bar's close button then leads to the
 * close event, and from there to `windowWillClose`, which takes the panel off the list, schedules
 * its deletion and runs `onClose`. A clicked button's action follows once that has finished.
 * `m_closed` makes the ending happen once, even though the object lives on until the event loop
 * frees it.
 */
#include "ui/message_panel.h"

#include "ui/window_placement.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The list is created on first use and holds plain pointers without owning them. `present` adds a
// panel and `windowWillClose` removes it before the deletion is scheduled, so an entry does not
// outlast its panel.
std::vector<MessagePanel *> &openPanels()
{
    static std::vector<MessagePanel *> panels;
    return panels;
}

/// A wrapping label of plain text: engine and driver texts are never read as markup.
QLabel *plainLabel(const std::string &text, QWidget *parent)
{
    auto *label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

MessagePanel::MessagePanel(const std::string &title, const std::string &body,
                           const std::optional<std::string> &checkbox, const std::optional<std::string> &checkboxNote,
                           std::vector<Button> buttons)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_buttons(std::move(buttons))
{
    setObjectName(QStringLiteral("messagePanel"));
    setWindowTitle(QString());
    setFixedWidth(420);
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(20, 18, 20, 18);

    QLabel *titleLabel = plainLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("messagePanelTitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    titleLabel->setFont(bold);
    stack->addWidget(titleLabel);

    QLabel *bodyLabel = plainLabel(body, this);
    bodyLabel->setObjectName(QStringLiteral("messagePanelBody"));
    bodyLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(bodyLabel);

    // A note without a check box is ignored, and `m_checkbox` then stays null, which `pressed`
    // reads as unchecked.
    if (checkbox) {
        m_checkbox = new QCheckBox(QString::fromStdString(*checkbox), this);
        m_checkbox->setObjectName(QStringLiteral("messagePanelCheckbox"));
        stack->addWidget(m_checkbox);
        if (checkboxNote) {
            QLabel *note = plainLabel(*checkboxNote, this);
            note->setObjectName(QStringLiteral("messagePanelNote"));
            QFont small = note->font();
            small.setPointSizeF(small.pointSizeF() - 2);
            note->setFont(small);
            stack->addWidget(note);
        }
    }

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch comes before the buttons and takes the spare width, so they line up on the
    // right.
    row->addStretch(1);
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        auto *button = new QPushButton(QString::fromStdString(m_buttons[i].title), this);
        button->setObjectName(QStringLiteral("messagePanelButton%1").arg(i));
        // Only the default button answers Return; no other button takes it over by focus.
        button->setAutoDefault(false);
        button->setDefault(m_buttons[i].isDefault);
        connect(button, &QPushButton::clicked, this, [this, i] { pressed(i); });
        row->addWidget(button);
        // Kept in step with `m_buttons`: the same index means the same button in both, and
        // `keyPressEvent` relies on it.
        m_buttonWidgets.push_back(button);
    }
    stack->addLayout(row);
}

// This is the live list, not a copy. Closing a panel erases its entry, so a caller that closes
// panels while walking the list must walk a copy.
const std::vector<MessagePanel *> &MessagePanel::open()
{
    return openPanels();
}

void MessagePanel::present()
{
    auto &panels = openPanels();
    // Presenting a panel again brings it forward without a second entry.
    if (std::find(panels.begin(), panels.end(), this) == panels.end())
        panels.push_back(this);
    presentWindow(this);
}

void MessagePanel::pressed(std::size_t index)
{
    // A click can still arrive between closing and deletion; it is dropped here, so at most one
    // action runs per panel.
    if (m_closed || index >= m_buttons.size())
        return;
    const bool checked = m_checkbox && m_checkbox->isChecked();
    // The check state and the action are taken before `close()`, which runs `onClose` and
    // schedules deletion. The local copy keeps the action callable whatever the handler does to
    // the panel.
    auto action = m_buttons[index].action;
    close();
    if (action)
        action(checked);
}

void MessagePanel::closeEvent(QCloseEvent *event)
{
    event->accept();
    windowWillClose();
}

// A plain QWidget lacks QDialog's handling of Return and Escape, so both are handled here. Return
// clicks the first button marked as default, taking the same path as the mouse; with no default
// button the key is swallowed. Escape closes without running an action, though `onClose` still
// runs.
void MessagePanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            if (m_buttons[i].isDefault) {
                m_buttonWidgets[i]->click();
                return;
            }
        }
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessagePanel::windowWillClose()
{
    if (m_closed)
        return;
    // Set before the handler runs, so a handler that closes the panel again finds nothing left to
    // do.
    m_closed = true;
    auto &panels = openPanels();
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
    // The handler is moved to a local and called last: by then the panel has left the list, so a
    // handler that looks at `open()` or presents another panel sees the state after this one.
    auto handler = std::move(onClose);
    onClose = nullptr;
    // Freed once the event that closed it has returned.
    deleteLater();
    if (handler)
        handler();
}
