#pragma once
// Where the program finds its shipped images and the school's data.
//
// Installed (executable in <prefix>/bin beside <prefix>/share/tivoran) the
// images come from <prefix>/share/tivoran and the school's data from its
// data folder: the one the settings file names, else the user's data folder
// (~/.local/share/Tivoran). Run from a build or source tree both are the
// working directory, as a developer's clone has always had them.
//
// At start each program makes the data folder its working directory, so
// every stored relative path ("assets/qr/…", "assets/fotos/…") resolves
// against it and never against the folder the program was started from.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tivoran {

// The base folder for a given executable and working directory.
std::filesystem::path resource_base_for(const std::filesystem::path& executable,
                                        const std::filesystem::path& working_dir);

// The base folder of this process.
std::filesystem::path resource_base();

// resource_base() joined with a relative path such as "assets/images/logo.png".
std::filesystem::path resource_path(const std::filesystem::path& relative);

// Whether the executable runs from an installation (share/tivoran beside its bin folder).
bool installed_layout(const std::filesystem::path& executable);
// Whether this process does.
bool running_installed();

// The school's data folder: for a program run from a build or source tree
// the working directory; installed, the configured folder when there is one,
// else the user's data folder.
std::filesystem::path data_folder_for(bool installed, const std::optional<std::filesystem::path>& configured,
                                      const std::filesystem::path& user_data, const std::filesystem::path& working_dir);

// This process's data folder. An installed program's is created private
// (0700) when missing; then it becomes the working directory. Raises
// ErrorEscritura, in Spanish, when the folder cannot be made or entered.
std::filesystem::path enter_data_folder();

// The PostgreSQL server the settings file names for the school's data
// ("servidor", a libpq connection string or URL); nothing when the school
// is kept in the local file.
std::optional<std::string> servidor_configurado();

// The folders the program writes under its working directory: documents,
// the students' QR images and their photographs.
std::filesystem::path carpeta_reportes();  // assets/reports
std::filesystem::path carpeta_qr();        // assets/qr
std::filesystem::path carpeta_fotos();     // assets/fotos

// Turns stored or typed text into one safe file-name component: path
// separators, control characters and characters that common file systems
// refuse become "_", and "." or ".." can never result.
std::string safe_file_component(std::string_view text);

}  // namespace tivoran
