#include "core/paths.h"

#include <system_error>

namespace tivoran {

namespace fs = std::filesystem;

fs::path resource_base_for(const fs::path& executable, const fs::path& working_dir) {
  const fs::path bin_dir = executable.parent_path();
  if (bin_dir.filename() == "bin") {
    const fs::path data_dir = bin_dir.parent_path() / "share" / "tivoran";
    std::error_code ec;
    if (fs::is_directory(data_dir, ec)) return data_dir;
  }
  return fs::absolute(working_dir);
}

fs::path resource_base() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return resource_base_for(ec ? fs::path{} : exe, fs::current_path());
}

fs::path resource_path(const fs::path& relative) { return resource_base() / relative; }

fs::path carpeta_reportes() { return fs::path("assets") / "reports"; }
fs::path carpeta_qr() { return fs::path("assets") / "qr"; }
fs::path carpeta_fotos() { return fs::path("assets") / "fotos"; }

std::string safe_file_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(refused ? '_' : c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace tivoran
