#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tivoran {

double redondear(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  // glibc's printf converts the exact binary value and rounds ties to even.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
  return std::strtod(buffer, nullptr);
}

std::string texto_decimal(double x) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  if (ec != std::errc{}) return "0.0";
  std::string text(buffer, end);
  if (!std::isfinite(x)) return text;
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace tivoran
