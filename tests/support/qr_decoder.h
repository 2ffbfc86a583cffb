#pragma once

#include <zbar.h>

#include <QImage>

#include <string>
#include <vector>

/// The payloads of the QR symbols zbar finds in an 8-bit grey image (row-major, `width` × `height`),
/// read as bytes. Needs zbar linked.
inline std::vector<std::string> decodeQrSymbols(std::vector<unsigned char> pixels, int width, int height)
{
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::Image frame(static_cast<unsigned>(width), static_cast<unsigned>(height), "Y800", pixels.data(),
                      pixels.size());
    scanner.scan(frame);
    std::vector<std::string> found;
    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol)
        found.push_back(symbol->get_data());
    frame.set_data(nullptr, 0);
    return found;
}

/// The payloads zbar finds in a rendered image (a widget's `grab()`, for instance).
inline std::vector<std::string> decodeQrImage(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(grey.width() * grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        pixels.insert(pixels.end(), row, row + grey.width());
    }
    return decodeQrSymbols(std::move(pixels), grey.width(), grey.height());
}
