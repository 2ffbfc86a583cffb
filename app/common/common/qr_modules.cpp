/*
 * Encodes a text's bytes with libqrencode and copies the dark bit of each module into a plain
 * vector, so the library's object does not outlive the call.
 */
#include "common/qr_modules.h"

#include <qrencode.h>

#include <memory>
#include <string>

std::optional<QrModules> QrModules::encode(std::string_view utf8)
{
    // The 8-bit encoder takes the bytes as they are, embedded zero bytes included.
    const std::string bytes(utf8);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return std::nullopt;
    QrModules modules;
    modules.size = code->width;
    modules.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    // Bit 0 of each byte is the colour; the library uses the others for its own marks.
    for (std::size_t i = 0; i < modules.dark.size(); ++i)
        modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}
