#pragma once
// The text of an unexpected fault as the user reads it: store errors in
// Spanish (a locked, missing, full or damaged database), with the engine's
// own words kept in parentheses for whoever supports the office; any other
// error's message as it is.
#include <exception>
#include <string>

namespace tivoran {

std::string texto_error(const std::exception& error);

}  // namespace tivoran
