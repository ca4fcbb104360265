#include "core/instancia.h"

namespace tivoran {

namespace fs = std::filesystem;

fs::path CandadoInstancia::ruta_para(const fs::path& almacen) { return almacen.string() + ".lock"; }

CandadoInstancia::CandadoInstancia(const fs::path& almacen)
    : lock_(QString::fromStdString(ruta_para(almacen).string())) {
  // Held for hours: only a lock whose process has ended is stale, never an old one.
  lock_.setStaleLockTime(0);
}

bool CandadoInstancia::tomar() { return lock_.isLocked() || lock_.tryLock(0); }

}  // namespace tivoran
