#pragma once
// What each engine behind bd::Conexion provides. Only the engines and
// base_datos.cpp include this.
#include "core/base_datos.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tivoran::bd::detalle {

class SentenciaMotor {
 public:
  virtual ~SentenciaMotor() = default;
  virtual void bind_entero(int i, std::int64_t v) = 0;
  virtual void bind_real(int i, double v) = 0;
  virtual void bind_texto(int i, std::string_view v) = 0;
  virtual void bind_null(int i) = 0;
  virtual void bind_bytes(int i, std::string_view v) = 0;
  virtual bool step() = 0;
  virtual int exec() = 0;
  virtual void reset() = 0;
  virtual int column_count() const = 0;
  virtual int parameter_count() const = 0;
  virtual std::string column_name(int i) const = 0;
  virtual bool is_null(int i) const = 0;
  virtual TipoValor tipo(int i) const = 0;
  virtual std::string text(int i) const = 0;
  virtual std::int64_t int64(int i) const = 0;
  virtual double real(int i) const = 0;
  virtual std::string blob(int i) const = 0;
};

class ConexionMotor {
 public:
  virtual ~ConexionMotor() = default;
  virtual Motor motor() const = 0;
  virtual std::unique_ptr<SentenciaMotor> preparar(std::string_view sql) = 0;
  virtual void exec(std::string_view sql) = 0;
  virtual bool en_transaccion() const = 0;
  virtual void comenzar(ModoTransaccion modo) = 0;
  virtual void confirmar() = 0;
  virtual void deshacer() noexcept = 0;
  // After ROLLBACK TO: the transaction is usable again.
  virtual void recuperada() {}
  virtual void anunciar(Tarea) {}
  virtual sqlite3* sqlite() const { return nullptr; }
};

// Raises the error of a failed call of SQLite's C interface.
[[noreturn]] void fallar_sqlite(sqlite3* db, int codigo);
Error::Tipo tipo_sqlite(int extendido);
std::unique_ptr<ConexionMotor> conectar_sqlite(const std::filesystem::path& ruta, bool lectura_larga);
std::unique_ptr<ConexionMotor> conectar_postgresql(const std::string& conexion);
std::optional<std::string> revisar_conexion_postgresql(const std::string& conexion);
DestinoServidor destino_postgresql(const std::string& conexion);

// What a statement inside a transaction that already failed answers, on
// either engine: the transaction can only be rolled back.
inline constexpr const char* kTransaccionFallida =
    "un paso anterior de la operación falló y no se guardó nada de ella";

// The Spanish text of each kind of error, for a file or a server.
std::string texto_de(Error::Tipo tipo, Motor motor);

// Numbers read from text as SQLite reads them: the leading number, 0 when
// there is none; independent of the process's locale.
std::int64_t entero_de_texto(std::string_view texto);
double real_de_texto(std::string_view texto);

}  // namespace tivoran::bd::detalle
