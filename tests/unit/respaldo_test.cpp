// Backups and restores of a whole installation: a round trip, every kind of
// bad backup refused with the data byte-identical, full disks through the
// writer seam and a real file-size limit, crashes at every step of a restore
// acted out in a child process, older and newer formats, the rotation of
// automatic backups, and the instance lock.
#include "core/instance_lock.h"
#include "core/respaldo.h"
#include "support/file_size_limit.h"
#include "support/crash.h"
#include "support/test_store.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tivoran {
namespace {

namespace fs = std::filesystem;
using testing::TestStore;

// Everything a restore may touch, as file name -> content.
std::map<std::string, std::string> foto_de(const UbicacionDatos& d) {
  // The keys are "db", "fotos/<name>" and "qr/<name>", the last two relative to the assets folder,
  // so the crash test can write a map back file by file. Comparing two maps with == checks the set
  // of names and every byte at once: an added, lost or changed file makes them differ.
  std::map<std::string, std::string> r;
  r["db"] = testing::read_file(d.store);
  for (const auto& [carpeta, clave] : {std::pair{d.fotos, "fotos/"}, std::pair{d.qr, "qr/"}}) {
    // With an error code in place of exceptions, a folder that is missing adds no entries, so it
    // compares equal to an empty one.
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
      r[clave + it->path().filename().string()] = testing::read_file(it->path());
    }
  }
  return r;
}

// Names beside the data that are not the data: staging, journal, temporary files.
std::vector<std::string> restos(const UbicacionDatos& d) {
  // Looks in three folders: the store's, the one above the photos, and the backups folder. Names
  // are tested, not types, so a leftover staging folder counts as much as a file.
  std::vector<std::string> r;
  for (const fs::path& carpeta : {d.store.parent_path(), d.fotos.parent_path(), carpeta_respaldos(d.store)}) {
    // The iterator below takes no error code and would throw on a folder that has not been made
    // yet.
    if (!fs::exists(carpeta)) continue;
    for (const auto& e : fs::directory_iterator(carpeta)) {
      const std::string n = e.path().filename().string();
      // rfind with position 0 can match only at the start, so the second test means "begins with a
      // dot"; the other two find their text anywhere in the name.
      if (n.find("restauracion") != std::string::npos || n.rfind(".", 0) == 0 || n.find(".tmp-") != std::string::npos) {
        r.push_back(e.path().string());
      }
    }
  }
  return r;
}

// Permission bits of the entry itself: lstat does not follow a link. If the call fails, the
// expectation reports it and the zeroed struct gives 0, which then fails the caller's comparison
// with 0600 or 0700 too.
unsigned modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A zip made by hand, for backups that the program would never write.
struct MiembroZip {
  // The two last fields let the manifest and the archive disagree in either direction:
  // en_manifiesto = false puts a member in the zip without declaring it, and tipo = 0 declares one
  // that the zip does not hold. Any other tipo is the Unix file type stored with the entry.
  std::string nombre;
  std::string contenido;
  bool en_manifiesto = true;
  mode_t tipo = S_IFREG;
};

// Writes the manifest first and then the members in the order given. It returns void because the
// ASSERT macros need that, and a caller is not stopped by a failure in here. formato is only what
// the manifest declares; the user_version inside the store's bytes is separate, so each can be
// made wrong alone.
void hacer_zip(const fs::path& destino, const std::vector<MiembroZip>& miembros, int formato = kStoreFormat) {
  std::string lista;
  for (const auto& m : miembros) {
    if (!m.en_manifiesto) continue;
    // The declared size is the content's real one, even for a member left out of the archive, so a
    // case fails for its own reason and not for a wrong byte count.
    lista += (lista.empty() ? "" : ",") + std::string("{\"nombre\":\"") + m.nombre +
             "\",\"bytes\":" + std::to_string(m.contenido.size()) + "}";
  }
  // The last argument of zip_source_buffer is 0, so libzip neither copies nor frees the data: the
  // manifest text here and the members' contents in the caller's vector must both live until
  // zip_close returns.
  static std::vector<std::string> guardados;  // libzip reads the buffers at close
  guardados.push_back(
      "{\"programa\":\"Tivoran\",\"version_respaldo\":1,\"fecha\":\"2026-11-30 09:30\","
      "\"formato_almacen\":" +
      std::to_string(formato) + ",\"miembros\":[" + lista + "]}");
  int error = 0;
  zip_t* z = zip_open(destino.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const auto agregar = [&](const std::string& nombre, const std::string& datos, mode_t tipo) {
    zip_source_t* s = zip_source_buffer(z, datos.data(), datos.size(), 0);
    const zip_int64_t i = zip_file_add(z, nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << nombre;
    // For a Unix entry the high 16 bits of the attributes hold the file mode. A regular file is
    // 0100000 | 0644 = 0x81A4, stored as 0x81A40000; S_IFLNK gives 0xA1A4 in the same place, which
    // makes the entry a symbolic link whose content is its target.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(tipo | 0644) << 16);
  };
  agregar("tivoran-respaldo.json", guardados.back(), S_IFREG);
  for (const auto& m : miembros) {
    if (m.tipo != 0) agregar(m.nombre, m.contenido, m.tipo);  // 0: only in the manifest
  }
  ASSERT_EQ(zip_close(z), 0);
}

// The school that each test starts from, built anew for every one: two students, one photo and two
// QR images, with an "out" folder for the archives the test makes. Tests usually take a backup,
// call cambiar_datos, and use foto_de to tell which of the two data sets is in place.
class Respaldo : public ::testing::Test {
 protected:
  void SetUp() override {
    datos = {t.db_path(), t.dir() / "assets" / "fotos", t.dir() / "assets" / "qr", {}};
    fs::create_directories(datos.fotos);
    fs::create_directories(datos.qr);
    fs::create_directories(t.dir() / "out");
    inscribir("AAAA000101HDFXXX01", "Ana Pérez", "F0000001");
    inscribir("BBBB000101HDFXXX02", "Beto Ñandú", "F0000002");
    // The sizes and letters differ so that no image can pass for another. The second student has a
    // QR image and no photo, hence the counts of 1 and 2 expected of a backup.
    testing::write_file(datos.fotos / "F0000001_foto.jpg", std::string(3000, 'j'));
    testing::write_file(datos.qr / "F0000001_qr.png", std::string(500, 'q'));
    testing::write_file(datos.qr / "F0000002_qr.png", std::string(600, 'r'));
  }

  void inscribir(const std::string& curp, const std::string& nombre, const std::string& folio) const {
    t.exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) "
        "VALUES ('" +
        folio + "', '" + curp + "', '" + nombre +
        "', 'A', 'Matutino', '00DES0000Z', 'Activo', "
        "'2026-2027')");
  }

  // A valid backup of the current data.
  fs::path respaldo_valido(const std::string& nombre = "respaldo.zip") const {
    // With the default options a finished backup adds its own RESPALDO row to the log, which
    // changes the store's bytes. A test that compares the data before and after something must
    // therefore call foto_de after this, not before. A second call with the same name replaces the
    // first archive.
    const fs::path destino = t.dir() / "out" / nombre;
    crear_respaldo(datos, destino);
    return destino;
  }

  // Different data with different photos, for checking which data is in place.
  void cambiar_datos() const {
    // Leaves one change of each kind: a student gone and another added, a photo with new content,
    // a photo that is new, and a QR image removed. That missing file, F0000002_qr.png, is how the
    // crash test tells the old data from the restored data.
    t.exec("DELETE FROM Estudiantes WHERE folio = 'F0000002'");
    inscribir("CCCC000101HDFXXX03", "Carla Díaz", "F0000003");
    testing::write_file(datos.fotos / "F0000001_foto.jpg", std::string(2000, 'x'));
    testing::write_file(datos.fotos / "F0000003_foto.png", std::string(100, 'p'));
    fs::remove(datos.qr / "F0000002_qr.png");
  }

  TestStore t;
  UbicacionDatos datos;
};

// Options whose seams end the process before step `paso` or at write
// number `escritura` (0: never).
OpcionesRespaldo que_muere_en(int paso, int escritura) {
  // Steps and writes are both numbered from 1, so a 0 matches neither and switches that seam off.
  OpcionesRespaldo o;
  o.antes_de_paso = [paso](int p) {
    if (p == paso) testing::kill_here();
  };
  // The count is shared through a pointer because the options, and the function inside them, may
  // be copied after this returns; every copy must go on with one count.
  auto cuenta = std::make_shared<int>(0);
  o.escritura.escribir = [escritura, cuenta](int fd, const char* datos, std::size_t n) -> ssize_t {
    // The process ends before the write is made: with escritura = 3, two writes reach the file and
    // the third does not.
    if (++*cuenta == escritura) testing::kill_here();
    return ::write(fd, datos, n);
  };
  return o;
}

TEST_F(Respaldo, RoundTripBringsBackTheStoreAndEveryPhotoAndLogsBoth) {
  const auto al_respaldar = foto_de(datos);
  OpcionesRespaldo o;
  // A fixed clock makes the name and the date predictable: 09:30 on 2026-11-30 gives "_0930" in
  // the file name and "2026-11-30 09:30" in the manifest.
  o.ahora = QDateTime(QDate(2026, 11, 30), QTime(9, 30));
  o.id_usuario = 1;
  const fs::path destino = t.dir() / "out" / nombre_respaldo(o.ahora);
  const ResultadoRespaldo hecho = crear_respaldo(datos, destino, o);
  EXPECT_EQ(destino.filename(), "Respaldo_Tivoran_2026-11-30_0930.zip");
  EXPECT_EQ(hecho.bytes, fs::file_size(destino));
  // The archive holds students' data, so no account but its owner's gets any permission on it.
  EXPECT_EQ(modo(destino), 0600u);
  EXPECT_EQ(hecho.contenido.estudiantes, 2);
  EXPECT_EQ(hecho.contenido.fotos, 1u);
  EXPECT_EQ(hecho.contenido.imagenes_qr, 2u);
  EXPECT_EQ(hecho.contenido.fecha, "2026-11-30 09:30");
  EXPECT_EQ(hecho.contenido.escuela, "Escuela Secundaria de Ejemplo Tivoran");
  EXPECT_EQ(t.scalar_text("SELECT detalle FROM LogActividad WHERE accion = 'RESPALDO'"), destino.filename().string());
  EXPECT_EQ(t.scalar_int("SELECT id_usuario FROM LogActividad WHERE accion = 'RESPALDO'"), 1);

  // Without a change in between, a restore that did nothing would pass the comparisons below.
  cambiar_datos();
  const auto cambiados = foto_de(datos);
  OpcionesRespaldo r;
  r.id_usuario = 1;
  const ResultadoRestauracion restaurado = restaurar_respaldo(datos, destino, r);
  EXPECT_EQ(restaurado.contenido.estudiantes, 2);
  EXPECT_EQ(restaurado.contenido.ciclo, t.scalar_text("SELECT valor FROM Parametros WHERE nombre = 'CICLO_ESCOLAR'"));

  // The data as at the backup, apart from the restore's own log entry.
  auto ahora = foto_de(datos);
  // Stops the test here if there is no safety backup, since the log text expected below is built
  // from its name.
  ASSERT_TRUE(restaurado.respaldo_previo);
  EXPECT_EQ(
      t.scalar_text("SELECT detalle FROM LogActividad WHERE accion = 'RESTAURACION'"),
      destino.filename().string() + " (datos anteriores en " + restaurado.respaldo_previo->filename().string() + ")");
  t.exec("DELETE FROM LogActividad WHERE accion = 'RESTAURACION'");
  // The store file is not expected to be the same byte for byte, as it has had log rows written
  // and removed. Putting the earlier bytes in its place makes the comparison one of photos and QR
  // images; the rows are checked by the queries that follow.
  ahora["db"] = al_respaldar.at("db");
  EXPECT_EQ(ahora, al_respaldar);
  EXPECT_EQ(t.scalar_text("SELECT group_concat(nombre_completo, ';') FROM Estudiantes ORDER BY id_estudiante"),
            "Ana Pérez;Beto Ñandú");
  EXPECT_EQ(t.scalar_int("PRAGMA user_version"), kStoreFormat);
  EXPECT_EQ(modo(datos.store), 0600u);
  EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));

  // The data replaced was kept first as a safety backup, apart from the
  // daily ones and named for its reason, and it restores too.
  ASSERT_TRUE(restaurado.respaldo_previo);
  EXPECT_EQ(restaurado.respaldo_previo->parent_path(), carpeta_respaldos_seguridad(datos.store));
  ASSERT_EQ(respaldos_de_seguridad(datos.store).size(), 1u);
  EXPECT_EQ(respaldos_de_seguridad(datos.store)[0].motivo, "antes de restaurar");
  EXPECT_TRUE(respaldos_en(carpeta_respaldos(datos.store)).empty());
  // A restore in the other direction: the safety backup was taken before the replacement, so it
  // must bring back the third student and her photo, which the first archive does not have.
  restaurar_respaldo(datos, *restaurado.respaldo_previo);
  EXPECT_EQ(foto_de(datos).at("fotos/F0000003_foto.png"), cambiados.at("fotos/F0000003_foto.png"));
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes WHERE folio = 'F0000003'"), 1);
}

TEST_F(Respaldo, BadBackupsAreRefusedAndTheDataStaysByteIdentical) {
  // The good archive and the store's bytes are both read before cambiar_datos. Each bad backup
  // below is made from them, so if one were accepted the data in place would visibly differ from
  // antes.
  const fs::path bueno = respaldo_valido();
  const std::string db = testing::read_file(datos.store);
  const std::string zip = testing::read_file(bueno);
  cambiar_datos();
  const auto antes = foto_de(datos);

  std::string corrupta = db;  // every page after the first overwritten: the tables are unreadable
  // Starting at 4096 leaves the file header whole, so the file still looks like a database and
  // only its contents are bad. Eight bytes replace eight, and the bound keeps the last replacement
  // inside the string, so the size does not change.
  for (std::size_t i = 4096; i + 8 < corrupta.size(); i += 97)
    corrupta.replace(i, 8, "\xff\x00\xff\x13\x37\x00\xff\x01", 8);
  std::string sin_tablas;
  {
    // The block closes the database before its file is read back, so the bytes are those of a
    // finished file. It is a sound SQLite file that has one table and lacks the others.
    const fs::path p = t.dir() / "out" / "parcial.db";
    SQLite::Database parcial(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    parcial.exec("CREATE TABLE Parametros (nombre TEXT, valor TEXT); PRAGMA user_version = 2");
  }
  sin_tablas = testing::read_file(t.dir() / "out" / "parcial.db");
  std::string mas_reciente = db;
  // Bytes 60 to 63 hold the number, the lowest last: a version 2 is 0, 0, 0, 2, and setting the
  // last to 99 makes it read as 99.
  mas_reciente[63] = 99;  // user_version is the big-endian integer at offset 60
  std::string damaged = zip;
  // XOR with a value other than zero changes each of the 64 bytes and keeps the length. The file
  // is expected to be recognised as a backup that is damaged, unlike the truncated one, which
  // loses the index that a zip keeps at its end.
  for (std::size_t i = zip.size() / 3; i < zip.size() / 3 + 64; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);

  const MiembroZip store{"database/tivoran.db", db};
  // preparar writes the bad file at the path it is given, and mensaje is a piece of the text the
  // user must read. Only a case that needs tighter limits than the default sets limites.
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> preparar;
    const char* mensaje;
    LimitesRespaldo limites = {};
  };
  // Both helpers return a function that runs later, in the loop, so they capture by value: their
  // parameters are gone by then.
  const auto zip_de = [](std::vector<MiembroZip> m, int formato = kStoreFormat) {
    return [=](const fs::path& p) { hacer_zip(p, m, formato); };
  };
  const auto bytes = [](std::string contenido) {
    return [=](const fs::path& p) { testing::write_file(p, contenido); };
  };
  LimitesRespaldo chicos;
  // One MiB, against a member of 20 MiB of zeros. Zeros compress to very little, so the archive
  // itself is small and the refusal has to come from the unpacked size. The case with a padded
  // store sets no limits and must be refused under the default ones.
  chicos.max_bytes_archivo = 1 << 20;
  const Caso casos[] = {
      {"texto", bytes("esto no es un zip"), "no es un respaldo de Tivoran"},
      {"vacío", bytes(""), "no es un respaldo de Tivoran"},
      {"truncado", bytes(zip.substr(0, zip.size() / 2)), "no es un respaldo de Tivoran"},
      {"dañado", bytes(damaged), "dañado"},
      {"zip ajeno", zip_de({{"LEEME.txt", "hola", false}}), "no pertenece a un respaldo"},
      {"sin base de datos", zip_de({}), "le falta"},
      {"sin descripción válida",
       [](const fs::path& p) {
         // Made here because hacer_zip writes a complete manifest each time. "{}" is valid JSON
         // with none of the expected fields, so the refusal must come from the missing fields and
         // not from the parser.
         int e = 0;
         zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
         zip_file_add(z, "tivoran-respaldo.json", zip_source_buffer(z, "{}", 2, 0), 0);
         zip_file_add(z, "database/tivoran.db", zip_source_buffer(z, "x", 1, 0), 0);
         zip_close(z);
       },
       "descripción"},
      {"base dañada", zip_de({{"database/tivoran.db", corrupta}}), "el archivo de datos está dañado"},
      {"base sin tablas", zip_de({{"database/tivoran.db", sin_tablas}}), "falta"},
      {"formato más reciente", zip_de({{"database/tivoran.db", mas_reciente}}), "más reciente"},
      {"formato más reciente declarado", zip_de({store}, kStoreFormat + 1), "más reciente"},
      {"falta una foto", zip_de({store, {"assets/qr/X_qr.png", "q"}, {"assets/fotos/X_foto.jpg", "f", true, 0}}),
       "falta"},
      {"miembro no declarado", zip_de({store, {"assets/fotos/Y_foto.jpg", "f", false}}), "no coincide"},
      {"sale con ../", zip_de({store, {"../../fuera.txt", "x"}}), "saldría de su carpeta"},
      {"sale desde fotos", zip_de({store, {"assets/fotos/../../../fuera.txt", "x"}}), "saldría de su carpeta"},
      {"ruta absoluta", zip_de({store, {"/tmp/tivoran-fuera.txt", "x"}}), "saldría de su carpeta"},
      {"barra invertida", zip_de({store, {"assets/fotos/..\\..\\fuera.txt", "x"}}), "saldría de su carpeta"},
      {"enlace", zip_de({store, {"assets/fotos/enlace.jpg", "/etc/passwd", true, S_IFLNK}}), "enlace"},
      {"bomba", zip_de({store, {"assets/fotos/bomba.jpg", std::string(20 << 20, '\0')}}), "demasiado grande", chicos},
      {"bomba en la base", zip_de({{"database/tivoran.db", db + std::string(20 << 20, '\0')}}), "demasiado grande"},
  };
  int numero = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path archivo = t.dir() / "out" / ("caso" + std::to_string(++numero) + ".zip");
    c.preparar(archivo);
    OpcionesRespaldo o;
    o.limites = c.limites;
    try {
      // The failure is recorded without leaving the loop, so the checks after the catch still show
      // what an accepted backup changed, and the remaining cases run.
      restaurar_respaldo(datos, archivo, o);
      ADD_FAILURE() << "restaurado";
    } catch (const ErrorRespaldo& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(c.mensaje), std::string::npos) << m;
      // Said once, at the end, and in Spanish.
      EXPECT_TRUE(m.ends_with(" No se modificó nada.")) << m;
      // The first and last positions being equal means the sentence appears once, which could fail
      // if an inner error already carried it when an outer one added it.
      EXPECT_EQ(m.find("No se modificó nada"), m.rfind("No se modificó nada")) << m;
      // Finds a full stop doubled where two sentences were joined. The English fragments below are
      // parts of SQLite's own error texts, which must not reach the user.
      EXPECT_EQ(m.find(".. "), std::string::npos) << m;
      for (const char* ingles : {"malformed", "file is not", "disk image", "error code"}) {
        EXPECT_EQ(m.find(ingles), std::string::npos) << m;
      }
    }
    // The same data serves every case, so this also guarantees that the next one starts from an
    // untouched school.
    EXPECT_EQ(foto_de(datos), antes);
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
    EXPECT_FALSE(fs::exists(t.dir() / "tivoran-fuera.txt"));
    EXPECT_FALSE(fs::exists("/tmp/tivoran-fuera.txt"));
  }
  // None of them left an automatic backup behind either: checks come first.
  EXPECT_TRUE(respaldos_en(carpeta_respaldos(datos.store)).empty());
}

TEST_F(Respaldo, AStoreHeldByAnotherProgramIsNeitherBackedUpNorReplaced) {
  const fs::path bueno = respaldo_valido();
  const auto antes = foto_de(datos);
  SQLite::Database otro(datos.store.string(), SQLite::OPEN_READWRITE);
  // A second connection takes the exclusive lock and keeps it through both attempts, the backup
  // first and then the restore.
  otro.exec("BEGIN EXCLUSIVE");
  for (const bool restaurar : {false, true}) {
    try {
      if (restaurar) {
        restaurar_respaldo(datos, bueno);
      } else {
        crear_respaldo(datos, t.dir() / "out" / "otro.zip");
      }
      ADD_FAILURE() << "hecho con la base ocupada";
    } catch (const ErrorRespaldo& e) {
      EXPECT_NE(std::string(e.what()).find("en uso por otro programa"), std::string::npos) << e.what();
    }
  }
  // On Unix, closing any descriptor of a file drops the POSIX locks the process holds on it.
  // foto_de opens and closes the store file, so it is called before the lock is taken and after it
  // is released, not in between.
  otro.exec("ROLLBACK");
  EXPECT_EQ(foto_de(datos), antes);
  EXPECT_FALSE(fs::exists(t.dir() / "out" / "otro.zip"));
  EXPECT_TRUE(restos(datos).empty());
}

// A device that fails its n-th write, as a disk that fills up.
EscribirBloque falla_en(int n, std::shared_ptr<int> cuenta) {
  // The count starts at 0 and only grows, so n = -1 never fails and merely counts the writes.
  // errno is set as a real write would set it. Writes after the n-th work again, so a caller that
  // overlooked the error would run to its end and be caught as a success.
  return [=](int fd, const char* data, std::size_t size) -> ssize_t {
    if (++*cuenta == n) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
}

TEST_F(Respaldo, AFullDiskAtAnyWriteOfARestoreLeavesTheOldDataWhole) {
  const fs::path bueno = respaldo_valido();
  cambiar_datos();
  const auto antes = foto_de(datos);
  // How many writes a whole restore makes (the backup of the current data included).
  auto cuenta = std::make_shared<int>(0);
  {
    // The measuring run restores into a store of its own, so datos still holds the changed data
    // when the loop starts.
    TestStore otra;
    UbicacionDatos d{otra.db_path(), otra.dir() / "assets" / "fotos", otra.dir() / "assets" / "qr", {}};
    OpcionesRespaldo o;
    o.escritura.escribir = falla_en(-1, cuenta);
    restaurar_respaldo(d, bueno, o);
  }
  const int escrituras = *cuenta;
  // If the seam were not in use the count would be 0, the loop would run no case and the test
  // would prove nothing.
  ASSERT_GT(escrituras, 5);
  // Each n is a fresh attempt with a fresh count on the same data. If a restore made fewer writes
  // than were measured, the last values of n would never fail and would be reported as a restore
  // done on a full disk.
  for (int n = 1; n <= escrituras; ++n) {
    SCOPED_TRACE(n);
    OpcionesRespaldo o;
    o.escritura.escribir = falla_en(n, std::make_shared<int>(0));
    try {
      restaurar_respaldo(datos, bueno, o);
      ADD_FAILURE() << "restaurado con el disco lleno";
    } catch (const ErrorRespaldo& e) {
      EXPECT_NE(std::string(e.what()).find("no queda espacio en el disco"), std::string::npos) << e.what();
    }
    EXPECT_EQ(foto_de(datos), antes);
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
    for (const fs::path& p : respaldos_en(carpeta_respaldos(datos.store))) {
      // The result is not looked at: a bad archive has to show itself by an exception, which fails
      // the test.
      verificar_respaldo(p, datos.store, false);  // a kept backup is always a whole one
    }
  }
}

using testing::LimiteDeTamano;

TEST_F(Respaldo, ABackupOnAFullDiskIsReportedAndLeavesNoFile) {
  testing::write_file(datos.fotos / "grande_foto.jpg", std::string(300000, 'g'));
  const fs::path destino = t.dir() / "out" / "respaldo.zip";
  // A recognisable earlier file under the same name shows that a failed backup leaves in place
  // what was there before.
  testing::write_file(destino, "respaldo anterior");
  for (const rlim_t limite : {rlim_t{20000}, rlim_t{200000}}) {
    SCOPED_TRACE(limite);
    try {
      // The limit exists only inside the try block. It is gone before the handler and the checks
      // run, so these do their own work without it.
      LimiteDeTamano lleno(limite);
      crear_respaldo(datos, destino);
      ADD_FAILURE() << "guardado sin espacio";
    } catch (const ErrorRespaldo& e) {
      const std::string m = e.what();
      // Either text will do, since the system reports the two conditions differently: EFBIG for a
      // file past its size limit, ENOSPC for a disk with no room.
      EXPECT_TRUE(m.find("excede el tamaño") != std::string::npos || m.find("no queda espacio") != std::string::npos)
          << m;
    }
    EXPECT_EQ(testing::read_file(destino), "respaldo anterior");
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
    // The one entry is the earlier archive. The count covers hidden names too, so a partial copy
    // left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir() / "out"), fs::directory_iterator{}), 1);
  }
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'RESPALDO'"), 0);
  // A folder that is not one is a clear message too.
  try {
    // The parent of this destination is a regular file, the earlier archive, so no folder can be
    // opened or created there.
    crear_respaldo(datos, t.dir() / "out" / "respaldo.zip" / "x.zip");
    ADD_FAILURE();
  } catch (const ErrorRespaldo& e) {
    EXPECT_NE(std::string(e.what()).find("no es una carpeta"), std::string::npos) << e.what();
  }
}

TEST_F(Respaldo, ABackupNeverReplacesTheDataItSavesNorAnythingButAFile) {
  const auto antes = foto_de(datos);
  const fs::path out = t.dir() / "out";
  // Other names for the store and its folders: a hard link, a path that
  // goes up and back, a link to the QR folder, a journal file.
  ASSERT_EQ(::link(datos.store.c_str(), (out / "enlace_duro.zip").c_str()), 0);
  // A path whose text says nothing of the QR folder but leads into it, as the hard link does for
  // the store. Comparing path strings would miss both, so these cases pass only if the files and
  // folders themselves are compared.
  fs::create_directory_symlink(datos.qr, out / "qr_enlazada");
  testing::write_file(datos.store.string() + "-wal", "");
  // Opening a FIFO to write waits until something reads it, so a backup that did not look at the
  // type first could hang here instead of failing.
  ASSERT_EQ(::mkfifo((out / "tuberia.zip").c_str(), 0600), 0);
  fs::create_directory(out / "carpeta.zip");
  struct Case {
    fs::path destino;
    const char* motivo;
  };
  // The second destination has the form X/database/../database/tivoran.db: different text, same
  // file. Each case names the reason the user must be given, so a refusal for some other cause
  // does not pass.
  const Case casos[] = {
      {datos.store, "es la base de datos del programa"},
      {datos.store.parent_path() / ".." / datos.store.parent_path().filename() / datos.store.filename(),
       "es la base de datos del programa"},
      {out / "enlace_duro.zip", "es la base de datos del programa"},
      {datos.store.string() + "-wal", "es la base de datos del programa"},
      {datos.fotos / "respaldo.zip", "esa carpeta es la de las fotos de los alumnos"},
      {datos.qr / "F0000001_qr.png", "esa carpeta es la de las imágenes QR de los alumnos"},
      {out / "qr_enlazada" / "respaldo.zip", "esa carpeta es la de las imágenes QR de los alumnos"},
      {out / "tuberia.zip", "una tubería (FIFO), no un archivo"},
      {out / "carpeta.zip", "existe una carpeta con ese nombre"},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.destino.string());
    try {
      crear_respaldo(datos, c.destino);
      ADD_FAILURE() << "guardado";
    } catch (const ErrorRespaldo& e) {
      EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("No se guardó el respaldo."), std::string::npos) << e.what();
    }
  }
  // The empty -wal file is the test's own. It goes before the store is queried again, because
  // SQLite takes a file of that name for the store's write-ahead log.
  fs::remove(datos.store.string() + "-wal");
  EXPECT_EQ(foto_de(datos), antes);
  EXPECT_TRUE(fs::is_fifo(out / "tuberia.zip"));
  EXPECT_TRUE(fs::is_directory(out / "carpeta.zip"));
  EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad WHERE accion = 'RESPALDO'"), 0);
}

TEST_F(Respaldo, TwoBackupsToOneNameAtOnceBothEndWhole) {
  // Each keeps its own hidden name until it is verified; whichever renames
  // last leaves a whole, verified backup under the name.
  const fs::path destino = t.dir() / "out" / "respaldo.zip";
  // Several rounds give the two threads more chances to overlap, and from the second round on the
  // name is already taken by a whole backup.
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    std::string errores[2];
    std::thread hilos[2];
    for (int k = 0; k < 2; ++k) {
      // k is captured by value because the loop goes on changing it. Each thread writes to its own
      // element of errores, and catches its exceptions because one that escaped a std::thread
      // would end the whole test program.
      hilos[k] = std::thread([&, k] {
        try {
          OpcionesRespaldo o;
          o.anotar_en_bitacora = false;
          crear_respaldo(datos, destino, o);
        } catch (const std::exception& e) {
          errores[k] = e.what();
        }
      });
    }
    for (auto& h : hilos) h.join();
    EXPECT_EQ(errores[0], "");
    EXPECT_EQ(errores[1], "");
    // Checked after both joins, when no rename can still be pending. The count of one below shows
    // that neither thread left its hidden name behind.
    EXPECT_EQ(verificar_respaldo(destino, datos.store, true).estudiantes, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir() / "out"), fs::directory_iterator{}), 1);
  }
}

// A crash is acted out in a child process that ends itself at one step; the
// parent then starts as the program does and finds one data set whole.
TEST_F(Respaldo, ACrashAtAnyStepOfARestoreLeavesTheOldOrTheNewDataWhole) {
  const fs::path bueno = respaldo_valido();
  // Taken after the backup, so the store's bytes here include that backup's log row; they stand in
  // for the restored store's bytes further down, where only the images are compared byte for byte.
  const auto nuevos = foto_de(datos);
  cambiar_datos();
  const auto viejos = foto_de(datos);
  const fs::path db_vieja = t.dir() / "out" / "vieja.db";
  fs::copy_file(datos.store, db_vieja);

  // The steps of one restore, and its writes.
  int pasos = 0;
  auto escrituras = std::make_shared<int>(0);
  {
    TestStore otra;
    UbicacionDatos d{otra.db_path(), otra.dir() / "assets" / "fotos", otra.dir() / "assets" / "qr", {}};
    OpcionesRespaldo o;
    // The highest step number seen is the number of steps, so the cuts below follow the code if a
    // step is added. Fewer than seven means that the seam no longer covers the replacement.
    o.antes_de_paso = [&](int p) { pasos = std::max(pasos, p); };
    o.escritura.escribir = falla_en(-1, escrituras);
    restaurar_respaldo(d, bueno, o);
  }
  ASSERT_GE(pasos, 7);

  struct Corte {
    int paso = 0;       // crash before this step of the replacement
    int escritura = 0;  // or at this write
  };
  std::vector<Corte> cortes;
  for (int p = 1; p <= pasos; ++p) cortes.push_back({p, 0});
  // Writes are sampled, about eight of them: with 40 writes the stride is 5 and the cuts fall at
  // 1, 6, 11 and so on to 36. With fewer than 16 the stride is 1 and each write is tried.
  for (int w = 1; w <= *escrituras; w += std::max(1, *escrituras / 8)) cortes.push_back({0, w});

  int terminaron_viejos = 0;
  int terminaron_nuevos = 0;
  for (const Corte& c : cortes) {
    SCOPED_TRACE("paso " + std::to_string(c.paso) + ", escritura " + std::to_string(c.escritura));
    // The child shares the files with this process but not its memory, so only what it left on
    // disk counts. Any other outcome means that the cut was never reached and the case would test
    // an ordinary restore.
    ASSERT_EQ(testing::run_until_killed([&] { restaurar_respaldo(datos, bueno, que_muere_en(c.paso, c.escritura)); }),
              testing::CrashOutcome::killed_where_asked);

    // The two calls a start makes, in this order: first the interrupted restore is settled one way
    // or the other, then what was set aside is removed. Only after both is the folder expected to
    // be free of leftovers.
    completar_restauracion_pendiente(datos);
    vaciar_papelera(datos);
    auto ahora = foto_de(datos);
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
    EXPECT_EQ(check_store(datos.store), std::nullopt);
    // The log entry of a finished restore is written after the replacement.
    const bool es_nuevo = ahora.count("qr/F0000002_qr.png") == 1;
    ++(es_nuevo ? terminaron_nuevos : terminaron_viejos);
    if (es_nuevo) {
      t.exec("DELETE FROM LogActividad WHERE accion = 'RESTAURACION'");
      ahora["db"] = nuevos.at("db");
      EXPECT_EQ(ahora, nuevos);
      EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes WHERE folio = 'F0000002'"), 1);
    } else {
      // Here the store itself is compared byte for byte as well: a restore that did not take place
      // must leave no trace in it, not even a log row.
      EXPECT_EQ(ahora, viejos);
    }
    // Back to the old data for the next case.
    fs::copy_file(db_vieja, datos.store, fs::copy_options::overwrite_existing);
    fs::remove_all(datos.fotos);
    fs::remove_all(datos.qr);
    fs::create_directories(datos.fotos);
    fs::create_directories(datos.qr);
    for (const auto& [nombre, contenido] : viejos) {
      // The keys already begin with "fotos/" or "qr/", so they are paths under assets; "db" is not
      // one and was copied above.
      if (nombre != "db") testing::write_file(t.dir() / "assets" / nombre, contenido);
    }
    ASSERT_EQ(foto_de(datos), viejos);
  }
  // Crashes before the journal undo the restore; after it, they finish it.
  EXPECT_GT(terminaron_viejos, 0);
  EXPECT_GT(terminaron_nuevos, 0);
}

// Hidden names in a folder: what a killed backup may leave at its destination.
std::vector<std::string> ocultos(const fs::path& carpeta) {
  // Needed beside restos, which looks in the data and backup folders and not in "out". A missing
  // folder gives an empty list.
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    if (it->path().filename().string().rfind(".", 0) == 0) r.push_back(it->path().filename().string());
  }
  return r;
}

// A backup killed at any step or write, to the backups folder or elsewhere:
// its name holds a whole backup or nothing, and the next run, even one
// that starts while another backup is at work, removes only the killed
// one's hidden files.
TEST_F(Respaldo, ABackupKilledAtAnyStepLeavesAWholeBackupOrNoneAndTheNextRunClearsItsCopy) {
  int pasos = 0;
  auto escrituras = std::make_shared<int>(0);
  {
    OpcionesRespaldo o;
    o.antes_de_paso = [&](int p) { pasos = std::max(pasos, p); };
    o.escritura.escribir = falla_en(-1, escrituras);
    o.anotar_en_bitacora = false;
    crear_respaldo(datos, t.dir() / "out" / "medida.zip", o);
    // The measuring archive is removed so that it is not mistaken for the work of a killed run.
    fs::remove(t.dir() / "out" / "medida.zip");
  }
  ASSERT_GE(pasos, 6);
  struct Corte {
    int paso = 0;
    int escritura = 0;
  };
  // All the steps and about four of the writes, each tried with both destinations below.
  std::vector<Corte> cortes;
  for (int p = 1; p <= pasos; ++p) cortes.push_back({p, 0});
  for (int w = 1; w <= *escrituras; w += std::max(1, *escrituras / 4)) cortes.push_back({0, w});
  const fs::path en_respaldos = carpeta_respaldos(datos.store) / "Respaldo_Tivoran_2026-12-15_0930.zip";
  fs::create_directories(en_respaldos.parent_path());
  int enteros = 0;
  for (const fs::path& destino : {t.dir() / "out" / "respaldo.zip", en_respaldos}) {
    for (const Corte& c : cortes) {
      SCOPED_TRACE(destino.string() + ": paso " + std::to_string(c.paso) + ", escritura " +
                   std::to_string(c.escritura));
      // With nothing under the name beforehand, a file found there afterwards can only come from
      // the killed run.
      fs::remove(destino);
      ASSERT_EQ(testing::run_until_killed([&] {
                  OpcionesRespaldo o = que_muere_en(c.paso, c.escritura);
                  o.anotar_en_bitacora = false;
                  crear_respaldo(datos, destino, o);
                }),
                testing::CrashOutcome::killed_where_asked);
      if (fs::exists(destino)) {
        EXPECT_EQ(verificar_respaldo(destino, datos.store, true).estudiantes, 2);
        ++enteros;
      }
      // The next run, while another backup is between its copy and its archive.
      std::vector<std::string> quitados;
      OpcionesRespaldo otro;
      otro.anotar_en_bitacora = false;
      // Step 3 of a second, living backup is used to run the cleaning while that backup's own
      // working files exist. Its archive is then verified: had the cleaning taken those files for
      // leftovers, the second backup would not end whole.
      otro.antes_de_paso = [&](int p) {
        if (p == 3) quitados = limpiar_restos_de_respaldos(datos);
      };
      crear_respaldo(datos, t.dir() / "out" / "otro.zip", otro);
      EXPECT_EQ(verificar_respaldo(t.dir() / "out" / "otro.zip", datos.store, true).estudiantes, 2);
      if (c.paso == 1 && c.escritura == 0) {
        EXPECT_FALSE(quitados.empty());  // the killed backup's copy was there to clear
      }
      EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
      EXPECT_TRUE(ocultos(destino.parent_path()).empty()) << ::testing::PrintToString(ocultos(destino.parent_path()));
    }
  }
  // Killed after the rename, the backup is whole under its name.
  EXPECT_EQ(enteros, 2);
}

TEST_F(Respaldo, ADamagedStoreIsKeptAsItIsAndReplaced) {
  const fs::path bueno = respaldo_valido();
  // Built from a C string, the text has 15 characters and lacks the zero byte that ends a real
  // SQLite header, so the file begins almost like a database and is not one. With the filler it
  // has 5015 bytes.
  const std::string dibujos = std::string("SQLite format 3") + std::string(5000, '\x7f');
  struct Caso {
    const char* nombre;
    std::string contenido;
  };
  const Caso casos[] = {{"hoja de cálculo", "hoja de cálculo, no base de datos"}, {"cabecera rota", dibujos}};
  int numero = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    testing::write_file(datos.store, c.contenido);
    OpcionesRespaldo o;
    // The second changes with each case, 1 and then 2, so the two kept files get different names;
    // the prefix checked below stops before that last digit.
    o.ahora = QDateTime(QDate(2026, 12, 15), QTime(9, 30, ++numero));
    const ResultadoRestauracion r = restaurar_respaldo(datos, bueno, o);
    ASSERT_TRUE(r.respaldo_previo);
    // What cannot be read as a store cannot be made into a backup archive, so its raw bytes are
    // kept as a file, in the backups folder and not in the one for safety backups.
    EXPECT_EQ(r.respaldo_previo->parent_path(), carpeta_respaldos(datos.store));
    EXPECT_EQ(r.respaldo_previo->filename().string().rfind("tivoran.db.danada-2026-12-15_09300", 0), 0u);
    EXPECT_EQ(testing::read_file(*r.respaldo_previo), c.contenido);
    EXPECT_EQ(modo(*r.respaldo_previo), 0600u);
    EXPECT_EQ(check_store(datos.store), std::nullopt);
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 2);
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
  }
}

TEST_F(Respaldo, AnOlderFormatIsRestoredAndUpgraded) {
  // Makes the store look like format 1 by removing an index that the current format has and
  // lowering the version number.
  t.exec("DROP INDEX idx_estudiantes_folio; PRAGMA user_version = 1");
  const fs::path viejo = respaldo_valido();
  // The current store gets its number back but not the index. Since the backup lacks the index
  // too, finding it after the restore shows that the upgrade created it.
  t.exec("PRAGMA user_version = 2");
  const ResultadoRestauracion r = restaurar_respaldo(datos, viejo);
  EXPECT_TRUE(r.actualizado);
  // Describes the backup as it was written, so it stays 1 although the store now in place has the
  // current format.
  EXPECT_EQ(r.contenido.formato, 1);
  EXPECT_EQ(t.scalar_int("PRAGMA user_version"), kStoreFormat);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_estudiantes_folio'"), 1);
  EXPECT_EQ(check_store(datos.store), std::nullopt);
  EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
}

TEST_F(Respaldo, AutomaticBackupsKeepTheMostRecentFourteen) {
  const fs::path carpeta = carpeta_respaldos(datos.store);
  EXPECT_FALSE(hay_respaldo_del_dia(carpeta, QDate(2026, 12, 1)));
  // Sixteen days with fourteen kept means that the backups of days 1 and 2 go, so the oldest left
  // is that of day 3. The list runs from the newest to the oldest.
  for (int dia = 1; dia <= 16; ++dia) {
    OpcionesRespaldo o;
    o.ahora = QDateTime(QDate(2026, 12, dia), QTime(8, 0));
    crear_respaldo_automatico(datos, o);
  }
  const auto quedan = respaldos_en(carpeta);
  ASSERT_EQ(quedan.size(), 14u);
  EXPECT_EQ(quedan.front().filename(), "Respaldo_Tivoran_2026-12-16_0800.zip");
  EXPECT_EQ(quedan.back().filename(), "Respaldo_Tivoran_2026-12-03_0800.zip");
  EXPECT_TRUE(hay_respaldo_del_dia(carpeta, QDate(2026, 12, 16)));
  EXPECT_FALSE(hay_respaldo_del_dia(carpeta, QDate(2026, 12, 2)));
  EXPECT_EQ(modo(carpeta), 0700u);
  for (const auto& p : quedan) EXPECT_EQ(modo(p), 0600u);
  // Two in the same minute keep both.
  OpcionesRespaldo o;
  // The same minute as the last backup of the loop: the name is taken, so "_2" is added and
  // neither replaces the other. The total stays at fourteen because the new one pushes out the
  // oldest.
  o.ahora = QDateTime(QDate(2026, 12, 16), QTime(8, 0));
  EXPECT_EQ(crear_respaldo_automatico(datos, o).archivo.filename(), "Respaldo_Tivoran_2026-12-16_0800_2.zip");
  EXPECT_EQ(respaldos_en(carpeta).size(), 14u);
}

TEST_F(Respaldo, RotationNeverTakesTheNewBackupNorCountsOnesDatedAhead) {
  const fs::path carpeta = carpeta_respaldos(datos.store);
  // A safety backup is never rotated: it lives apart from the daily ones.
  OpcionesRespaldo antes;
  antes.ahora = QDateTime(QDate(2026, 8, 1), QTime(9, 15));
  crear_respaldo_de_seguridad(datos, motivo_antes_del_ciclo("2026-2027"), antes);
  crear_respaldo_de_seguridad(datos, motivo_antes_del_ciclo("2026-2027"), antes);  // twice in one minute
  // Takes one daily backup as of a given moment and rotates to conservar, returning its path. The
  // steps below pass 100 where they only want to build up files without losing any.
  const auto tomar = [&](const QDateTime& cuando, int conservar = kRespaldosConservados) {
    OpcionesRespaldo o;
    o.ahora = cuando;
    return crear_respaldo_automatico(datos, o, conservar).archivo;
  };
  // Fourteen taken while the clock was half a year ahead.
  for (int dia = 1; dia <= 14; ++dia) tomar(QDateTime(QDate(2027, 6, dia), QTime(9, 0)));
  // Back to the right time: the new backup stays and pushes none of them out.
  const fs::path nuevo = tomar(QDateTime(QDate(2026, 12, 16), QTime(8, 0)));
  EXPECT_TRUE(fs::exists(nuevo));
  EXPECT_EQ(respaldos_en(carpeta).size(), 15u);
  const QDateTime hoy(QDate(2026, 12, 16), QTime(8, 0));
  // Seen from December all fourteen are ahead. In the second call the clock says June 12 at 10:00:
  // the backup of June 13 at 09:00 is 23 hours ahead and is not counted, that of June 14 is 47
  // hours ahead and is.
  EXPECT_EQ(respaldos_del_futuro(carpeta, hoy).size(), 14u);
  // One dated a few hours ahead (a clock slightly off) is not "ahead".
  EXPECT_EQ(respaldos_del_futuro(carpeta, QDateTime(QDate(2027, 6, 12), QTime(10, 0))).size(), 1u);

  // Among real backups the oldest go, and the one just taken never does,
  // even when the others' names sort above it (taken later the same day).
  for (const fs::path& p : respaldos_en(carpeta)) fs::remove(p);
  for (int dia = 10; dia <= 13; ++dia) tomar(QDateTime(QDate(2026, 12, dia), QTime(8, 0)), 100);
  tomar(QDateTime(QDate(2026, 12, 14), QTime(8, 0)), 100);
  tomar(QDateTime(QDate(2026, 12, 14), QTime(9, 0)), 100);
  // Seven files now, and two may stay. By name the new one, from 07:00, comes third, after 09:00
  // and 08:00. It is kept all the same, so 08:00 goes and the pair left is 09:00 and 07:00.
  const fs::path otro = tomar(QDateTime(QDate(2026, 12, 14), QTime(7, 0)), 2);
  EXPECT_TRUE(fs::exists(otro));
  std::vector<std::string> quedan;
  for (const fs::path& p : respaldos_en(carpeta)) quedan.push_back(p.filename().string());
  EXPECT_EQ(quedan,
            (std::vector<std::string>{"Respaldo_Tivoran_2026-12-14_0900.zip", "Respaldo_Tivoran_2026-12-14_0700.zip"}));

  const auto seguridad = respaldos_de_seguridad(datos.store);
  // Both are still there after all the rotations above, and each reports the same date and reason
  // though their file names had to differ.
  ASSERT_EQ(seguridad.size(), 2u);
  for (const auto& r : seguridad) {
    EXPECT_EQ(r.motivo, "antes del ciclo 2026-2027");
    EXPECT_EQ(r.fecha, antes.ahora);
    EXPECT_TRUE(fs::exists(r.archivo));
  }
  EXPECT_NE(aviso_respaldos_de_seguridad(datos.store).find("2026-08-01 09:15 · antes del ciclo 2026-2027 · "),
            std::string::npos);
}

TEST_F(Respaldo, ARestoreTakesOnlyWhatTheProgramCreates) {
  // A backup is taken of whatever the store holds; restoring one whose store
  // carries foreign objects is refused before anything changes.
  struct Case {
    const char* crear;
    const char* quitar;
    const char* nombra;
  };
  // The trigger shows what is at stake: once restored, the next account added would turn every
  // user into an Administrador and delete all the grades. The others only add something foreign,
  // and are refused just the same.
  const Case casos[] = {
      {"CREATE TRIGGER todos_admin AFTER INSERT ON Usuarios BEGIN UPDATE Usuarios SET rol = 'Administrador'; "
       "DELETE FROM Calificaciones; END",
       "DROP TRIGGER todos_admin", "el disparador «todos_admin»"},
      {"CREATE VIEW v AS SELECT 1", "DROP VIEW v", "la vista «v»"},
      {"CREATE TABLE Extra (x)", "DROP TABLE Extra", "la tabla «Extra»"},
      {"CREATE INDEX idx_otro ON Estudiantes (nombre_completo)", "DROP INDEX idx_otro", "el índice «idx_otro»"},
  };
  for (const Case& c : casos) {
    SCOPED_TRACE(c.nombra);
    // The object exists only while the backup is taken. It is dropped before the data is recorded,
    // so it can come back into the store only through the restore.
    t.exec(c.crear);
    const fs::path respaldo = respaldo_valido();
    t.exec(c.quitar);
    const auto antes = foto_de(datos);
    try {
      restaurar_respaldo(datos, respaldo);
      ADD_FAILURE() << "restaurado";
    } catch (const ErrorRespaldo& e) {
      // The whole message is compared, so the kind of object, its name and the promise that
      // nothing changed must all be right.
      EXPECT_EQ(std::string(e.what()), std::string("El respaldo no se restaura: su base de datos contiene ") +
                                           c.nombra +
                                           ", que este programa no crea y que podría cambiar los datos al usarse. "
                                           "No se modificó nada.");
    }
    EXPECT_EQ(foto_de(datos), antes);
    EXPECT_TRUE(restos(datos).empty()) << ::testing::PrintToString(restos(datos));
  }
  // The program's own objects, autoincrement counters included, restore.
  const fs::path propio = respaldo_valido();
  EXPECT_NO_THROW(restaurar_respaldo(datos, propio));
}

TEST_F(Respaldo, AnImportOnlyReadsItsFolderAndWorksInTheDataFolder) {
  const fs::path aqui = testing::make_temp_dir();
  const UbicacionDatos nuevos{aqui / "database" / "tivoran.db", aqui / "assets" / "fotos", aqui / "assets" / "qr", {}};
  // Only the store's folder is made; the image folders do not exist yet and the import has to
  // create them.
  fs::create_directories(nuevos.store.parent_path());
  // Records the whole tree, with folders and other non-regular entries as empty text, so that even
  // an empty folder added to the source would show.
  const auto como_esta = [](const fs::path& carpeta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
      r[e.path().string()] = e.is_regular_file() ? testing::read_file(e.path()) : "";
    }
    return r;
  };
  const auto antes = como_esta(t.dir());
  // At every step, nothing of the import's own (its working copy) stands in the folder it reads.
  std::vector<std::string> en_el_origen;
  OpcionesRespaldo o;
  // Looks during the work because a copy made and then deleted in the source would be invisible to
  // the comparison of before and after.
  o.antes_de_paso = [&](int) {
    for (const auto& e : fs::directory_iterator(t.dir() / "database")) {
      if (e.path().filename().string().rfind(".tivoran-", 0) == 0) en_el_origen.push_back(e.path().string());
    }
  };
  const auto hecho = importar_carpeta(t.dir(), nuevos, o);
  EXPECT_EQ(hecho.contenido.estudiantes, 2);
  EXPECT_EQ(testing::read_file(nuevos.fotos / "F0000001_foto.jpg"), std::string(3000, 'j'));
  EXPECT_TRUE(en_el_origen.empty()) << ::testing::PrintToString(en_el_origen);
  EXPECT_EQ(como_esta(t.dir()), antes);
  EXPECT_FALSE(fs::exists(nuevos.store.parent_path() / ".importacion.zip"));
  // A data folder that holds a school now is never imported over.
  EXPECT_THROW(importar_carpeta(t.dir(), nuevos), ErrorRespaldo);
  fs::remove_all(aqui);
}

TEST_F(Respaldo, ACancelledBackupLeavesNoFile) {
  const fs::path destino = t.dir() / "out" / "respaldo.zip";
  // The backup asks repeatedly whether to go on, and these values cancel it at the first, third
  // and sixth question, so at different depths of the work. One that asked fewer than six times
  // would finish and fail the last case.
  for (const int tras : {1, 3, 6}) {
    SCOPED_TRACE(tras);
    OpcionesRespaldo o;
    int preguntas = 0;
    // Answers no until the given question and yes from then on: with tras = 3 the answers are no,
    // no, yes.
    o.cancelado = [&] { return ++preguntas >= tras; };
    EXPECT_THROW(crear_respaldo(datos, destino, o), ErrorRespaldo);
    EXPECT_FALSE(fs::exists(destino));
    EXPECT_TRUE(restos(datos).empty());
  }
}

TEST(Instancia, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  const fs::path dir = testing::make_temp_dir();
  const fs::path db = dir / "tivoran.db";
  {
    // Held through a pointer so that the first lock can be destroyed in the middle of the block,
    // while the second object lives on.
    auto primero = std::make_unique<InstanceLock>(db);
    ASSERT_TRUE(primero->tomar());
    InstanceLock segundo(db);
    // Both objects are in one process, so the lock has to tell holders apart and not just
    // processes. Being refused does not spoil the object: the same one succeeds once the first is
    // gone.
    EXPECT_FALSE(segundo.tomar());
    primero.reset();
    EXPECT_TRUE(segundo.tomar());
  }
  // The second holder ended with the block, and its lock file must go with it.
  EXPECT_FALSE(fs::exists(InstanceLock::ruta_para(db)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tivoran
