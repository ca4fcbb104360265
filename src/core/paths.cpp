/*
 * Decides where the program's resources and the school's data live, from the place of the running
 * executable. The functions ending in _for take everything as arguments, while their counterparts
 * feed them the real process's values. enter_data_folder() changes the working directory, and the
 * relative asset folders resolve against it, so it has to run before they are used.
 */
#include "core/paths.h"

#include "core/atomic_file.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

// Two levels up from the file: /usr/bin/x gives /usr/share/tivoran.
fs::path share_folder_of(const fs::path& executable) {
  return executable.parent_path().parent_path() / "share" / "tivoran";
}

// An unreadable link gives an empty path, which installed_layout() answers with false, so the
// program then counts as not installed.
fs::path this_executable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe;
}

}  // namespace

bool installed_layout(const fs::path& executable) {
  if (executable.parent_path().filename() != "bin") return false;
  std::error_code ec;
  // With ec passed, a missing or unreadable folder answers false instead of throwing.
  return fs::is_directory(share_folder_of(executable), ec);
}

bool running_installed() { return installed_layout(this_executable()); }

fs::path resource_base_for(const fs::path& executable, const fs::path& working_dir) {
  return installed_layout(executable) ? share_folder_of(executable) : fs::absolute(working_dir);
}

fs::path resource_base() { return resource_base_for(this_executable(), fs::current_path()); }

fs::path data_folder_for(bool installed, const std::optional<fs::path>& configured, const fs::path& user_data,
                         const fs::path& working_dir) {
  if (!installed) return fs::absolute(working_dir);
  // A relative folder in the settings would depend on where the program was started.
  if (configured && configured->is_absolute()) return configured->lexically_normal();
  return user_data;
}

namespace {

QSettings settings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tivoran"), QStringLiteral("tivoran"));
}

}  // namespace

// When not installed it returns the current folder and neither creates nor changes anything.
fs::path enter_data_folder() {
  if (!running_installed()) return fs::current_path();
  std::optional<fs::path> configured;
  const QString value = settings().value(QStringLiteral("carpeta_datos")).toString();
  if (!value.isEmpty()) configured = fs::path(value.toStdString());
  // Without an organisation name, Qt's application data folder is ~/.local/share/Tivoran.
  const QString user_data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (user_data.isEmpty())
    throw ErrorEscritura("No se encontró la carpeta de datos del usuario (revise la variable HOME)");
  // The empty working folder is never looked at, since data_folder_for() reads it only when not
  // installed.
  const fs::path folder = data_folder_for(true, configured, fs::path(user_data.toStdString()) / "Tivoran", {});
  // Must come before chdir, which fails on a folder that does not exist.
  crear_carpeta_privada(folder);
  if (::chdir(folder.c_str()) != 0) {
    throw ErrorEscritura("No se pudo entrar en la carpeta de datos " + folder.string() + ": " +
                         explicar_error_archivo(errno));
  }
  return folder;
}

std::optional<std::string> servidor_configurado() {
  // Trimmed, so a value of blanks alone counts as no server.
  const QString value = settings().value(QStringLiteral("servidor")).toString().trimmed();
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

fs::path resource_path(const fs::path& relative) { return resource_base() / relative; }

fs::path carpeta_reportes() { return fs::path("assets") / "reports"; }
fs::path carpeta_qr() { return fs::path("assets") / "qr"; }
fs::path carpeta_fotos() { return fs::path("assets") / "fotos"; }

std::string safe_file_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, the UTF-8 bytes of an accented letter are negative and would pass for
    // control characters; as unsigned they are kept.
    const auto u = static_cast<unsigned char>(c);
    const bool refused = u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
    out.push_back(refused ? '_' : c);
  }
  // Empty text becomes "_" and ".." becomes "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace tivoran
