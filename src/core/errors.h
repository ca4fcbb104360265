#pragma once
// The text of an unexpected fault as the user reads it: the store errors an
// office meets (a locked, missing, full or damaged database) in Spanish; any
// other error's message as it is.
#include <exception>
#include <string>

namespace tivoran {

std::string texto_error(const std::exception& error);

}  // namespace tivoran
