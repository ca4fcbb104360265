#pragma once
// Runs a shell command of the test's own making (pdftotext, pdftoppm,
// zbarimg) and answers what it printed.
#include <cstdio>
#include <string>

namespace tivoran::testing {

inline std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace tivoran::testing
