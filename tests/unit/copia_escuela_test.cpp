// A school carried between stores keeps every value and its kind, from the
// engine under test to a file and, on a server run, from a file to the server.
#include "core/copia_escuela.h"
#include "core/migracion.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "support/test_store.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// A school with what stresses a copy: accents and quotes, nulls, reals that
// are not short decimals, a past cycle and a parameter without value.
void llenar(const TestStore& t) {
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus, "
      "ciclo_escolar, ruta_foto_qr, ruta_foto) VALUES "
      "('F1', 'C1', 'ÑÚÑEZ O''Brien, José', '2012-01-31', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027', "
      "'assets/qr/F1_qr.png', NULL),"
      "('F2', 'C2', NULL, NULL, NULL, NULL, 'X', NULL, NULL, '', 'assets/fotos/F2_foto.jpg')");
  t.exec(
      "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES "
      "(1, 1, 1, 8.1, '2026-2027'), (1, 2, 1, NULL, '2026-2027'), (1, 1, 2, 0.30000000000000004, '2026-2027'),"
      "(2, 14, 3, 10, '2025-2026')");
  t.exec("INSERT INTO HistorialCiclos VALUES (2, '2025-2026', '3B', 'Vespertino', 'Egresado')");
  t.exec("INSERT INTO Parametros (nombre, valor) VALUES ('SIN_VALOR', NULL)");
  t.exec("INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'PRUEBA', 'línea\nsegunda')");
}

// An empty store file in the test's folder, holding only the schema.
bd::Conexion archivo_vacio(const std::filesystem::path& ruta) {
  SQLite::Database(ruta.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  bd::Conexion db = bd::Conexion::archivo(ruta);
  bd::Transaccion tx(db);
  crear_esquema_vacio(db);
  tx.commit();
  return db;
}

TEST(CopiaEscuela, ASchoolCopiedBetweenEnginesIsTheSameSchool) {
  TestStore t;
  llenar(t);
  bd::Conexion origen = t.store().conectar();
  const std::string huella = huella_de_filas(origen);
  const std::vector<std::int64_t> filas = contar_filas(origen);

  bd::Conexion archivo = archivo_vacio(t.dir() / "copia.db");
  {
    bd::Transaccion tx(archivo);
    copiar_filas(origen, archivo);
    tx.commit();
  }
  EXPECT_EQ(contar_filas(archivo), filas);
  EXPECT_EQ(huella_de_filas(archivo), huella);
  EXPECT_EQ(store_format(archivo), kStoreFormat);
  EXPECT_FALSE(check_store(t.dir() / "copia.db").has_value());
  if (!t.en_servidor()) return;

  // And from that file onto an empty server database.
  TestStore destino;
  bd::Conexion servidor = destino.store().conectar();
  for (const auto& tabla : tablas_escuela()) servidor.exec("DELETE FROM " + std::string(tabla.nombre));
  {
    bd::Transaccion tx(servidor);
    copiar_filas(archivo, servidor);
    ajustar_contadores(servidor);
    tx.commit();
  }
  EXPECT_EQ(huella_de_filas(servidor), huella);
  // New rows take ids after the copied ones.
  EXPECT_EQ(servidor.entero("INSERT INTO Estudiantes (folio, curp, cct) VALUES ('F3', 'C3', 'X') "
                            "RETURNING id_estudiante"),
            3);
}

// A value the file took loosely and a server refuses stops the copy whole.
TEST(CopiaEscuela, AValueTheServerCannotHoldStopsTheCopy) {
  TestStore t;
  if (!t.en_servidor()) {
    // On the file the copy keeps the loose value as it is.
    TestStore origen;
    origen.exec("INSERT INTO Calificaciones VALUES (1, 1, 'primero', 8, '2026-2027')");
    bd::Conexion de = origen.store().conectar();
    bd::Conexion a = archivo_vacio(t.dir() / "copia.db");
    copiar_filas(de, a);
    EXPECT_EQ(huella_de_filas(a), huella_de_filas(de));
    return;
  }
  bd::Conexion archivo = archivo_vacio(t.dir() / "origen.db");
  archivo.exec("INSERT INTO Calificaciones VALUES (1, 1, 'primero', 8, '2026-2027')");
  bd::Conexion servidor = t.store().conectar();
  for (const auto& tabla : tablas_escuela()) servidor.exec("DELETE FROM " + std::string(tabla.nombre));
  bd::Transaccion tx(servidor);
  try {
    copiar_filas(archivo, servidor);
    ADD_FAILURE() << "a text period went into an integer column";
  } catch (const bd::Error& e) {
    EXPECT_EQ(e.tipo(), bd::Error::Tipo::regla);
  }
}

// A school kept in a file moves onto an empty server database with its
// photos and QR images; the file is left as it was, and a database that
// already holds a school is refused untouched.
TEST(CopiaEscuela, MigratingAFileSchoolOntoAServerKeepsEveryRowAndImage) {
  TestStore t;
  if (!t.en_servidor()) GTEST_SKIP() << "moving a school needs a server";
  const fs::path carpeta = t.dir() / "escuela";
  fs::create_directories(carpeta / "database");
  create_store(carpeta / "database" / "tivoran.db", std::string("Clave-Migrar-1"),
               std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{16}});
  bd::Conexion archivo = bd::Conexion::archivo(carpeta / "database" / "tivoran.db");
  archivo.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, cct, estatus, ciclo_escolar, ruta_foto_qr, ruta_foto) "
      "VALUES ('F1', 'C1', 'Ñúñez', 'X', 'Inscrito', '2026-2027', 'assets/qr/F1_qr.png', 'assets/fotos/F1_foto.jpg')");
  archivo.exec("INSERT INTO Calificaciones VALUES (1, 1, 1, 9.5, '2026-2027')");
  const std::string foto = std::string("\xFF\xD8\x00", 3) + std::string(2000, '\x01');
  fs::create_directories(carpeta / "assets" / "fotos");
  fs::create_directories(carpeta / "assets" / "qr");
  testing::write_file(carpeta / "assets" / "fotos" / "F1_foto.jpg", foto);
  testing::write_file(carpeta / "assets" / "qr" / "F1_qr.png", "qr");
  testing::write_file(carpeta / "assets" / "qr" / ".F2_qr.png.tmp-1", "a half-written image");
  const std::string antes = testing::read_file(carpeta / "database" / "tivoran.db");

  // The test's schema emptied: an empty database on the server.
  for (const char* tabla : {"Imagenes", "FormatoAlmacen"}) t.exec(std::string("DROP TABLE ") + tabla);
  for (const auto& tabla : tablas_escuela()) t.exec("DROP TABLE " + std::string(tabla.nombre));
  const auto r = migrar_a_servidor(carpeta / "database" / "tivoran.db", carpeta / "assets" / "fotos",
                                   carpeta / "assets" / "qr", t.store().conexion());
  EXPECT_EQ(r.estudiantes, 1);
  EXPECT_EQ(r.calificaciones, 1);
  EXPECT_EQ(r.fotos, 1u);
  EXPECT_EQ(r.imagenes_qr, 1u);
  EXPECT_FALSE(check_store(t.store()).has_value());
  bd::Conexion servidor = t.store().conectar();
  EXPECT_EQ(huella_de_filas(servidor), huella_de_filas(archivo));
  EXPECT_TRUE(t.imagen("assets/fotos/F1_foto.jpg") == foto);
  EXPECT_EQ(t.imagenes_en("assets/qr"), 1u);
  EXPECT_EQ(testing::read_file(carpeta / "database" / "tivoran.db"), antes);

  // Twice: the server already holds a school and is left alone.
  t.exec("UPDATE Estudiantes SET nombre_completo = 'cambiado en el servidor'");
  try {
    migrar_a_servidor(carpeta / "database" / "tivoran.db", carpeta / "assets" / "fotos", carpeta / "assets" / "qr",
                      t.store().conexion());
    ADD_FAILURE() << "a second move went through";
  } catch (const SetupError& e) {
    EXPECT_NE(std::string(e.what()).find("ya tiene las tablas de Tivoran"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.scalar_text("SELECT nombre_completo FROM Estudiantes"), "cambiado en el servidor");
}

}  // namespace
}  // namespace tivoran
