#pragma once
// Dates stored as text "YYYY-MM-DD" (month and day may have one digit).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tivoran {

using Fecha = std::chrono::year_month_day;

// A four-digit year, a month and a day of one or two digits, forming a real
// calendar date; anything else is no date.
std::optional<Fecha> parse_fecha(std::string_view text);

// Always "YYYY-MM-DD" with two-digit month and day.
std::string format_fecha(const Fecha& fecha);

// The local calendar date of this machine.
Fecha hoy_local();

// Whole years from a birth date "Y-M-D" (numbers split at the hyphens) to
// `hoy`; negative for a date after today; "N/A" when the text is not a real
// date.
std::string calcular_edad(std::string_view fecha_nacimiento, const Fecha& hoy);

// The Mexican school cycle that holds a date: it starts in August, so
// 2026-12-15 is in "2026-2027" and 2027-03-01 too.
std::string ciclo_escolar_de(const Fecha& fecha);

}  // namespace tivoran
