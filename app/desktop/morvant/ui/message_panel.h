#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;

/// A small floating panel: a bold title, a body, an optional check box with an optional note and a
/// row of buttons. Not modal; the answer comes through the button's action and `onClose`.
class MessagePanel final : public QWidget
{
public:
    struct Button
    {
        std::string title;
        bool isDefault = false;
        /// Gets whether the check box is on (false without one).
        std::function<void(bool)> action;
    };

    MessagePanel(const std::string &title, const std::string &body, const std::optional<std::string> &checkbox,
                 const std::optional<std::string> &checkboxNote, std::vector<Button> buttons);

    /// Runs at most once, however the panel closes, before a button's action.
    std::function<void()> onClose;

    /// Puts the panel into `open` and brings it up centred and in front.
    void present();
    /// The panels now shown; each stays alive while it is here.
    [[nodiscard]] static const std::vector<MessagePanel *> &open();

    [[nodiscard]] QCheckBox *checkbox() const { return m_checkbox; }
    [[nodiscard]] const std::vector<QPushButton *> &buttonWidgets() const { return m_buttonWidgets; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void pressed(std::size_t index);
    void windowWillClose();

    std::vector<Button> m_buttons;
    std::vector<QPushButton *> m_buttonWidgets;
    QCheckBox *m_checkbox = nullptr;
    bool m_closed = false;
};
