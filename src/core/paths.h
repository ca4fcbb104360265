#pragma once
// Where the program finds its data. Installed (executable in <prefix>/bin
// beside <prefix>/share/tivoran) the database and shipped images come from
// that data folder; run from a build or source tree they come from the
// working directory. Everything else is relative to the working directory.
#include <filesystem>
#include <string>
#include <string_view>

namespace tivoran {

// The base folder for a given executable and working directory.
std::filesystem::path resource_base_for(const std::filesystem::path& executable,
                                        const std::filesystem::path& working_dir);

// The base folder of this process.
std::filesystem::path resource_base();

// resource_base() joined with a relative path such as "database/tivoran.db".
std::filesystem::path resource_path(const std::filesystem::path& relative);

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
