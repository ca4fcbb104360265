#pragma once
// Decimal figures as the school reads them: rounded by the exact value of the
// double (ties to even) and written in the shortest form that reads back.
#include <optional>
#include <string>
#include <string_view>

namespace tivoran {

// Nearest number with `decimals` decimals to the exact binary value of x;
// an exact tie goes to the even last digit (7.25 -> 7.2, 7.35 -> 7.3 or 7.4
// depending on its binary value).
double redondear(double x, int decimals);

// Shortest text that reads back as the same double, always with at least one
// digit after the point: 8 -> "8.0", 7.25 -> "7.25", 1/3 rounded -> "33.33".
std::string texto_decimal(double x);

// Exactly `decimals` digits after the point, rounded as redondear() does
// (8 -> "8.0", 7.25 -> "7.2", 9.75 -> "9.8" with one decimal).
std::string texto_fijo(double x, int decimals);

// A decimal number as people type it: digits with a point, an optional sign
// and an optional exponent ("8", "8.5", "-1e1", ".5"). Surrounding blanks, a
// comma, two points, "inf" or "nan" read as nothing.
std::optional<double> leer_decimal(std::string_view text);

}  // namespace tivoran
