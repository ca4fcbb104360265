#include "core/qr_image.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace tivoran {
namespace {

// Level L, and version 0: the encoder picks the smallest version that holds the text.
std::unique_ptr<QRcode, decltype(&QRcode_free)> codificar(const std::string& text) {
  return {QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free};
}

}  // namespace

QImage render_qr(const std::string& text, int module_px, int quiet_zone) {
  if (module_px < 1 || quiet_zone < 0) return {};
  const auto code = codificar(text);
  if (!code) return {};

  const int modules = code->width;
  const int side = (modules + 2 * quiet_zone) * module_px;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  image.fill(255);
  for (int y = 0; y < modules; ++y) {
    // Draw one module row once, then repeat its scan line module_px times.
    uchar* first = image.scanLine((quiet_zone + y) * module_px);
    for (int x = 0; x < modules; ++x) {
      if (code->data[y * modules + x] & 1) std::memset(first + (quiet_zone + x) * module_px, 0, module_px);
    }
    for (int k = 1; k < module_px; ++k) {
      std::memcpy(image.scanLine((quiet_zone + y) * module_px + k), first, static_cast<std::size_t>(side));
    }
  }
  return image;
}

QImage render_qr_mono(const std::string& text, int module_px, int quiet_zone) {
  if (module_px < 1 || quiet_zone < 0) return {};
  const auto code = codificar(text);
  if (!code) return {};

  const int modules = code->width;
  const int side = (modules + 2 * quiet_zone) * module_px;
  QImage image(side, side, QImage::Format_Mono);
  if (image.isNull()) return {};
  image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
  image.fill(0);
  for (int y = 0; y < modules; ++y) {
    // Draw one module row once, then repeat its scan line module_px times.
    const int first_line = (quiet_zone + y) * module_px;
    uchar* first = image.scanLine(first_line);
    for (int x = 0; x < modules; ++x) {
      if (!(code->data[y * modules + x] & 1)) continue;
      // Format_Mono keeps the leftmost pixel in the byte's highest bit.
      for (int px = (quiet_zone + x) * module_px, end = px + module_px; px < end; ++px) {
        first[px >> 3] = static_cast<uchar>(first[px >> 3] | (0x80 >> (px & 7)));
      }
    }
    for (int k = 1; k < module_px; ++k) {
      std::memcpy(image.scanLine(first_line + k), first, static_cast<std::size_t>(image.bytesPerLine()));
    }
  }
  return image;
}

}  // namespace tivoran
