#pragma once
// The instance lock: a lock file beside the store that a running program
// holds for its whole life. With one connection per operation an idle
// program holds no database lock, so this is what tells a second copy, or a
// restore from the setup program, that the data is in use.
#include <QLockFile>

#include <filesystem>
#include <memory>

namespace tivoran {

inline constexpr const char* kProgramaYaAbierto =
    "Tivoran ya está abierto en esta computadora con la misma base de datos. Use la ventana que ya está abierta, "
    "o ciérrela antes de volver a iniciarlo.";

class InstanceLock {
 public:
  explicit InstanceLock(const std::filesystem::path& store);

  // Takes the lock without waiting; false when another live process holds it.
  // A lock left by a process that ended is taken over.
  bool tomar();
  bool tomado() const { return lock_.isLocked(); }
  // After a failed tomar(): whether a live process holds it (not a folder
  // that is missing or closed to this account).
  bool de_otro_proceso() const { return lock_.error() == QLockFile::LockFailedError; }

  static std::filesystem::path ruta_para(const std::filesystem::path& store);

 private:
  QLockFile lock_;
};

}  // namespace tivoran
