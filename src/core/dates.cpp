/*
 * Turns date text into calendar dates and back, and derives ages and school cycles from them. Both
 * readers share read_digits, which moves a position through the text, and differ in strictness:
 * parse_fecha wants a four-digit year, while calcular_edad takes a year of any length that ends up
 * between 1 and 9999.
 */
#include "core/dates.h"

#include <QDate>
#include <cstdio>

namespace tivoran {
namespace {

// Reads 1..max_digits ASCII digits from text at pos; no signs, no blanks.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t min_digits,
                               std::size_t max_digits) {
  std::size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  // On failure pos may already have moved, so callers give up instead of trying again from there.
  if (pos - start < min_digits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Fecha> parse_fecha(std::string_view text) {
  std::size_t pos = 0;
  auto y = read_digits(text, pos, 4, 4);
  if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto m = read_digits(text, pos, 1, 2);
  if (!m || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto d = read_digits(text, pos, 1, 2);
  // Text left after the day, even a blank or a time, makes the whole string no date.
  if (!d || pos != text.size()) return std::nullopt;
  Fecha fecha{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
              std::chrono::day{static_cast<unsigned>(*d)}};
  // The digits alone would let 2026-02-30 through; ok() knows month lengths and leap years.
  if (!fecha.ok()) return std::nullopt;
  return fecha;
}

std::string format_fecha(const Fecha& fecha) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(fecha.year()),
                static_cast<unsigned>(fecha.month()), static_cast<unsigned>(fecha.day()));
  return buffer;
}

Fecha hoy_local() {
  const QDate today = QDate::currentDate();
  return Fecha{std::chrono::year{today.year()}, std::chrono::month{static_cast<unsigned>(today.month())},
               std::chrono::day{static_cast<unsigned>(today.day())}};
}

std::string calcular_edad(std::string_view fecha_nacimiento, const Fecha& hoy) {
  // Three plain numbers between hyphens; at most 9 digits each so they fit an int.
  int parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && (pos >= fecha_nacimiento.size() || fecha_nacimiento[pos++] != '-')) return "N/A";
    const auto n = read_digits(fecha_nacimiento, pos, 1, 9);
    if (!n) return "N/A";
    parts[i] = *n;
  }
  // Range checks first: chrono's month and day keep only a byte of larger values.
  if (pos != fecha_nacimiento.size() || parts[0] < 1 || parts[0] > 9999 || parts[1] < 1 || parts[1] > 12 ||
      parts[2] < 1 || parts[2] > 31) {
    return "N/A";
  }
  const Fecha nacimiento{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                         std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!nacimiento.ok()) return "N/A";
  int edad = static_cast<int>(hoy.year()) - parts[0];
  // The year difference counts one too many until this year's birthday: born 2015-09-20 and seen
  // on 2026-03-10, 11 becomes 10. Someone born on February 29 turns a year older on March 1 in
  // common years.
  const auto md_hoy = std::chrono::month_day{hoy.month(), hoy.day()};
  if (md_hoy < std::chrono::month_day{nacimiento.month(), nacimiento.day()}) --edad;
  return std::to_string(edad);
}

std::string ciclo_escolar_de(const Fecha& fecha) {
  const int year = static_cast<int>(fecha.year());
  // August is the boundary: 2026-07-31 gives "2025-2026" and 2026-08-01 gives "2026-2027".
  const int start = static_cast<unsigned>(fecha.month()) >= 8 ? year : year - 1;
  return std::to_string(start) + "-" + std::to_string(start + 1);
}

}  // namespace tivoran
