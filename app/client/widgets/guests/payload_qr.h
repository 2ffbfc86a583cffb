#pragma once

#include "common/qr_modules.h"

#include <QWidget>

#include <optional>

/// A QR code of a text on white: `side` holds the code with a white margin of 10, and a white frame
/// of 6 more lies around it. Modules are whole-pixel squares, centred. A text the code cannot hold
/// draws the white frame only.
class PayloadQr : public QWidget
{
    Q_OBJECT
public:
    PayloadQr(const QString &payload, int side, QWidget *parent = nullptr);

    void setPayload(const QString &payload);
    /// A new side for the code (the frame stays 6 around it).
    void setSide(int side);
    [[nodiscard]] int side() const { return m_side; }
    [[nodiscard]] const QString &payload() const { return m_payload; }

    static constexpr int kMargin = 10;
    static constexpr int kFrame = 6;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_payload;
    std::optional<QrModules> m_modules;
    int m_side;
};
