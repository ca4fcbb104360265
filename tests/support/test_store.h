#pragma once
// A fresh store in its own temporary folder for each test. The store is
// prepared once per test process and copied, because hashing the first
// administrator's password is deliberately slow.
//
// With TIVORAN_PRUEBAS_MOTOR=servidor the store is on a PostgreSQL server
// instead: each test gets its own schema there, copied from one prepared per
// process, and dropped afterwards. TIVORAN_PRUEBAS_SERVIDOR may hold the
// server's libpq connection string in key=value form; without it libpq's
// PGHOST, PGPORT, PGUSER and PGDATABASE (as pg_virtualenv sets them) apply.
#include "core/store.h"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tivoran::testing {

inline constexpr const char* kAdminPassword = "Clave-Admin-2026";

// Appended to an INSERT INTO Parametros: a key that exists takes the new value.
inline constexpr const char* kReemplazar = " ON CONFLICT (nombre) DO UPDATE SET valor = excluded.valor";

class TestStore {
 public:
  TestStore();
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const Store& store() const { return store_; }
  // The store's file; on a server, where it would be (backups go beside it).
  std::filesystem::path db_path() const { return store_.ruta(); }
  bool en_servidor() const { return store_.motor() == bd::Motor::servidor; }

  // Direct access for arranging and checking, outside the code under test.
  void exec(const std::string& sql) const;
  std::int64_t scalar_int(const std::string& sql) const;
  std::string scalar_text(const std::string& sql) const;
  // The first column of every row, joined with `separador`.
  std::string joined(const std::string& sql, const std::string& separador = ",") const;
  // Makes every insert into `tabla` fail with `mensaje`, or only those whose
  // new row meets `condicion` (SQL over NEW, e.g. "NEW.curp = 'X'"): a
  // fault in the middle of an operation, on either engine.
  void fallar_al_insertar(const std::string& tabla, const std::string& mensaje,
                          const std::string& condicion = "") const;
  // Takes the store away, as a lost file or server would be, and brings it back.
  void quitar_store() const;
  void devolver_store() const;
  // Part of what the user reads while the store is away.
  std::string texto_sin_store() const {
    return en_servidor() ? "le faltan tablas o columnas del sistema" : "no se puede abrir la base de datos";
  }
  // Another program holding the whole store, for as long as the answer lives
  // (longer than any operation waits); its destructor lets go.
  bd::Conexion ocupar() const;
  // Takes away the failures planted so far.
  void quitar_fallas() const;

  // The image stored under `ruta` on the test's engine: the file in the
  // working folder, or the server's row; nothing when there is none.
  std::optional<std::string> imagen(const std::string& ruta) const;
  // How many images are kept under `carpeta` ("assets/qr").
  std::size_t imagenes_en(const std::string& carpeta) const;
  void quitar_imagen(const std::string& ruta) const;
  // Keeps `bytes` as the image under `ruta`, as the program would.
  void poner_imagen(const std::string& ruta, const std::string& bytes) const;

 private:
  std::filesystem::path dir_;
  std::string esquema_;  // the test's schema on a server; made with store_
  Store store_;
  mutable std::vector<std::pair<std::string, std::string>> fallas_;  // trigger, table
};

// Whether this test process runs its stores on a server.
bool pruebas_en_servidor();

// Works in another folder for as long as it lives, then goes back, also
// when a test fails half-way.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A new empty temporary folder.
std::filesystem::path make_temp_dir();

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Writes `content` as the whole file, plainly (not through the program's writer).
void write_file(const std::filesystem::path& file, const std::string& content);

// How many descriptors of this process are open on the given file.
int open_handles(const std::filesystem::path& file);

}  // namespace tivoran::testing
