#pragma once
// QR codes as images: black modules on white, square modules, a quiet zone.
#include <QImage>
#include <string>

namespace tivoran {

// Encodes UTF-8 text at error-correction level L with the smallest version
// that holds it; `module_px` pixels per module and `quiet_zone` modules of
// white around. A null image when the text cannot be encoded.
QImage render_qr(const std::string& text, int module_px = 10, int quiet_zone = 4);

// The same picture drawn straight into one bit a pixel (index 0 white,
// 1 black): what a QR file holds, without an 8-bit image to convert.
QImage render_qr_mono(const std::string& text, int module_px = 10, int quiet_zone = 4);

}  // namespace tivoran
