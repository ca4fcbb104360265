#pragma once
// How an operation went, said with its message: the operations this program
// adds (backups, the new cycle, the import) answer the kind themselves, so
// no screen has to read it out of the text.
#include <string>

namespace tivoran {

enum class TipoAviso { correcto, advertencia, error };

struct Aviso {
  TipoAviso tipo = TipoAviso::error;
  std::string texto;

  bool operator==(const Aviso&) const = default;
};

}  // namespace tivoran
