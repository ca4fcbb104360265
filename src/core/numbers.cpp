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

std::string texto_fijo(double x, int decimals) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
  return buffer;
}

std::optional<double> leer_decimal(std::string_view text) {
  // from_chars takes no leading '+', so a single one is stepped over here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace tivoran
