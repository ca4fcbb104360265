// The operations reserved to the role "Administrador" (accounts,
// configuration, backups and restores, the new school year) refuse any other
// acting user themselves: with several desks, the window's buttons are no
// boundary. No other right is invented: a "Docente" still captures grades.
// The suite runs once per engine.
#include "core/respaldo.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "modules/cambio_ciclo.h"
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "modules/usuarios.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tivoran {
namespace {

using testing::TestStore;

struct Escuela {
  TestStore t;
  std::int64_t administrador = 0;
  std::int64_t docente = 0;
  std::int64_t administrador_inactivo = 0;

  Escuela() {
    Usuarios usuarios(t.store());
    administrador = t.scalar_int("SELECT id_usuario FROM Usuarios WHERE rol = 'Administrador' AND activo = 1");
    docente = std::get<std::int64_t>(usuarios.crear_usuario("Doc", "Docente", "doc", "clave", administrador));
    administrador_inactivo =
        std::get<std::int64_t>(usuarios.crear_usuario("Ex", "Administrador", "ex", "clave", administrador));
    EXPECT_EQ(usuarios.actualizar_usuario(administrador_inactivo, {}, {}, {}, false, administrador),
              "Usuario ID " + std::to_string(administrador_inactivo) + " actualizado exitosamente.");
  }
  // Everything an operation could change, to see that a refusal changed nothing.
  std::string estado() const {
    return t.joined("SELECT username || ':' || rol || ':' || activo FROM Usuarios ORDER BY id_usuario") + "|" +
           t.joined("SELECT nombre || '=' || COALESCE(valor, '') FROM Parametros ORDER BY nombre") + "|" +
           std::to_string(t.scalar_int("SELECT COUNT(*) FROM LogActividad"));
  }
};

TEST(Roles, ReservedOperationsRefuseAnyActingUserButAnActiveAdministrator) {
  Escuela e;
  const Store& store = e.t.store();
  const UbicacionDatos datos = UbicacionDatos::for_store(store);
  Usuarios usuarios(store);
  ControlEscolar control(store);
  CambioCiclo ciclo(store, [](const OpcionesRespaldo&) { return ResultadoRespaldo{}; });
  // A backup to restore, taken by the administrator.
  OpcionesRespaldo del_administrador;
  del_administrador.id_usuario = e.administrador;
  const auto zip = e.t.dir() / "respaldo.zip";
  crear_respaldo(datos, zip, del_administrador);

  const std::string refused = kSoloAdministrador;
  for (const std::int64_t quien : {e.docente, e.administrador_inactivo}) {
    SCOPED_TRACE(quien);
    const std::string antes = e.estado();
    const auto creada = usuarios.crear_usuario("Nuevo", "Docente", "nuevo", "clave", quien);
    ASSERT_TRUE(std::holds_alternative<std::string>(creada));
    EXPECT_EQ(std::get<std::string>(creada), "Error: " + refused);
    EXPECT_EQ(usuarios.actualizar_usuario(e.docente, {}, "Administrador", {}, std::nullopt, quien), "Error: " + refused);
    EXPECT_EQ(control.actualizar_parametros({{"NOMBRE_INSTITUCION", "Otra"}}, quien),
              "Error al guardar configuración: " + refused);
    const ResultadoCambioCiclo r = ciclo.generar_cambio_ciclo(ciclo.proponer(), quien);
    EXPECT_FALSE(r.exito);
    EXPECT_EQ(r.mensaje, refused);
    OpcionesRespaldo suyo;
    suyo.id_usuario = quien;
    try {
      crear_respaldo(datos, e.t.dir() / "otro.zip", suyo);
      ADD_FAILURE() << "a backup by hand was taken";
    } catch (const ErrorRespaldo& error) {
      EXPECT_EQ(std::string(error.what()), refused);
    }
    EXPECT_FALSE(std::filesystem::exists(e.t.dir() / "otro.zip"));
    try {
      restaurar_respaldo(datos, zip, suyo);
      ADD_FAILURE() << "a restore was made";
    } catch (const ErrorRespaldo& error) {
      EXPECT_EQ(std::string(error.what()), refused);
    }
    EXPECT_EQ(e.estado(), antes);
  }

  // The daily backup is the program's own, whoever logged in first.
  OpcionesRespaldo al_entrar;
  al_entrar.id_usuario = e.docente;
  EXPECT_NO_THROW(crear_respaldo_automatico(datos, al_entrar));
  // A teacher captures grades for any group, as always.
  e.t.exec(
      "INSERT INTO Estudiantes (id_estudiante, folio, curp, nombre_completo, grupo, turno, cct, estatus, "
      "ciclo_escolar) SELECT 1, 'F1', 'C1', 'Ana', '3K', 'Matutino', 'X', 'Inscrito', valor FROM Parametros "
      "WHERE nombre = 'CICLO_ESCOLAR'");
  EXPECT_EQ(Evaluacion(store).cargar_calificaciones({{1, 1, 1, 8.0}}, e.docente),
            "Carga de 1 calificaciones realizada exitosamente.");
  // The administrator may do what the others may not.
  EXPECT_EQ(control.actualizar_parametros({{"NOMBRE_INSTITUCION", "Otra"}}, e.administrador),
            "Configuración guardada exitosamente.");
  EXPECT_NO_THROW(restaurar_respaldo(datos, zip, del_administrador));
}

// An administrator's access recovered on either engine: an account that
// exists becomes an active administrator with the new password, and an
// unknown name is created as one.
TEST(Roles, AdministratorAccessIsRecoveredOnEitherEngine) {
  Escuela e;
  EXPECT_FALSE(recuperar_administrador(e.t.store(), "doc", "Nueva-Clave-1"));
  EXPECT_EQ(e.t.scalar_text("SELECT rol || ':' || activo FROM Usuarios WHERE username = 'doc'"), "Administrador:1");
  EXPECT_TRUE(recuperar_administrador(e.t.store(), "rescate", "Nueva-Clave-2"));
  EXPECT_EQ(e.t.scalar_text("SELECT rol || ':' || activo FROM Usuarios WHERE username = 'rescate'"),
            "Administrador:1");
  EXPECT_THROW(recuperar_administrador(e.t.store(), "", "x"), SetupError);
}

}  // namespace
}  // namespace tivoran
