#pragma once
// One way to speak to the store, whichever engine holds it: the embedded
// SQLite file or a PostgreSQL server. A statement is written once, in the SQL
// both engines share, with `?` or `?N` placeholders (never both in one
// statement); values are always bound, never written into the text.
//
// Values are read as SQLite reads them: a NULL reads as 0 or empty text, a
// number can be read as text and text holding a number as a number. Errors of
// either engine arrive as bd::Error, whose text is Spanish.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;

namespace tivoran::bd {

enum class Motor { archivo, servidor };

}  // namespace tivoran::bd

namespace tivoran {
// How long an operation waits for a store that another connection holds.
inline constexpr std::chrono::milliseconds kStoreBusyWait{3000};
}  // namespace tivoran

namespace tivoran::bd {

class Error : public std::runtime_error {
 public:
  enum class Tipo {
    ocupada,       // another connection holds what is needed
    sin_conexion,  // the file or the server cannot be reached
    sin_espacio,
    solo_lectura,  // read-only medium or no right to write
    disco,         // input/output failure
    danada,        // not a store or damaged
    duplicado,     // a unique value taken
    regla,         // a check, not-null or reference rule refused the data
    conflicto,     // another desk changed the same rows meanwhile
    otro,
  };
  Error(Tipo tipo, const std::string& texto, std::string detalle = {});
  Tipo tipo() const { return tipo_; }
  // What the engine itself said, for a developer; never shown to a user.
  const std::string& detalle() const { return detalle_; }
  // On a server, when the store is busy: which desk holds it and what it is
  // doing, in Spanish ("el equipo «PC-1» (usuario «ana») está restaurando un
  // respaldo; espere a que termine"); empty when it is not known. The text
  // of the error already carries it.
  const std::string& quien() const { return quien_; }
  void poner_quien(std::string quien) { quien_ = std::move(quien); }

 private:
  Tipo tipo_;
  std::string detalle_;
  std::string quien_;
};

// What a desk is doing while it holds a server's school, for the desks
// that wait for it.
enum class Tarea {
  cambios,         // an ordinary write
  restauracion,    // restoring a backup
  cambio_ciclo,    // the new school year
  actualizacion,   // upgrading the store's format
  recuperacion,    // recovering an administrator's access
};

// Who works at this desk, as other desks are told when they wait for it:
// the account that logged in (empty before a login). The desk's name is
// the machine's own.
void fijar_usuario_del_equipo(const std::string& usuario);

namespace detalle {
class ConexionMotor;
class SentenciaMotor;
}  // namespace detalle

class Conexion;

enum ModoTransaccion {
  escritura,  // takes the write lock at once (a file's BEGIN IMMEDIATE)
  lectura,    // one consistent snapshot for every read inside it
};

// What a value holds, as SQLite says it (a server's types map onto these).
enum class TipoValor { nulo, entero, real, texto };

// One column of the statement's current row.
class Valor {
 public:
  TipoValor tipo() const;
  bool is_null() const;
  std::string text() const;  // NULL reads as empty text
  std::int64_t int64() const;
  int integer() const;
  double real() const;
  std::size_t bytes() const { return text().size(); }  // the length of its text
  // The bytes of a binary value (an image), exactly as they were bound.
  std::string blob() const;

 private:
  friend class Sentencia;
  Valor(const detalle::SentenciaMotor* s, int columna) : s_(s), columna_(columna) {}
  const detalle::SentenciaMotor* s_;
  int columna_;
};

class Sentencia {
 public:
  Sentencia(Conexion& db, std::string_view sql);
  ~Sentencia();
  Sentencia(Sentencia&&) noexcept;
  Sentencia& operator=(Sentencia&&) noexcept;

  // Parameters count from 1.
  void bind(int i, int v) { bind_entero(i, v); }
  void bind(int i, long v) { bind_entero(i, v); }
  void bind(int i, long long v) { bind_entero(i, v); }
  void bind(int i, unsigned v) { bind_entero(i, v); }
  void bind(int i, double v);
  void bind(int i, std::string_view v);
  void bind(int i, const char* v) { bind(i, std::string_view(v)); }
  void bind(int i, const std::string& v) { bind(i, std::string_view(v)); }
  void bind(int i, std::nullptr_t) { bind_null(i); }
  template <typename T>
  void bind(int i, const std::optional<T>& v) {
    if (v) {
      bind(i, *v);
    } else {
      bind_null(i);
    }
  }
  void bind_null(int i);
  void bind_entero(int i, std::int64_t v);
  // Binary data (an image): kept byte for byte, never read as text.
  void bind_bytes(int i, std::string_view v);

  // Runs the statement on its first call and moves to the next row on each:
  // false once there are no more rows.
  bool step();
  // Runs the statement to its end; answers how many rows it changed.
  int exec();
  // Makes it ready to run again; the bound values stay.
  void reset();

  Valor column(int i) const;  // from 0
  Valor column(std::string_view nombre) const;  // case-insensitive
  int column_count() const;
  std::string column_name(int i) const;  // as the engine gives it (a server folds to lower case)
  int parameter_count() const;

 private:
  std::unique_ptr<detalle::SentenciaMotor> s_;
};

class Conexion {
 public:
  // A read-write connection to an existing store file; never creates one.
  // `lectura_larga`: for long scans by one thread alone (no per-call
  // locking, the file mapped in memory); never share it across threads.
  static Conexion archivo(const std::filesystem::path& ruta, bool lectura_larga = false);
  // A connection to a PostgreSQL server, given as a libpq connection string
  // or URL. The password comes from libpq's own password or service file.
  static Conexion servidor(const std::string& conexion);

  // What is wrong with a server's connection string before any use, in
  // Spanish: one libpq cannot read, or one that carries a password (it
  // belongs in libpq's password file, never on a command line or in the
  // settings). Nothing when it can be used.
  static std::optional<std::string> revisar_conexion(const std::string& conexion);

  ~Conexion();
  Conexion(Conexion&&) noexcept;
  Conexion& operator=(Conexion&&) noexcept;

  Motor motor() const;
  // Runs one or more statements without parameters.
  void exec(std::string_view sql);
  // The first column of the first row of a query; nothing without a row.
  std::optional<std::string> texto(std::string_view sql);
  std::int64_t entero(std::string_view sql);  // 0 without a row
  bool en_transaccion() const;

  // Transactions by hand, for work that commits block by block; Transaccion
  // is the usual form.
  void comenzar(ModoTransaccion modo);
  void confirmar();
  void deshacer() noexcept;
  // A savepoint inside a transaction. volver_a undoes what followed it and
  // makes the transaction usable again after a failed statement.
  void punto(std::string_view nombre);
  void volver_a(std::string_view nombre);
  void liberar(std::string_view nombre);
  // Inside a write transaction on a server: says what this desk is doing
  // until the transaction ends, for the desks that wait for it. Nothing on
  // a file.
  void anunciar(Tarea tarea);

  // The SQLite handle of a file connection, null on a server.
  sqlite3* sqlite() const;

  detalle::ConexionMotor& motor_interno() { return *c_; }

 private:
  explicit Conexion(std::unique_ptr<detalle::ConexionMotor> c);
  std::unique_ptr<detalle::ConexionMotor> c_;
};

// The server and database a connection string names, for the window and
// its messages (libpq's PG* variables fill what it leaves out).
struct DestinoServidor {
  std::string servidor;  // "servidor-escuela", or "este equipo" for a local socket
  std::string base;      // the database's name
};
DestinoServidor destino_servidor(const std::string& conexion);

// Rolls back in its destructor unless commit() was called.
class Transaccion {
 public:
  explicit Transaccion(Conexion& db, ModoTransaccion modo = escritura);
  ~Transaccion();
  Transaccion(const Transaccion&) = delete;
  Transaccion& operator=(const Transaccion&) = delete;
  void commit();

 private:
  Conexion& db_;
  bool abierta_ = true;
};

// The error of a call of SQLite's C interface on a file connection's handle,
// for the few passes that use it straight.
Error error_sqlite(sqlite3* db, int codigo);

// SQL that differs between the engines, written once here.
// Joins the texts of a group with `separador` (group_concat / string_agg).
std::string unir_textos(Motor motor, std::string_view expresion, std::string_view separador);

}  // namespace tivoran::bd
