// Bringing a store of an earlier format forward, on the engine under test:
// the upgraded store must hold every schema object a new one has, equal by
// definition (columns, keys, indexes), keep its rows, and an upgrade that
// fails or is refused must leave the store as it was. The suite runs once
// per engine.
#include "core/base_datos.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "support/test_store.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivoran {

extern const char* const kSeedSql;

namespace {

namespace fs = std::filesystem;

using testing::TestStore;

// Every schema object of the store, one line each, by what it is made of
// rather than by the text that made it: tables with their columns and
// constraints, and indexes with their columns and uniqueness.
std::vector<std::string> esquema(bd::Conexion& db) {
  std::vector<std::string> lineas;
  const auto agregar = [&](const std::string& sql) {
    bd::Sentencia consulta(db, sql);
    while (consulta.step()) {
      std::string linea;
      for (int c = 0; c < consulta.column_count(); ++c) linea += consulta.column(c).text() + "|";
      lineas.push_back(linea);
    }
  };
  if (db.motor() == bd::Motor::servidor) {
    agregar(
        "SELECT 'columna', table_name, column_name, data_type, is_nullable, COALESCE(column_default, ''), "
        "COALESCE(collation_name, ''), ordinal_position FROM information_schema.columns "
        "WHERE table_schema = current_schema() ORDER BY table_name, ordinal_position");
    agregar(
        "SELECT 'restriccion', c.conrelid::regclass::text, c.contype, pg_get_constraintdef(c.oid) FROM pg_constraint c "
        "JOIN pg_namespace n ON n.oid = c.connamespace WHERE n.nspname = current_schema() "
        "ORDER BY 2, 3, 4");
    agregar(
        "SELECT 'indice', indexname, replace(pg_get_indexdef(i.indexrelid), current_schema() || '.', '') FROM pg_indexes x "
        "JOIN pg_class k ON k.relname = x.indexname JOIN pg_namespace n ON n.oid = k.relnamespace "
        "AND n.nspname = x.schemaname JOIN pg_index i ON i.indexrelid = k.oid "
        "WHERE x.schemaname = current_schema() ORDER BY indexname");
    agregar("SELECT 'formato', formato FROM FormatoAlmacen");
  } else {
    agregar(
        "SELECT 'columna', m.name, p.cid, p.name, p.type, p.\"notnull\", COALESCE(p.dflt_value, ''), p.pk "
        "FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
        "AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid");
    agregar(
        "SELECT 'clave ajena', m.name, f.id, f.seq, f.\"table\", f.\"from\", COALESCE(f.\"to\", ''), f.on_delete "
        "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 2, 3, 4");
    // Implicit indexes (keys) are named by the engine: described by their columns alone.
    agregar(
        "SELECT 'indice', m.name, CASE WHEN l.origin = 'c' THEN l.name ELSE l.origin END, l.\"unique\", l.partial, "
        "(SELECT group_concat(c.name || ':' || c.\"desc\" || ':' || c.coll, ',') FROM "
        "(SELECT * FROM pragma_index_xinfo(l.name) WHERE key = 1 ORDER BY seqno) c) "
        "FROM sqlite_master m, pragma_index_list(m.name) l WHERE m.type = 'table' ORDER BY 2, 3, 6");
    agregar("SELECT 'objeto', type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY 2, 3");
    agregar("SELECT 'formato', user_version FROM pragma_user_version");
  }
  return lineas;
}

std::vector<std::string> esquema(const TestStore& t) {
  bd::Conexion db = t.store().conectar();
  return esquema(db);
}

// The objects one side has and the other lacks, for a readable failure.
std::string diferencias(const std::vector<std::string>& tiene, const std::vector<std::string>& esperado) {
  std::string texto;
  for (const std::string& l : tiene) {
    if (std::find(esperado.begin(), esperado.end(), l) == esperado.end()) texto += "  de más: " + l + "\n";
  }
  for (const std::string& l : esperado) {
    if (std::find(tiene.begin(), tiene.end(), l) == tiene.end()) texto += "  falta: " + l + "\n";
  }
  return texto;
}

void poner_formato(const TestStore& t, int formato) {
  if (t.en_servidor()) {
    t.exec("UPDATE FormatoAlmacen SET formato = " + std::to_string(formato));
  } else {
    t.exec("PRAGMA user_version = " + std::to_string(formato == 1 ? 0 : formato));
  }
}

// A store of the current format taken back to the shape an earlier format
// had: what each later step adds is taken away, what it removed put back.
void llevar_al_formato(const TestStore& t, int formato) {
  t.exec("DROP TABLE HistorialCiclos");
  // Stores from before these indexes were made.
  for (const char* indice : {"idx_estudiantes_ciclo_grupo", "idx_estudiantes_ciclo_estatus", "idx_asignaturagrado_grado"}) {
    t.exec(std::string("DROP INDEX ") + indice);
  }
  if (formato == 1) {
    t.exec("DROP INDEX idx_estudiantes_folio");
    t.exec("CREATE INDEX idx_estudiantes_folio ON Estudiantes (folio)");
    t.exec("CREATE INDEX idx_calificaciones_ciclo_periodo ON Calificaciones (ciclo_escolar, periodo)");
    for (const char* indice : {"idx_estudiantes_ciclo", "idx_estudiantes_grupo", "idx_calificaciones_estudiante_cubre"}) {
      t.exec(std::string("DROP INDEX ") + indice);
    }
  }
  poner_formato(t, formato);
}

void con_alumnos(const TestStore& t) {
  t.exec(
      "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, estatus, ciclo_escolar, cct) VALUES "
      "('F1', 'AAAA000101HDFXXX01', 'Uno', '1A', 'Matutino', 'Inscrito', '2026-2027', 'CCT'), "
      "('F2', 'AAAA000101HDFXXX02', 'Dos', '2B', 'Vespertino', 'Baja', '2026-2027', 'CCT')");
}

TEST(Actualizacion, AStoreOfEachEarlierFormatEndsEqualToANewOne) {
  TestStore nueva;
  const std::vector<std::string> esperado = esquema(nueva);
  for (const int formato : {1, 2}) {
    SCOPED_TRACE("formato " + std::to_string(formato));
    TestStore t;
    con_alumnos(t);
    llevar_al_formato(t, formato);
    ASSERT_NE(esquema(t), esperado);
    const StoreUpgrade hecho = upgrade_store(t.store());
    EXPECT_EQ(hecho.formato_anterior, formato);
    EXPECT_EQ(hecho.formato_nuevo, kStoreFormat);
    EXPECT_EQ(diferencias(esquema(t), esperado), "");
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 2);
    EXPECT_EQ(check_store(t.store()), std::nullopt);

    // Once more: nothing to do, nothing changed.
    EXPECT_FALSE(upgrade_store(t.store()).actualizada());
    EXPECT_EQ(diferencias(esquema(t), esperado), "");
  }
}

// A store of this format that an older version upgraded without some
// indexes: an upgrade gives it what it lacks, and a second one finds
// nothing to do and writes nothing, not even a copy.
TEST(Actualizacion, AStoreOfThisFormatWithoutItsIndexesGetsThem) {
  TestStore nueva;
  const std::vector<std::string> esperado = esquema(nueva);
  TestStore t;
  con_alumnos(t);
  for (const char* indice : {"idx_estudiantes_ciclo_grupo", "idx_estudiantes_ciclo_estatus", "idx_asignaturagrado_grado"}) {
    t.exec(std::string("DROP INDEX ") + indice);
  }
  const StoreUpgrade hecho = upgrade_store(t.store());
  EXPECT_TRUE(hecho.actualizada());
  EXPECT_TRUE(hecho.esquema_completado);
  EXPECT_EQ(hecho.formato_anterior, kStoreFormat);
  EXPECT_EQ(hecho.descripcion(), "y sigue en el formato " + std::to_string(kStoreFormat) +
                                     " (se le agregaron las tablas, columnas o índices que le faltaban)");
  EXPECT_EQ(hecho.respaldo.has_value(), !t.en_servidor());
  EXPECT_EQ(diferencias(esquema(t), esperado), "");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Estudiantes"), 2);

  const auto copias = [&t] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(t.dir() / "database")) n += e.path().filename().string().find(".respaldo-") != std::string::npos;
    return n;
  };
  const std::size_t antes = copias();
  const StoreUpgrade otra = upgrade_store(t.store());
  EXPECT_FALSE(otra.actualizada());
  EXPECT_FALSE(otra.respaldo.has_value());
  EXPECT_EQ(copias(), antes);

  if (t.en_servidor()) return;
  // A table written another way (comments, spacing, quotes) is the same table.
  t.exec(
      "ALTER TABLE Parametros RENAME TO viejos; CREATE TABLE \"Parametros\" ( -- ajustes\n"
      "  nombre TEXT PRIMARY KEY NOT NULL, /* la clave */\n  valor   TEXT ); "
      "INSERT INTO Parametros SELECT * FROM viejos; DROP TABLE viejos");
  EXPECT_FALSE(upgrade_store(t.store()).actualizada());
}

// Stores made before the program kept a format number: the first setup's
// schema, and the documented tables alone (no log key or date, no checks,
// no uniqueness but a grade's and a parameter's). Each ends equal to a new
// store, with its rows, and the log keeps its order.
TEST(Actualizacion, AStoreOfTheFirstSchemaOrOfTheTablesAloneEndsEqualToANewOne) {
  TestStore nueva;
  if (nueva.en_servidor()) GTEST_SKIP() << "a server's store is this program's own from the first format";
  const std::vector<std::string> esperado = esquema(nueva);
  for (const char* fixture : {"schema_v1.sql", "esquema_solo_tablas.sql"}) {
    SCOPED_TRACE(fixture);
    const fs::path dir = testing::make_temp_dir();
    const fs::path ruta = dir / "database" / "tivoran.db";
    fs::create_directories(ruta.parent_path());
    {
      SQLite::Database db(ruta.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec(testing::read_file(fs::path(__FILE__).parent_path().parent_path() / "fixtures" / fixture));
      db.exec(kSeedSql);
      db.exec(
          "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2025-2026');"
          "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES "
          "('Admin', 'Administrador', 'admin', 'h', 1);"
          "INSERT INTO LogActividad (id_usuario, accion, detalle) VALUES (1, 'LOGIN', 'primero'), (1, 'LOGIN', "
          "'segundo');"
          "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, ciclo_escolar) VALUES "
          "('F1', 'C1', 'Ñandú', '1A', 'Matutino', 'X', 'Inscrito', '2025-2026'),"
          "('F2', 'C2', 'Ana', '2B', 'Vespertino', 'X', 'Baja', '2025-2026');"
          "INSERT INTO Calificaciones (id_estudiante, id_asignatura, periodo, calificacion, ciclo_escolar) VALUES "
          "(1, 1, 1, 8.5, '2025-2026')");
    }
    const StoreUpgrade hecho = upgrade_store(ruta);
    EXPECT_EQ(hecho.formato_anterior, 1);
    EXPECT_EQ(hecho.formato_nuevo, kStoreFormat);
    bd::Conexion db = bd::Conexion::archivo(ruta);
    EXPECT_EQ(diferencias(esquema(db), esperado), "");
    EXPECT_EQ(db.texto("SELECT " + bd::unir_textos(db.motor(), "id_log || ':' || detalle", ",") +
                       " FROM (SELECT * FROM LogActividad ORDER BY id_log)")
                  .value_or(""),
              "1:primero,2:segundo");
    EXPECT_EQ(db.entero("SELECT COUNT(*) FROM Estudiantes WHERE nombre_completo IN ('Ñandú', 'Ana')"), 2);
    EXPECT_EQ(db.texto("SELECT calificacion FROM Calificaciones").value_or(""), "8.5");
    EXPECT_EQ(check_store(Store(ruta)), std::nullopt);
    EXPECT_FALSE(upgrade_store(ruta).actualizada());
  }
}

// Rows the tables of a new store cannot take (two accounts of one user
// name): refused, named, and the store stays as it was.
TEST(Actualizacion, RowsTheNewTablesCannotTakeAreNamedAndNothingChanges) {
  TestStore nueva;
  if (nueva.en_servidor()) GTEST_SKIP() << "a server's store is this program's own from the first format";
  const fs::path dir = testing::make_temp_dir();
  const fs::path ruta = dir / "tivoran.db";
  {
    SQLite::Database db(ruta.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(testing::read_file(fs::path(__FILE__).parent_path().parent_path() / "fixtures" /
                               "esquema_solo_tablas.sql"));
    db.exec(kSeedSql);
    db.exec(
        "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES "
        "('Uno', 'Administrador', 'admin', 'h', 1), ('Dos', 'Docente', 'admin', 'h', 1)");
  }
  const std::string antes = testing::read_file(ruta);
  try {
    upgrade_store(ruta);
    ADD_FAILURE() << "a store with a repeated user name was upgraded";
  } catch (const SetupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No se puede actualizar la base de datos: filas de la tabla Usuarios repiten valores que no pueden "
              "repetirse (username). Corrija esas filas y vuelva a ejecutar tivoran-setup --upgrade. La "
              "base de datos no se modificó.");
  }
  EXPECT_EQ(testing::read_file(ruta), antes);
}

TEST(Actualizacion, ARefusedOrFailedUpgradeLeavesTheStoreAsItWas) {
  // Two students sharing a folio cannot take the first step.
  {
    TestStore t;
    con_alumnos(t);
    llevar_al_formato(t, 1);
    t.exec("UPDATE Estudiantes SET folio = 'F1'");
    const std::vector<std::string> antes = esquema(t);
    try {
      upgrade_store(t.store());
      ADD_FAILURE() << "repeated folios were upgraded";
    } catch (const SetupError& e) {
      EXPECT_NE(std::string(e.what()).find("F1 (alumnos con ID 1, 2)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(esquema(t), antes);
  }
  // A failure after every step ran, before the commit.
  {
    TestStore t;
    llevar_al_formato(t, 2);
    const std::vector<std::string> antes = esquema(t);
    EXPECT_THROW(upgrade_store(t.store(), {[](StoreUpgradeStep::Etapa e) {
                                             if (e == StoreUpgradeStep::antes_de_confirmar) {
                                               throw std::runtime_error("cortado");
                                             }
                                           }}),
                 std::runtime_error);
    EXPECT_EQ(esquema(t), antes);
    EXPECT_TRUE(upgrade_store(t.store()).actualizada());
  }
  // A newer store is not this program's to change.
  {
    TestStore t;
    poner_formato(t, kStoreFormat + 1);
    const std::vector<std::string> antes = esquema(t);
    try {
      upgrade_store(t.store());
      ADD_FAILURE() << "a newer store was upgraded";
    } catch (const SetupError& e) {
      EXPECT_NE(std::string(e.what()).find("versión más reciente"), std::string::npos) << e.what();
    }
    EXPECT_EQ(esquema(t), antes);
  }
}

// Until it is brought forward, the program says how, on the engine it is on.
TEST(Actualizacion, AnOlderStoreIsNamedWithTheWayToUpgradeIt) {
  TestStore t;
  llevar_al_formato(t, 2);
  const std::optional<std::string> problema = check_store(t.store());
  ASSERT_TRUE(problema);
  EXPECT_NE(problema->find("formato 2"), std::string::npos) << *problema;
  const std::string orden = t.en_servidor() ? "tivoran-setup --upgrade --server" : "tivoran-setup --upgrade";
  EXPECT_NE(problema->find(orden), std::string::npos) << *problema;
}

}  // namespace
}  // namespace tivoran
