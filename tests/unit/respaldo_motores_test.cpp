// A backup taken from the store under test restores into a school kept in a
// file and, from there, back into the store under test: on a server run the
// school goes server -> file -> server, with its rows and its images.
#include "core/copia_escuela.h"
#include "core/respaldo.h"
#include "core/store.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

std::string huella(const Store& store) {
  bd::Conexion db = store.conectar();
  return huella_de_filas(db);
}

TEST(RespaldoEntreMotores, ABackupOfEitherEngineRestoresIntoEitherWithItsImages) {
  TestStore t;
  testing::WorkingDirectory aqui(t.dir());
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar, "
      "ruta_foto_qr, ruta_foto) VALUES "
      "('F1', 'C1', 'Ñúñez José', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027', 'assets/qr/F1_qr.png', "
      "'assets/fotos/F1_foto.jpg'), ('F2', 'C2', 'Ana', '2B', 'Vespertino', 'X', 'Baja', '2026-2027', '', NULL)");
  t.exec("INSERT INTO Calificaciones VALUES (1, 1, 1, 8.5, '2026-2027'), (2, 3, 2, 0.30000000000000004, '2026-2027')");
  const std::string foto = std::string("\xFF\xD8\x00\x01", 4) + std::string(5000, '\x7F');
  t.poner_imagen("assets/fotos/F1_foto.jpg", foto);
  t.poner_imagen("assets/qr/F1_qr.png", "\x89PNG\r\n\x1A\n");
  const std::string original = huella(t.store());
  const UbicacionDatos datos = UbicacionDatos::for_store(t.store());

  const fs::path zip = t.dir() / "respaldo.zip";
  OpcionesRespaldo sin_bitacora;
  sin_bitacora.anotar_en_bitacora = false;
  const ResultadoRespaldo hecho = crear_respaldo(datos, zip, sin_bitacora);
  EXPECT_EQ(hecho.contenido.estudiantes, 2);
  EXPECT_EQ(hecho.contenido.fotos, 1u);
  EXPECT_EQ(hecho.contenido.imagenes_qr, 1u);
  EXPECT_TRUE(hecho.avisos.empty());

  // Into a new school kept in a file, elsewhere: the same rows and images.
  const fs::path otra = t.dir() / "otra";
  const UbicacionDatos archivo{otra / "database" / "tivoran.db", otra / "assets" / "fotos", otra / "assets" / "qr", {}};
  fs::create_directories(otra / "database");
  restaurar_respaldo(archivo, zip);
  const Store en_archivo(archivo.store);
  en_archivo.conectar().exec("DELETE FROM LogActividad WHERE accion = 'RESTAURACION'");
  EXPECT_EQ(huella(en_archivo), original);
  EXPECT_EQ(testing::read_file(archivo.fotos / "F1_foto.jpg"), foto);
  EXPECT_EQ(testing::read_file(archivo.qr / "F1_qr.png"), "\x89PNG\r\n\x1A\n");

  // The store under test changes, then takes back the file's backup, whole,
  // after keeping itself as it was.
  t.exec("DELETE FROM Estudiantes WHERE folio = 'F1'");
  t.exec("UPDATE Calificaciones SET calificacion = 1");
  t.quitar_imagen("assets/fotos/F1_foto.jpg");
  const fs::path zip_archivo = t.dir() / "del_archivo.zip";
  crear_respaldo(archivo, zip_archivo, sin_bitacora);
  OpcionesRespaldo del_administrador;
  del_administrador.id_usuario = 1;
  const ResultadoRestauracion vuelta = restaurar_respaldo(datos, zip_archivo, del_administrador);
  ASSERT_TRUE(vuelta.respaldo_previo.has_value());
  EXPECT_EQ(verificar_respaldo(*vuelta.respaldo_previo, datos.store, false).estudiantes, 1);
  EXPECT_EQ(t.imagen("assets/fotos/F1_foto.jpg"), foto);
  EXPECT_EQ(t.imagen("assets/qr/F1_qr.png"), "\x89PNG\r\n\x1A\n");
  if (t.en_servidor()) {
    // Other desks' sessions were on the school as it was: they are told.
    bd::Conexion db = t.store().conectar();
    EXPECT_EQ(generacion_de_datos(db).numero, 1);
  }
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || ' ' || detalle FROM LogActividad WHERE accion = 'RESTAURACION'")
                .rfind("1 del_archivo.zip (datos anteriores en Respaldo_Tivoran_", 0),
            0u);
  t.exec("DELETE FROM LogActividad WHERE accion = 'RESTAURACION'");
  EXPECT_EQ(huella(t.store()), original);
  // New rows get ids past the restored ones.
  t.exec("INSERT INTO Estudiantes (folio, curp, cct, ciclo_escolar) VALUES ('F3', 'C3', 'X', '2026-2027')");
  EXPECT_EQ(t.scalar_int("SELECT MAX(id_estudiante) FROM Estudiantes"), 3);

  // A backup taken by an account is in the log under its name.
  crear_respaldo(datos, t.dir() / "otro.zip", del_administrador);
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || ' ' || detalle FROM LogActividad WHERE accion = 'RESPALDO'"),
            "1 otro.zip");
}

// The daily backup is one per school and day: on a server, the first desk
// to log in takes it and records the day there; a desk whose backup failed
// gives the day back.
TEST(RespaldoEntreMotores, TheDailyBackupIsTakenOncePerSchoolAndDay) {
  TestStore t;
  testing::WorkingDirectory aqui(t.dir());
  const UbicacionDatos esta = UbicacionDatos::for_store(t.store());
  const QDate hoy(2026, 12, 18);
  OpcionesRespaldo al_entrar;
  al_entrar.ahora = QDateTime(hoy, QTime(8, 0));
  ASSERT_TRUE(tomar_respaldo_del_dia(esta, hoy));
  crear_respaldo_automatico(esta, al_entrar);
  EXPECT_FALSE(tomar_respaldo_del_dia(esta, hoy));
  EXPECT_TRUE(tomar_respaldo_del_dia(esta, hoy.addDays(1)));
  if (!t.en_servidor()) return;  // a file is one desk's
  // Another desk of the same school, with a data folder of its own.
  const UbicacionDatos otra =
      UbicacionDatos::for_store(Store::servidor(t.store().conexion(), t.dir() / "otra" / "database" / "tivoran.db"));
  const QDate manana = hoy.addDays(2);
  EXPECT_TRUE(tomar_respaldo_del_dia(otra, manana));
  EXPECT_FALSE(tomar_respaldo_del_dia(esta, manana));
  devolver_respaldo_del_dia(otra, manana);
  EXPECT_TRUE(tomar_respaldo_del_dia(esta, manana));
  EXPECT_FALSE(tomar_respaldo_del_dia(otra, manana));
}


// The server's session ended in the middle of a restore (a restart, the
// network cut): the school stays as it was, the user reads why, and the
// next try, on a new connection, restores it.
TEST(RespaldoEntreMotores, AServerLostMidRestoreLeavesTheSchoolAsItWas) {
  TestStore t;
  if (!t.en_servidor()) GTEST_SKIP() << "a file's restore is covered by its own suite";
  testing::WorkingDirectory aqui(t.dir());
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar, ruta_foto) "
      "VALUES ('F1', 'C1', 'Ana', '1A', 'Matutino', 'X', 'Inscrito', '2026-2027', 'assets/fotos/F1_foto.jpg')");
  t.poner_imagen("assets/fotos/F1_foto.jpg", std::string("\xFF\xD8\xFF", 3) + std::string(100, 'x'));
  const UbicacionDatos datos = UbicacionDatos::for_store(t.store());
  OpcionesRespaldo o;
  o.anotar_en_bitacora = false;
  o.id_usuario = 1;
  const fs::path zip = t.dir() / "respaldo.zip";
  crear_respaldo(datos, zip, o);
  t.exec("UPDATE Estudiantes SET nombre_completo = 'Ana después'");
  t.exec("DELETE FROM LogActividad");
  const std::string antes = huella(t.store());

  // Ended once the restore is writing the images: its rows are in already.
  bd::Conexion vigia = bd::Conexion::servidor(t.store().conexion());
  int cortes = 0;
  OpcionesRespaldo cortada = o;
  cortada.cancelado = [&] {
    if (cortes == 0) {
      cortes = static_cast<int>(vigia.entero(
          "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name LIKE 'tivoran|R|%'"));
    }
    return false;
  };
  try {
    restaurar_respaldo(datos, zip, cortada);
    ADD_FAILURE() << "a restore without its server was reported as done";
  } catch (const ErrorRespaldo& e) {
    EXPECT_EQ(std::string(e.what()).rfind("No se pudo restaurar el respaldo en el servidor: no hay conexión con el "
                                          "servidor de la base de datos",
                                          0),
              0u)
        << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(" No se modificó nada.")) << e.what();
  }
  EXPECT_EQ(cortes, 1);
  EXPECT_EQ(huella(t.store()), antes);
  {
    bd::Conexion db = t.store().conectar();
    EXPECT_EQ(generacion_de_datos(db).numero, 0);
  }

  restaurar_respaldo(datos, zip, o);
  EXPECT_EQ(t.scalar_text("SELECT nombre_completo FROM Estudiantes"), "Ana");
}

}  // namespace
}  // namespace tivoran
