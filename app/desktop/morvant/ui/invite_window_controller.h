#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

/// Shows the guest join link as a QR code and the address guests type; one window at a time.
class InviteWindowController
{
public:
    InviteWindowController() = default;
    ~InviteWindowController();
    InviteWindowController(const InviteWindowController &) = delete;
    InviteWindowController &operator=(const InviteWindowController &) = delete;

    /// Closes the earlier window and brings up a new one.
    void show(const std::string &payload, const std::string &address);
    /// The QR code of the text's UTF-8 bytes, each module `scale` by `scale` px; none when the text
    /// cannot be encoded.
    [[nodiscard]] static std::optional<QImage> qrImage(const std::string &text, int scale);

    [[nodiscard]] QWidget *window() const { return m_panel; }

private:
    QPointer<QWidget> m_panel;
};
