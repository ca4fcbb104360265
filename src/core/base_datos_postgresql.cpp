// The PostgreSQL engine behind bd::Conexion, on libpq. Values travel as text
// with no declared type, so the server gives each parameter the type its
// place asks for, as SQLite's column affinity does.
#include "core/base_datos.h"
#include "core/base_datos_motor.h"

#include <libpq-fe.h>

#include <charconv>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unistd.h>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tivoran::bd::detalle {

namespace {

constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;

Error::Tipo tipo_de_estado(std::string_view estado) {
  if (estado == "23505") return Error::Tipo::duplicado;
  if (estado.starts_with("23") || estado.starts_with("22")) return Error::Tipo::regla;
  if (estado == "40001" || estado == "40P01") return Error::Tipo::conflicto;
  if (estado == "55P03" || estado == "55006") return Error::Tipo::ocupada;
  if (estado == "53100") return Error::Tipo::sin_espacio;
  if (estado == "25006" || estado == "42501") return Error::Tipo::solo_lectura;
  if (estado.starts_with("08") || estado.starts_with("57P")) return Error::Tipo::sin_conexion;
  if (estado == "58030") return Error::Tipo::disco;
  if (estado == "XX001" || estado == "XX002" || estado == "42P01" || estado == "42703") return Error::Tipo::danada;
  return Error::Tipo::otro;
}

// The writer lock of a school on a server: this class of lock ("tivo"),
// keyed by the schema that holds the school, so that schools kept side by
// side in one database do not wait for each other.
constexpr std::int32_t kCandadoEscritura = 0x7469766f;

// Who a desk is, as the desks waiting for it are told: carried in the
// session's application_name, which the server shows to every session of
// the same account. It holds 63 bytes of printable ASCII, so the text is
// "tivoran|<task>|<desk>|<user>", any byte but letters, digits and a few
// signs written as %XX.
std::mutex identidad_mutex;
std::string usuario_del_equipo;  // guarded by identidad_mutex

const std::string& nombre_del_equipo() {
  static const std::string nombre = [] {
    char b[256] = {};
    if (gethostname(b, sizeof b - 1) != 0) return std::string();
    return std::string(b);
  }();
  return nombre;
}

// Whole characters only, so that what is cut never leaves half of one.
std::string codificar(std::string_view texto, std::size_t cabe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string salida;
  std::size_t i = 0;
  while (i < texto.size()) {
    const auto b = static_cast<unsigned char>(texto[i]);
    const std::size_t largo = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    std::string pieza;
    for (std::size_t k = i; k < std::min(i + largo, texto.size()); ++k) {
      const auto c = static_cast<unsigned char>(texto[k]);
      // Letters, digits and a few signs as they are: the name also goes
      // into a SET as a quoted literal.
      const bool letra_o_cifra = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letra_o_cifra || std::string_view(" .-_@()").find(static_cast<char>(c)) != std::string_view::npos) {
        pieza += static_cast<char>(c);
      } else {
        pieza += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    if (salida.size() + pieza.size() > cabe) break;
    salida += pieza;
    i += largo;
  }
  return salida;
}

std::string decodificar(std::string_view texto) {
  std::string salida;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    int v = 0;
    if (texto[i] == '%' && i + 2 < texto.size() &&
        std::from_chars(texto.data() + i + 1, texto.data() + i + 3, v, 16).ptr == texto.data() + i + 3) {
      salida += static_cast<char>(v);
      i += 2;
    } else {
      salida += texto[i];
    }
  }
  return salida;
}

char letra_de(Tarea tarea) {
  switch (tarea) {
    case Tarea::restauracion: return 'R';
    case Tarea::cambio_ciclo: return 'C';
    case Tarea::actualizacion: return 'A';
    case Tarea::recuperacion: return 'U';
    case Tarea::cambios: break;
  }
  return 'E';
}

std::string nombre_de_sesion(Tarea tarea) {
  std::string usuario;
  {
    std::lock_guard<std::mutex> cerrojo(identidad_mutex);
    usuario = usuario_del_equipo;
  }
  std::string nombre = std::string("tivoran|") + letra_de(tarea) + "|" + codificar(nombre_del_equipo(), 30) + "|";
  return nombre + codificar(usuario, 63 - nombre.size());
}

// The desk and what it does, from another session's name; empty for a
// session that is not this program's (or of a version that does not say).
std::string quien_es(std::string_view nombre) {
  std::vector<std::string_view> partes;
  for (std::size_t desde = 0;;) {
    const std::size_t barra = nombre.find('|', desde);
    partes.push_back(nombre.substr(desde, barra == std::string_view::npos ? barra : barra - desde));
    if (barra == std::string_view::npos) break;
    desde = barra + 1;
  }
  if (partes.size() != 4 || partes[0] != "tivoran" || partes[1].size() != 1) return {};
  const std::string equipo = decodificar(partes[2]);
  const std::string usuario = decodificar(partes[3]);
  std::string quien = "el equipo «" + (equipo.empty() ? std::string("sin nombre") : equipo) + "»";
  if (!usuario.empty()) quien += " (usuario «" + usuario + "»)";
  switch (partes[1][0]) {
    case 'R': return quien + " está restaurando un respaldo; espere a que termine";
    case 'C': return quien + " está iniciando el nuevo ciclo escolar; espere a que termine";
    case 'A': return quien + " está actualizando el formato de la base de datos; espere a que termine";
    case 'U': return quien + " está recuperando el acceso de un administrador; espere a que termine";
    default: return quien + " está guardando cambios; intente de nuevo en un momento";
  }
}

// Which desk holds the school's writer lock, asked on a connection of its
// own (the waiting one's transaction has failed). Never the asking session
// itself: it may hold the lock and wait for a table someone else locked.
std::string quien_tiene_la_escuela(PGconn* c) noexcept {
  PQconninfoOption* opciones = PQconninfo(c);
  if (!opciones) return {};
  std::vector<const char*> claves;
  std::vector<const char*> valores;
  for (PQconninfoOption* o = opciones; o->keyword; ++o) {
    if (!o->val || std::string_view(o->keyword) == "application_name") continue;
    claves.push_back(o->keyword);
    valores.push_back(o->val);
  }
  claves.push_back("application_name");
  valores.push_back("tivoran");
  claves.push_back(nullptr);
  valores.push_back(nullptr);
  PGconn* otra = PQconnectdbParams(claves.data(), valores.data(), 0);
  PQconninfoFree(opciones);
  std::string quien;
  if (otra && PQstatus(otra) == CONNECTION_OK) {
    const std::string pid = std::to_string(PQbackendPID(c));
    const char* parametros[] = {pid.c_str()};
    PGresult* r = PQexecParams(
        otra,
        ("SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
         "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.classid = " +
         std::to_string(kCandadoEscritura) +
         " AND l.objid = hashtext(COALESCE(current_schema(), ''))::oid "
         "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
         "AND l.pid <> $1::int LIMIT 1")
            .c_str(),
        1, nullptr, parametros, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)) {
      quien = quien_es(PQgetvalue(r, 0, 0));
    }
    PQclear(r);
  }
  PQfinish(otra);
  return quien;
}

// The server's own words stay in the detail: they are English and may hold
// the values of a row.
[[noreturn]] void fallar(PGconn* c, const PGresult* r) {
  const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const std::string detalle = r ? PQresultErrorMessage(r) : (c ? PQerrorMessage(c) : "");
  Error::Tipo tipo = estado ? tipo_de_estado(estado) : Error::Tipo::otro;
  if (!estado && (!c || PQstatus(c) == CONNECTION_BAD)) tipo = Error::Tipo::sin_conexion;
  if (estado && std::string_view(estado) == "25P02") throw Error(Error::Tipo::otro, kTransaccionFallida, detalle);
  // Raised by a trigger someone added to the store: its words, as the file
  // gives them.
  if (estado && std::string_view(estado) == "P0001" && r) {
    throw Error(Error::Tipo::otro, PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY), detalle);
  }
  std::string texto = texto_de(tipo, Motor::servidor);
  std::string quien;
  if (tipo == Error::Tipo::ocupada && c) {
    quien = quien_tiene_la_escuela(c);
    if (!quien.empty()) texto = "la base de datos está en uso: " + quien;
  }
  if (tipo == Error::Tipo::otro && estado) {
    texto += " (código " + std::string(estado) + ")";
    // A fault of the program's own SQL: what the server said goes to the
    // log for whoever mends it (never the values of a row: those come with
    // the data errors, which are not logged).
    std::cerr << "Tivoran: el servidor rechazó una sentencia: " << (r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : "")
              << std::endl;
  }
  Error error(tipo, texto, detalle);
  error.poner_quien(std::move(quien));
  throw error;
}

// `?` and `?N` become `$N`, outside quoted text, quoted names and comments.
std::string traducir(std::string_view sql, int& parametros) {
  std::string salida;
  salida.reserve(sql.size() + 16);
  int siguiente = 0;
  parametros = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t fin = sql.find(c, i + 1);
      const std::size_t hasta = fin == std::string_view::npos ? sql.size() : fin + 1;
      salida.append(sql.substr(i, hasta - i));
      i = hasta - 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t fin = sql.find('\n', i);
      const std::size_t hasta = fin == std::string_view::npos ? sql.size() : fin;
      salida.append(sql.substr(i, hasta - i));
      i = hasta - 1;
    } else if (c == '?') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      int numero = 0;
      if (j > i + 1) {
        std::from_chars(sql.data() + i + 1, sql.data() + j, numero);
      } else {
        numero = ++siguiente;
      }
      salida += '$' + std::to_string(numero);
      parametros = std::max(parametros, numero);
      i = j - 1;
    } else {
      salida += c;
    }
  }
  return salida;
}

void sin_avisos(void*, const char*) {}

class ConexionPg;

// The statements one connection has run, by their text: one run a second
// time is prepared on the server and kept for the connection's life, so
// that a loop (an import's rows, a grid's cells) is parsed and planned once
// however many statement objects it builds. A connection given back to the
// pool forgets them all (DISCARD ALL), and so does its next user's cache,
// which starts empty.
struct PreparadasPg {
  struct Uso {
    int veces = 0;
    std::string nombre;  // empty until prepared
  };
  static constexpr std::size_t kMaximo = 256;  // texts built per call (IN lists) must not grow it forever
  std::unordered_map<std::string, Uso> usos;
  int contador = 0;
};

class SentenciaPg final : public SentenciaMotor {
 public:
  SentenciaPg(PGconn* c, PreparadasPg& preparadas, std::string_view sql) : c_(c), preparadas_(preparadas) {
    sql_ = traducir(sql, parametros_);
    valores_.resize(static_cast<std::size_t>(parametros_));
  }
  ~SentenciaPg() override { PQclear(res_); }

  void bind_entero(int i, std::int64_t v) override { valor(i) = std::to_string(v); }
  void bind_real(int i, double v) override {
    char texto[32];
    const auto [fin, ec] = std::to_chars(texto, texto + sizeof texto, v);
    valor(i) = std::string(texto, ec == std::errc() ? fin : texto);
  }
  void bind_texto(int i, std::string_view v) override { valor(i) = std::string(v); }
  void bind_null(int i) override { valor(i).reset(); }
  // Bytes travel in bytea's hex form, which the server reads wherever a
  // bytea is expected.
  void bind_bytes(int i, std::string_view v) override {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex = "\\x";
    hex.reserve(2 + v.size() * 2);
    for (const char c : v) {
      const auto b = static_cast<unsigned char>(c);
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    valor(i) = std::move(hex);
  }

  bool step() override {
    if (!res_) ejecutar();
    ++fila_;
    return fila_ < PQntuples(res_);
  }
  int exec() override {
    if (!res_) ejecutar();
    fila_ = PQntuples(res_);
    const char* cambiadas = PQcmdTuples(res_);
    return cambiadas && *cambiadas ? std::atoi(cambiadas) : 0;
  }
  void reset() override {
    PQclear(res_);
    res_ = nullptr;
    fila_ = -1;
  }
  int column_count() const override { return res_ ? PQnfields(res_) : 0; }
  int parameter_count() const override { return parametros_; }
  std::string column_name(int i) const override { return res_ ? PQfname(res_, i) : ""; }
  bool is_null(int i) const override { return !en_fila() || PQgetisnull(res_, fila_, i); }
  TipoValor tipo(int i) const override {
    if (is_null(i)) return TipoValor::nulo;
    switch (PQftype(res_, i)) {
      case kBoolOid:
      case 20:  // int8
      case 21:  // int2
      case 23:  // int4
        return TipoValor::entero;
      case 700:   // float4
      case 701:   // float8
      case 1700:  // numeric
        return TipoValor::real;
      default: return TipoValor::texto;
    }
  }
  std::string text(int i) const override {
    if (is_null(i)) return {};
    if (PQftype(res_, i) == kBoolOid) return *PQgetvalue(res_, fila_, i) == 't' ? "1" : "0";
    return std::string(PQgetvalue(res_, fila_, i), static_cast<std::size_t>(PQgetlength(res_, fila_, i)));
  }
  std::int64_t int64(int i) const override {
    if (is_null(i)) return 0;
    if (PQftype(res_, i) == kBoolOid) return *PQgetvalue(res_, fila_, i) == 't' ? 1 : 0;
    return entero_de_texto(PQgetvalue(res_, fila_, i));
  }
  double real(int i) const override { return is_null(i) ? 0.0 : real_de_texto(text(i)); }
  std::string blob(int i) const override {
    if (is_null(i)) return {};
    if (PQftype(res_, i) != kByteaOid) return text(i);
    std::size_t largo = 0;
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(res_, fila_, i)), &largo);
    if (!bytes) throw Error(Error::Tipo::otro, "no hay memoria para leer una imagen del servidor");
    std::string salida(reinterpret_cast<const char*>(bytes), largo);
    PQfreemem(bytes);
    return salida;
  }

 private:
  std::optional<std::string>& valor(int i) {
    if (i < 1 || i > parametros_) {
      throw Error(Error::Tipo::otro, "parámetro inexistente: " + std::to_string(i));
    }
    return valores_[static_cast<std::size_t>(i - 1)];
  }
  bool en_fila() const { return res_ && fila_ >= 0 && fila_ < PQntuples(res_); }

  // The name of this text's prepared statement on the server; empty for a
  // text run the first time, which is sent with its values in one go.
  const std::string& preparada() {
    static const std::string kSinNombre;
    auto uso = preparadas_.usos.find(sql_);
    if (uso == preparadas_.usos.end()) {
      if (preparadas_.usos.size() < PreparadasPg::kMaximo) preparadas_.usos.emplace(sql_, PreparadasPg::Uso{1, {}});
      return kSinNombre;
    }
    if (!uso->second.nombre.empty()) return uso->second.nombre;
    if (++uso->second.veces < 2) return kSinNombre;
    const std::string nombre = "t" + std::to_string(++preparadas_.contador);
    PGresult* p = PQprepare(c_, nombre.c_str(), sql_.c_str(), parametros_, nullptr);
    if (PQresultStatus(p) != PGRES_COMMAND_OK) {
      try {
        fallar(c_, p);
      } catch (...) {
        PQclear(p);
        throw;
      }
    }
    PQclear(p);
    uso->second.nombre = nombre;
    return uso->second.nombre;
  }

  void ejecutar() {
    std::vector<const char*> valores(valores_.size());
    for (std::size_t i = 0; i < valores_.size(); ++i) valores[i] = valores_[i] ? valores_[i]->c_str() : nullptr;
    const std::string& nombre = preparada();
    res_ = nombre.empty()
               ? PQexecParams(c_, sql_.c_str(), parametros_, nullptr, valores.data(), nullptr, nullptr, 0)
               : PQexecPrepared(c_, nombre.c_str(), parametros_, valores.data(), nullptr, nullptr, 0);
    fila_ = -1;
    const ExecStatusType estado = PQresultStatus(res_);
    if (estado != PGRES_TUPLES_OK && estado != PGRES_COMMAND_OK) {
      PGresult* r = res_;
      res_ = nullptr;
      try {
        fallar(c_, r);
      } catch (...) {
        PQclear(r);
        throw;
      }
    }
  }

  PGconn* c_;
  PreparadasPg& preparadas_;
  std::string sql_;
  int parametros_ = 0;
  std::vector<std::optional<std::string>> valores_;
  PGresult* res_ = nullptr;
  int fila_ = -1;
};

// Connections that finished their work wait here for the next operation of
// this process: opening one costs a network handshake, a password check and
// a new server process, far more than the reads of a whole screen. Each
// waits clean (DISCARD ALL) and idle; one the server closed meanwhile is
// dropped when taken. A child process never takes its parent's.
class Reserva {
 public:
  PGconn* tomar(const std::string& conexion) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = libres_.begin(); it != libres_.end();) {
      if (it->conexion != conexion || it->pid != ::getpid()) {
        ++it;
        continue;
      }
      PGconn* c = it->c;
      it = libres_.erase(it);
      PQconsumeInput(c);
      if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE) return c;
      PQfinish(c);
    }
    return nullptr;
  }
  // Answers false when the connection was not kept (the caller closes it).
  bool devolver(const std::string& conexion, PGconn* c) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t mismas = 0;
    for (const Libre& l : libres_) mismas += l.conexion == conexion;
    if (mismas >= kMaximo) return false;
    libres_.push_back({conexion, c, ::getpid()});
    return true;
  }

 private:
  static constexpr std::size_t kMaximo = 4;
  struct Libre {
    std::string conexion;
    PGconn* c;
    pid_t pid;
  };
  std::mutex mutex_;
  std::list<Libre> libres_;
};

Reserva& reserva() {
  // Never destroyed: connections still waiting at exit close with the process.
  static Reserva* r = new Reserva;
  return *r;
}

class ConexionPg final : public ConexionMotor {
 public:
  explicit ConexionPg(const std::string& conexion) : conexion_(conexion) {
    c_ = reserva().tomar(conexion);
    if (c_) return;
    // The school's connection string first; what the program needs after it.
    const char* claves[] = {"dbname", "client_encoding", "application_name", nullptr};
    const std::string nombre = nombre_de_sesion(Tarea::cambios);
    const char* valores[] = {conexion.c_str(), "UTF8", nombre.c_str(), nullptr};
    c_ = PQconnectdbParams(claves, valores, 1);
    if (!c_ || PQstatus(c_) != CONNECTION_OK) {
      const std::string detalle = c_ ? PQerrorMessage(c_) : "";
      const bool falta_clave = c_ && PQconnectionNeedsPassword(c_);
      PQfinish(c_);
      c_ = nullptr;
      throw Error(Error::Tipo::sin_conexion,
                  falta_clave ? "el servidor de la base de datos pide una contraseña y no hay una guardada para "
                                "esta cuenta (archivo ~/.pgpass, privado, 0600)"
                              : "no se pudo conectar con el servidor de la base de datos (revise la dirección en la "
                                "configuración, que el servidor esté encendido y la red de la escuela)",
                  detalle);
    }
    nombre_puesto_ = nombre;
    PQsetNoticeProcessor(c_, sin_avisos, nullptr);
    // A lock held by another desk is waited for as briefly as a file's.
    exec("SET lock_timeout = " + std::to_string(kStoreBusyWait.count()));
  }
  ~ConexionPg() override {
    if (c_ && PQstatus(c_) == CONNECTION_OK && PQtransactionStatus(c_) == PQTRANS_IDLE && limpiar() &&
        reserva().devolver(conexion_, c_)) {
      return;
    }
    PQfinish(c_);
  }

  Motor motor() const override { return Motor::servidor; }
  std::unique_ptr<SentenciaMotor> preparar(std::string_view sql) override {
    return std::make_unique<SentenciaPg>(c_, preparadas_, sql);
  }
  void exec(std::string_view sql) override {
    PGresult* r = PQexec(c_, std::string(sql).c_str());
    const ExecStatusType estado = PQresultStatus(r);
    if (estado == PGRES_COMMAND_OK || estado == PGRES_TUPLES_OK) {
      PQclear(r);
      return;
    }
    try {
      fallar(c_, r);
    } catch (...) {
      PQclear(r);
      throw;
    }
  }
  bool en_transaccion() const override {
    const PGTransactionStatusType t = PQtransactionStatus(c_);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
  }
  // A writer takes the school's writer lock first, as a file's writer does
  // (BEGIN IMMEDIATE): what an operation read before writing is still true
  // when it writes, whichever desks write at the same time. It waits as long
  // as a file's writer would, then fails as "busy".
  void comenzar(ModoTransaccion modo) override {
    if (modo != escritura) {
      exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
      return;
    }
    // Who this desk is goes with the first write after a login or logout,
    // in the same round trip.
    const std::string nombre = nombre_de_sesion(Tarea::cambios);
    const std::string presentarse = nombre == nombre_puesto_ ? "" : "SET application_name = '" + nombre + "'; ";
    try {
      exec(presentarse + "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kCandadoEscritura) +
           ", hashtext(COALESCE(current_schema(), '')))");
      nombre_puesto_ = nombre;
    } catch (...) {
      deshacer();
      throw;
    }
  }
  void anunciar(Tarea tarea) override { exec("SET LOCAL application_name = '" + nombre_de_sesion(tarea) + "'"); }
  void confirmar() override {
    // A transaction that failed is rolled back by COMMIT without a word:
    // that must not read as saved.
    if (PQtransactionStatus(c_) == PQTRANS_INERROR) {
      exec("ROLLBACK");
      throw Error(Error::Tipo::otro, kTransaccionFallida);
    }
    exec("COMMIT");
  }
  void deshacer() noexcept override {
    if (en_transaccion()) PQclear(PQexec(c_, "ROLLBACK"));
  }

 private:
  // What one operation set on the session goes before the next one gets it.
  bool limpiar() noexcept {
    for (const std::string& orden : {std::string("DISCARD ALL"),
                                    "SET lock_timeout = " + std::to_string(kStoreBusyWait.count())}) {
      PGresult* r = PQexec(c_, orden.c_str());
      const bool bien = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
      if (!bien) return false;
    }
    return true;
  }

  std::string conexion_;
  PGconn* c_ = nullptr;
  PreparadasPg preparadas_;
  std::string nombre_puesto_;  // the session's application_name, when known
};

}  // namespace

std::optional<std::string> revisar_conexion_postgresql(const std::string& conexion) {
  char* error = nullptr;
  PQconninfoOption* opciones = PQconninfoParse(conexion.c_str(), &error);
  if (!opciones) {
    PQfreemem(error);
    return std::string(
        "La dirección del servidor no es válida. Escríbala como postgresql://usuario@servidor/base o como "
        "\"host=servidor dbname=base user=usuario\".");
  }
  bool con_clave = false;
  for (const PQconninfoOption* o = opciones; o->keyword; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) con_clave = true;
  }
  PQconninfoFree(opciones);
  if (con_clave) {
    return std::string(
        "La dirección del servidor no debe llevar la contraseña: quítela y guárdela en el archivo de contraseñas "
        "de PostgreSQL de esta cuenta (~/.pgpass, con permisos 0600).");
  }
  return std::nullopt;
}

DestinoServidor destino_postgresql(const std::string& conexion) {
  DestinoServidor destino;
  char* error = nullptr;
  PQconninfoOption* opciones = PQconninfoParse(conexion.c_str(), &error);
  PQfreemem(error);
  const auto valor = [&](std::string_view clave, const char* variable) -> std::string {
    for (const PQconninfoOption* o = opciones; o && o->keyword; ++o) {
      if (clave == o->keyword && o->val && *o->val) return o->val;
    }
    const char* del_entorno = std::getenv(variable);
    return del_entorno ? del_entorno : "";
  };
  destino.servidor = valor("host", "PGHOST");
  // A socket folder is this computer.
  if (destino.servidor.empty() || destino.servidor.front() == '/') destino.servidor = "este equipo";
  destino.base = valor("dbname", "PGDATABASE");
  if (destino.base.empty()) destino.base = valor("user", "PGUSER");
  PQconninfoFree(opciones);
  return destino;
}

std::unique_ptr<ConexionMotor> conectar_postgresql(const std::string& conexion) {
  return std::make_unique<ConexionPg>(conexion);
}

}  // namespace tivoran::bd::detalle

namespace tivoran::bd {

void fijar_usuario_del_equipo(const std::string& usuario) {
  std::lock_guard<std::mutex> cerrojo(detalle::identidad_mutex);
  detalle::usuario_del_equipo = usuario;
}

}  // namespace tivoran::bd
