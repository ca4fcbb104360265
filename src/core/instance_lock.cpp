#include "core/instance_lock.h"

namespace tivoran {

namespace fs = std::filesystem;

fs::path InstanceLock::ruta_para(const fs::path& store) { return store.string() + ".lock"; }

InstanceLock::InstanceLock(const fs::path& store) : lock_(QString::fromStdString(ruta_para(store).string())) {
  // Held for hours: only a lock whose process has ended is stale, never an old one.
  lock_.setStaleLockTime(0);
}

bool InstanceLock::tomar() { return lock_.isLocked() || lock_.tryLock(0); }

}  // namespace tivoran
