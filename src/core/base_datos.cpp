/*
 * Runs SQL on an SQLite file behind classes that do not depend on the engine, and turns SQLite's
 * result codes into typed errors with Spanish texts. Conexion::archivo opens the SQLite engine and
 * Conexion::servidor the PostgreSQL one; Sentencia, Valor and Transaccion forward their work to
 * the engine's objects. An SQLite connection shares one failure flag with its statements: an error
 * inside an open transaction sets it, and a rollback, a return to a savepoint or a new begin
 * clears it. A statement is prepared, bound, stepped and read in that order, and needs a reset
 * before it can run again.
 */
#include "core/base_datos.h"

#include "core/base_datos_motor.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace tivoran::bd {

namespace detalle {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a text. Error::Tipo::otro leaves the switch for the general text at the end.
std::string texto_de(Error::Tipo tipo, Motor motor) {
  const bool servidor = motor == Motor::servidor;
  switch (tipo) {
    case Error::Tipo::ocupada:
      return servidor ? "la base de datos está en uso por otro programa u otro usuario del servidor; intente de "
                        "nuevo en un momento"
                      : "la base de datos está en uso por otro programa; intente de nuevo en un momento";
    case Error::Tipo::sin_conexion:
      return servidor ? "no hay conexión con el servidor de la base de datos (revise que esté encendido y la red "
                        "de la escuela); la operación no se completó"
                      : "no se puede abrir la base de datos (no se encontró o no hay permiso)";
    case Error::Tipo::sin_espacio:
      return servidor ? "el servidor de la base de datos no tiene espacio en disco"
                      : "no queda espacio en el disco para la base de datos";
    case Error::Tipo::solo_lectura:
      return servidor ? "la cuenta del servidor de la base de datos no tiene permiso para este cambio"
                      : "la base de datos no admite cambios (solo lectura o sin permiso)";
    case Error::Tipo::disco:
      return servidor ? "el servidor de la base de datos tuvo un error de lectura/escritura del disco"
                      : "error de lectura/escritura del disco en la base de datos";
    case Error::Tipo::danada:
      return servidor ? "a la base de datos del servidor le faltan tablas o columnas del sistema"
                      : "el archivo de datos está dañado";
    case Error::Tipo::duplicado: return "ya existe un registro con ese dato, que no puede repetirse";
    case Error::Tipo::regla: return "el dato no cumple una regla de la base de datos";
    case Error::Tipo::conflicto: return "otro usuario cambió los mismos datos al mismo tiempo; intente de nuevo";
    case Error::Tipo::otro: break;
  }
  return servidor ? "el servidor de la base de datos rechazó la operación" : "error de la base de datos";
}

// Reads the leading number and ignores what follows it: " +42 kg" gives 42, "8.5" gives 8 and
// "1e3" gives 1000. Blank text, text that starts with no number and a whole number too large for
// 64 bits give 0.
std::int64_t entero_de_texto(std::string_view texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string_view::npos) return 0;
  texto.remove_prefix(inicio);
  // std::from_chars takes a minus sign but refuses a plus.
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  std::int64_t v = 0;
  const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  // "8.5" or "1e3" read as the number they start, as SQLite does.
  if (ec == std::errc() && fin != texto.data() + texto.size() && (*fin == '.' || *fin == 'e' || *fin == 'E')) {
    return static_cast<std::int64_t>(real_de_texto(texto));
  }
  return ec == std::errc() ? v : 0;
}

double real_de_texto(std::string_view texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n");
  if (inicio == std::string_view::npos) return 0;
  texto.remove_prefix(inicio);
  if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
  double v = 0;
  const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
  // A magnitude outside the range of a double, such as "1e999", is reported in ec and also gives
  // 0.
  return ec == std::errc() ? v : 0;
}

// Looks at the whole extended code first, because the low byte alone cannot tell constraints
// apart: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19, the plain SQLITE_CONSTRAINT. The
// constraints not named in the first switch, such as NOT NULL or a foreign key, end as a broken
// rule.
Error::Tipo tipo_sqlite(int extendido) {
  switch (extendido) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return Error::Tipo::duplicado;
    // Raised by a trigger someone added to the store: its own words stand.
    case SQLITE_CONSTRAINT_TRIGGER: return Error::Tipo::otro;
    default: break;
  }
  switch (extendido & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Error::Tipo::ocupada;
    case SQLITE_CANTOPEN: return Error::Tipo::sin_conexion;
    case SQLITE_FULL: return Error::Tipo::sin_espacio;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return Error::Tipo::solo_lectura;
    case SQLITE_IOERR: return Error::Tipo::disco;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Error::Tipo::danada;
    case SQLITE_CONSTRAINT: return Error::Tipo::regla;
    default: return Error::Tipo::otro;
  }
}

// With a connection at hand the code and words come from its latest error and `codigo` is ignored,
// so call this before another SQLite call on that connection can replace them. `codigo` counts
// only when db is null.
[[noreturn]] void fallar_sqlite(sqlite3* db, int codigo) {
  const int extendido = db ? sqlite3_extended_errcode(db) : codigo;
  const std::string mensaje = db ? sqlite3_errmsg(db) : sqlite3_errstr(codigo);
  const Error::Tipo tipo = tipo_sqlite(extendido);
  // A fault of the program's own SQL keeps SQLite's words, as it always did.
  const std::string texto = tipo == Error::Tipo::otro ? mensaje : texto_de(tipo, Motor::archivo);
  throw Error(tipo, texto, mensaje);
}

namespace {

// A statement that fails inside a transaction spoils it, as a server does:
// what follows fails too and the commit refuses, so a caller that goes on
// after an error cannot keep half an operation.
struct EstadoTransaccion {
  bool fallida = false;
};

// Keeps a reference to the connection's flag, so it must not be used after the connection is gone.
// Parameters are numbered from 1 and columns from 0, as in SQLite.
class SentenciaSqlite final : public SentenciaMotor {
 public:
  SentenciaSqlite(sqlite3* db, EstadoTransaccion& estado, std::string_view sql) : db_(db), estado_(estado) {
    revisar_transaccion();
    // The length is passed because the view need not end in a null character. Only the first
    // statement of the text is compiled; the rest is ignored. On failure SQLite leaves st_ null,
    // so throwing from the constructor leaks no statement.
    const int r = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
    if (r != SQLITE_OK) fallar_sqlite(db_, r);
  }
  ~SentenciaSqlite() override { sqlite3_finalize(st_); }

  void bind_entero(int i, std::int64_t v) override { comprobar(sqlite3_bind_int64(st_, i, v)); }
  void bind_real(int i, double v) override { comprobar(sqlite3_bind_double(st_, i, v)); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step().
  void bind_texto(int i, std::string_view v) override {
    comprobar(sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  void bind_null(int i) override { comprobar(sqlite3_bind_null(st_, i)); }
  void bind_bytes(int i, std::string_view v) override {
    // A null pointer would bind NULL: empty data is an empty blob.
    comprobar(v.empty() ? sqlite3_bind_zeroblob(st_, i, 0)
                        : sqlite3_bind_blob64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT));
  }

  bool step() override {
    // After SQLITE_DONE, another sqlite3_step would start the statement over, and a finished
    // INSERT would insert its row twice. Until reset() is called, further steps just answer false.
    if (terminada_) return false;
    // Checked on the first step only: a query already giving rows can be read to its end even if
    // another statement has failed meanwhile.
    if (!iniciada_) revisar_transaccion();
    iniciada_ = true;
    const int r = sqlite3_step(st_);
    if (r == SQLITE_ROW) return true;
    // Set before the result is sorted out, so a failed statement counts as finished too and is not
    // run again without a reset().
    terminada_ = true;
    if (r == SQLITE_DONE) return false;
    // Autocommit is off (0) only while a transaction is open; an error outside one spoils nothing
    // and leaves no mark.
    if (sqlite3_get_autocommit(db_) == 0) estado_.fallida = true;
    // The statement's error is the connection's only until the next call.
    sqlite3_reset(st_);
    fallar_sqlite(db_, r);
  }
  // Steps to the end, discarding any rows. The count is that of the connection's last INSERT,
  // UPDATE or DELETE, so after another kind of statement it says nothing about that statement.
  int exec() override {
    while (step()) {
    }
    return sqlite3_changes(db_);
  }
  // Bound values survive a reset, so a loop needs to bind again only those that change. The result
  // of sqlite3_reset is ignored because it repeats the error of the last step, which step() has
  // already thrown.
  void reset() override {
    sqlite3_reset(st_);
    terminada_ = false;
    iniciada_ = false;
  }
  int column_count() const override { return sqlite3_column_count(st_); }
  int parameter_count() const override { return sqlite3_bind_parameter_count(st_); }
  std::string column_name(int i) const override {
    const char* n = sqlite3_column_name(st_, i);
    return n ? n : "";
  }
  bool is_null(int i) const override { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  // Ask for the type before reading the value: once SQLite has converted a column, for instance a
  // number read with text(), the type it reports is undefined. Blobs fall into the default and are
  // reported as text.
  TipoValor tipo(int i) const override {
    switch (sqlite3_column_type(st_, i)) {
      case SQLITE_NULL: return TipoValor::nulo;
      case SQLITE_INTEGER: return TipoValor::entero;
      case SQLITE_FLOAT: return TipoValor::real;
      default: return TipoValor::texto;
    }
  }
  // The text is fetched before its length, since the fetch may convert the value and change its
  // size. Using the byte count keeps null characters inside the text. NULL reads as an empty
  // string; is_null() tells them apart.
  std::string text(int i) const override {
    const auto* datos = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return datos ? std::string(datos, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))) : std::string();
  }
  std::int64_t int64(int i) const override { return sqlite3_column_int64(st_, i); }
  double real(int i) const override { return sqlite3_column_double(st_, i); }
  // SQLite gives a null pointer for an empty blob as well as for NULL, so both come back empty.
  std::string blob(int i) const override {
    const auto* datos = static_cast<const char*>(sqlite3_column_blob(st_, i));
    return datos ? std::string(datos, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))) : std::string();
  }

 private:
  void comprobar(int r) const {
    if (r != SQLITE_OK) fallar_sqlite(db_, r);
  }
  void revisar_transaccion() const {
    if (estado_.fallida && sqlite3_get_autocommit(db_) == 0) {
      throw Error(Error::Tipo::otro, kTransaccionFallida);
    }
  }
  sqlite3* db_;
  EstadoTransaccion& estado_;
  sqlite3_stmt* st_ = nullptr;
  bool terminada_ = false;
  bool iniciada_ = false;
};

class ConexionSqlite final : public ConexionMotor {
 public:
  ConexionSqlite(const std::filesystem::path& ruta, bool lectura_larga) {
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. A
    // long-reading connection drops SQLite's own locking, so two threads must never use it at the
    // same time; the other kind is serialized by SQLite.
    const int flags = SQLITE_OPEN_READWRITE | (lectura_larga ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
    const int r = sqlite3_open_v2(ruta.c_str(), &db_, flags, nullptr);
    if (r != SQLITE_OK) {
      const int extendido = db_ ? sqlite3_extended_errcode(db_) : r;
      const std::string mensaje = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(r);
      // SQLite usually hands back a handle even when opening fails, and it has to be closed here
      // because the destructor does not run after a throwing constructor. The code and message are
      // copied first, as closing discards them.
      sqlite3_close(db_);
      db_ = nullptr;
      const Error::Tipo tipo = tipo_sqlite(extendido);
      throw Error(tipo, tipo == Error::Tipo::otro ? mensaje : texto_de(tipo, Motor::archivo), mensaje);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waiting briefly keeps a backup tool or a second reader from turning
    // into an error in the user's face.
    sqlite3_busy_timeout(db_, static_cast<int>(kStoreBusyWait.count()));
    // Pages read in place from the mapped file rather than copied one by one.
    if (lectura_larga) exec("PRAGMA mmap_size = 268435456");
  }
  // sqlite3_close_v2 accepts statements that are still alive and frees the handle when the last
  // one is finalized. Such statements may only be destroyed, because their flag goes away with
  // this object.
  ~ConexionSqlite() override { sqlite3_close_v2(db_); }

  Motor motor() const override { return Motor::archivo; }
  std::unique_ptr<SentenciaMotor> preparar(std::string_view sql) override {
    return std::make_unique<SentenciaSqlite>(db_, estado_, sql);
  }
  // Unlike preparar(), runs every statement in the text, and drops any rows. The copy supplies the
  // ending null character that sqlite3_exec needs.
  void exec(std::string_view sql) override {
    if (estado_.fallida && en_transaccion()) throw Error(Error::Tipo::otro, kTransaccionFallida);
    const std::string texto(sql);
    const int r = sqlite3_exec(db_, texto.c_str(), nullptr, nullptr, nullptr);
    if (r != SQLITE_OK) {
      // Covers COMMIT too: if it fails and leaves the transaction open, the transaction is marked
      // and can then only be undone or taken back to a savepoint.
      if (en_transaccion()) estado_.fallida = true;
      fallar_sqlite(db_, r);
    }
  }
  bool en_transaccion() const override { return sqlite3_get_autocommit(db_) == 0; }
  // Transactions do not nest: BEGIN inside an open one fails, and exec() then marks the outer one
  // as failed.
  void comenzar(ModoTransaccion modo) override {
    estado_.fallida = false;
    // IMMEDIATE takes the write lock at once, so a busy database shows up before any work is done.
    // A plain BEGIN takes no lock until the first statement needs it.
    exec(modo == escritura ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  void recuperada() override { estado_.fallida = false; }
  void confirmar() override {
    if (estado_.fallida) {
      deshacer();
      throw Error(Error::Tipo::otro, kTransaccionFallida);
    }
    exec("COMMIT");
  }
  // Calls sqlite3_exec directly because exec() refuses to run in a failed transaction and may
  // throw, which would end the program from a noexcept function.
  void deshacer() noexcept override {
    // A failed statement may have ended the transaction already.
    if (en_transaccion()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    estado_.fallida = false;
  }
  sqlite3* sqlite() const override { return db_; }

 private:
  sqlite3* db_ = nullptr;
  EstadoTransaccion estado_;
};

}  // namespace

std::unique_ptr<ConexionMotor> conectar_sqlite(const std::filesystem::path& ruta, bool lectura_larga) {
  return std::make_unique<ConexionSqlite>(ruta, lectura_larga);
}

}  // namespace detalle

// The variable is looked up once, at the first error, so setting it later changes nothing. Copying
// an Error does not pass through here and prints nothing again.
Error::Error(Tipo tipo, const std::string& texto, std::string detalle)
    : std::runtime_error(texto), tipo_(tipo), detalle_(std::move(detalle)) {
  // For whoever mends the program: the engine's own words, on request only
  // (they may hold a row's values).
  static const bool depurar = std::getenv("TIVORAN_DEPURAR_BD") != nullptr;
  if (depurar && !detalle_.empty()) std::cerr << "Tivoran (base de datos): " << detalle_ << std::endl;
}

// A Valor holds no data, only the engine's statement and a column number: it reads whatever row is
// current when asked. Take the value out before the next step(), and do not keep a Valor beyond
// its statement.
TipoValor Valor::tipo() const { return s_->tipo(columna_); }
bool Valor::is_null() const { return s_->is_null(columna_); }
DestinoServidor destino_servidor(const std::string& conexion) { return detalle::destino_postgresql(conexion); }

std::string Valor::text() const { return s_->text(columna_); }
std::string Valor::blob() const { return s_->blob(columna_); }
std::int64_t Valor::int64() const { return s_->int64(columna_); }
int Valor::integer() const { return static_cast<int>(s_->int64(columna_)); }
double Valor::real() const { return s_->real(columna_); }

Sentencia::Sentencia(Conexion& db, std::string_view sql) : s_(db.motor_interno().preparar(sql)) {}
Sentencia::~Sentencia() = default;
Sentencia::Sentencia(Sentencia&&) noexcept = default;
Sentencia& Sentencia::operator=(Sentencia&&) noexcept = default;

void Sentencia::bind_entero(int i, std::int64_t v) { s_->bind_entero(i, v); }
void Sentencia::bind(int i, double v) { s_->bind_real(i, v); }
void Sentencia::bind(int i, std::string_view v) { s_->bind_texto(i, v); }
void Sentencia::bind_bytes(int i, std::string_view v) { s_->bind_bytes(i, v); }
void Sentencia::bind_null(int i) { s_->bind_null(i); }
bool Sentencia::step() { return s_->step(); }
int Sentencia::exec() { return s_->exec(); }
void Sentencia::reset() { s_->reset(); }
// The index is checked here because SQLite leaves the result of reading a column out of range
// undefined.
Valor Sentencia::column(int i) const {
  if (i < 0 || i >= s_->column_count()) {
    throw Error(Error::Tipo::otro, "columna inexistente: " + std::to_string(i));
  }
  return Valor(s_.get(), i);
}
// Ignores ASCII case because PostgreSQL folds unquoted names to lower case: a column written as
// Nombre comes back as nombre. If two columns share a name, the first wins, so a join needs
// aliases.
Valor Sentencia::column(std::string_view nombre) const {
  const auto igual = [&](const std::string& otro) {
    return otro.size() == nombre.size() &&
           std::equal(otro.begin(), otro.end(), nombre.begin(), [](unsigned char a, unsigned char b) {
             return std::tolower(a) == std::tolower(b);
           });
  };
  for (int i = 0; i < s_->column_count(); ++i) {
    if (igual(s_->column_name(i))) return Valor(s_.get(), i);
  }
  throw Error(Error::Tipo::otro, "columna inexistente: " + std::string(nombre));
}
int Sentencia::column_count() const { return s_->column_count(); }
std::string Sentencia::column_name(int i) const { return s_->column_name(i); }
int Sentencia::parameter_count() const { return s_->parameter_count(); }

Conexion::Conexion(std::unique_ptr<detalle::ConexionMotor> c) : c_(std::move(c)) {}
Conexion::~Conexion() = default;
Conexion::Conexion(Conexion&&) noexcept = default;
Conexion& Conexion::operator=(Conexion&&) noexcept = default;

Conexion Conexion::archivo(const std::filesystem::path& ruta, bool lectura_larga) {
  return Conexion(detalle::conectar_sqlite(ruta, lectura_larga));
}
Conexion Conexion::servidor(const std::string& conexion) { return Conexion(detalle::conectar_postgresql(conexion)); }

std::optional<std::string> Conexion::revisar_conexion(const std::string& conexion) {
  return detalle::revisar_conexion_postgresql(conexion);
}

Motor Conexion::motor() const { return c_->motor(); }
void Conexion::exec(std::string_view sql) { c_->exec(sql); }
// No value means that the query gave no row; with SQLite, a NULL in the first column comes back as
// an empty string instead.
std::optional<std::string> Conexion::texto(std::string_view sql) {
  Sentencia s(*this, sql);
  if (!s.step()) return std::nullopt;
  return s.column(0).text();
}
// Gives 0 for no row as well as for a stored 0; use texto() where the difference matters.
std::int64_t Conexion::entero(std::string_view sql) {
  Sentencia s(*this, sql);
  return s.step() ? s.column(0).int64() : 0;
}
bool Conexion::en_transaccion() const { return c_->en_transaccion(); }
sqlite3* Conexion::sqlite() const { return c_->sqlite(); }

void Conexion::comenzar(ModoTransaccion modo) { c_->comenzar(modo); }
void Conexion::confirmar() { c_->confirmar(); }
void Conexion::deshacer() noexcept { c_->deshacer(); }
// The name goes into the SQL unquoted, here and in the two functions that end a savepoint, so it
// must be a plain identifier.
void Conexion::punto(std::string_view nombre) { c_->exec("SAVEPOINT " + std::string(nombre)); }
// The flag is cleared first, since exec() would otherwise refuse the very command that repairs the
// transaction. After punto("a") and a failed INSERT, volver_a("a") lets later statements and the
// commit go through. The savepoint itself remains and can be returned to again.
void Conexion::volver_a(std::string_view nombre) {
  c_->recuperada();
  c_->exec("ROLLBACK TO SAVEPOINT " + std::string(nombre));
}
void Conexion::anunciar(Tarea tarea) { c_->anunciar(tarea); }
// Keeps the changes made since the savepoint as part of the surrounding transaction. After a
// failure call volver_a() first, because a spoiled transaction refuses this too.
void Conexion::liberar(std::string_view nombre) { c_->exec("RELEASE SAVEPOINT " + std::string(nombre)); }

// If the begin throws, no object exists and the destructor does not run, so a transaction that was
// already open is not rolled back by it.
Transaccion::Transaccion(Conexion& db, ModoTransaccion modo) : db_(db) { db_.motor_interno().comenzar(modo); }
Transaccion::~Transaccion() {
  if (abierta_) db_.motor_interno().deshacer();
}
// abierta_ is cleared only after the engine has confirmed; when that throws, the destructor still
// rolls back, which does nothing if the transaction is already over.
void Transaccion::commit() {
  db_.motor_interno().confirmar();
  abierta_ = false;
}

// Gives code that works on the raw SQLite handle the same kinds and texts, as a value instead of
// an exception. fallar_sqlite does not return, so the last line only completes the function for
// the compiler.
Error error_sqlite(sqlite3* db, int codigo) {
  try {
    detalle::fallar_sqlite(db, codigo);
  } catch (const Error& e) {
    return e;
  }
  return Error(Error::Tipo::otro, "error de la base de datos");
}

// For `nombre` and ", " this gives string_agg(CAST(nombre AS TEXT), ', ') on the server and
// group_concat(nombre, ', ') on the file. The cast is needed because string_agg does not accept
// numbers, while group_concat converts them itself. Quotes are doubled in the separator only; the
// expression is inserted as it stands and must be SQL already.
std::string unir_textos(Motor motor, std::string_view expresion, std::string_view separador) {
  const std::string e(expresion);
  std::string sep;
  for (char c : separador) sep += c == '\'' ? std::string("''") : std::string(1, c);
  if (motor == Motor::servidor) return "string_agg(CAST(" + e + " AS TEXT), '" + sep + "')";
  return "group_concat(" + e + ", '" + sep + "')";
}

}  // namespace tivoran::bd
