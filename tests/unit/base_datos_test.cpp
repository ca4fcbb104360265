// The one interface over both engines: the same statements must read and
// write the same values, sort the same way and fail the same way on the
// file and on the server. The suite runs once per engine.
#include "core/base_datos.h"
#include "core/store.h"
#include "core/store_setup.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tivoran {
namespace {

using testing::TestStore;

// A table of the test's own, so that the cases do not depend on the schema.
void crear_tabla(bd::Conexion& db) {
  db.exec("CREATE TABLE Prueba (id INTEGER PRIMARY KEY, nombre TEXT, numero BIGINT, real_ DOUBLE PRECISION)");
}

bool tiene_ingles(const std::string& texto) {
  for (const char* palabra : {"constraint", "duplicate", "violates", "failed", "syntax", "error:", "relation"}) {
    if (texto.find(palabra) != std::string::npos) return true;
  }
  return false;
}

TEST(BaseDatos, ValuesTravelAndReadBackAsTheFileReadsThem) {
  TestStore t;
  bd::Conexion db = t.store().conectar();
  crear_tabla(db);
  bd::Sentencia insert(db, "INSERT INTO Prueba (id, nombre, numero, real_) VALUES (?, ?, ?, ?)");
  struct Caso {
    int id;
    std::optional<std::string> nombre;
    std::optional<std::int64_t> numero;
    std::optional<double> real;
  };
  const std::vector<Caso> casos = {
      {1, "ÑÚÑEZ PÉREZ, José María", 1099511627776, 8.1},
      {2, std::nullopt, std::nullopt, std::nullopt},
      {3, "", -7, 10.0},
      {4, "O'Brien \"?\" -- no es comentario", 0, 0.1 + 0.2},
  };
  // The same statement run again: on a server the second run is prepared.
  for (const Caso& c : casos) {
    insert.reset();
    insert.bind(1, c.id);
    insert.bind(2, c.nombre);
    insert.bind(3, c.numero);
    insert.bind(4, c.real);
    EXPECT_EQ(insert.exec(), 1);
  }
  bd::Sentencia query(db, "SELECT id, nombre, numero, real_ FROM Prueba ORDER BY id");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.column("ID").int64(), c.id);
    EXPECT_EQ(query.column(1).is_null(), !c.nombre);
    EXPECT_EQ(query.column(1).text(), c.nombre.value_or(""));
    EXPECT_EQ(query.column(2).is_null(), !c.numero);
    EXPECT_EQ(query.column(2).int64(), c.numero.value_or(0));
    EXPECT_EQ(query.column(3).real(), c.real.value_or(0.0));
  }
  EXPECT_FALSE(query.step());
  EXPECT_FALSE(query.step());

  // A `?` inside quoted text is text, and numbered placeholders can repeat.
  bd::Sentencia marcas(db, "SELECT '¿?' || ?1 || ?1, ?2 + 1");
  marcas.bind(1, "x");
  marcas.bind(2, 41);
  ASSERT_TRUE(marcas.step());
  EXPECT_EQ(marcas.column(0).text(), "¿?xx");
  EXPECT_EQ(marcas.column(1).integer(), 42);

  // Truth values and counts read as the file's integers.
  bd::Sentencia verdad(db, "SELECT EXISTS (SELECT 1 FROM Prueba WHERE id = 1), COUNT(*), SUM(numero) FROM Prueba");
  ASSERT_TRUE(verdad.step());
  EXPECT_EQ(verdad.column(0).integer(), 1);
  EXPECT_EQ(verdad.column(0).text(), "1");
  EXPECT_EQ(verdad.column(1).int64(), 4);
  EXPECT_EQ(verdad.column(2).int64(), 1099511627776 - 7);

  bd::Sentencia update(db, "UPDATE Prueba SET numero = numero + 1 WHERE numero IS NOT NULL");
  EXPECT_EQ(update.exec(), 3);
  EXPECT_EQ(db.entero("SELECT COUNT(*) FROM Prueba WHERE nombre IS NULL"), 1);
  EXPECT_EQ(db.texto("SELECT nombre FROM Prueba WHERE id = 99"), std::nullopt);
}

TEST(BaseDatos, NamesSortByCharacterCodeOnBothEngines) {
  TestStore t;
  bd::Conexion db = t.store().conectar();
  std::vector<std::string> nombres = {"ñandú", "Zapata", "alvarez", "Ábalos", "ANA", "Ñúñez", "Ana", "árbol", " espacio"};
  bd::Sentencia insert(db,
                       "INSERT INTO Estudiantes (folio, curp, nombre_completo, cct, ciclo_escolar) "
                       "VALUES (?, ?, ?, 'X', '2026-2027')");
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    insert.reset();
    insert.bind(1, "F" + std::to_string(i));
    insert.bind(2, "C" + std::to_string(i));
    insert.bind(3, nombres[i]);
    insert.exec();
  }
  std::vector<std::string> leidos;
  bd::Sentencia query(db, "SELECT nombre_completo FROM Estudiantes ORDER BY nombre_completo");
  while (query.step()) leidos.push_back(query.column(0).text());
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(leidos, nombres);

  // A group's texts joined in one column, as the upgrade lists repeated folios.
  const std::string sql = "SELECT " + bd::unir_textos(db.motor(), "folio", ", ") +
                          " FROM (SELECT folio FROM Estudiantes WHERE folio IN ('F1', 'F2') ORDER BY folio) f";
  EXPECT_EQ(db.texto(sql), "F1, F2");
}

TEST(BaseDatos, TransactionsKeepAllOrNothing) {
  TestStore t;
  {
    bd::Conexion db = t.store().conectar();
    crear_tabla(db);
    {
      bd::Transaccion tx(db);
      EXPECT_TRUE(db.en_transaccion());
      db.exec("INSERT INTO Prueba (id) VALUES (1)");
    }  // not committed: rolled back
    EXPECT_FALSE(db.en_transaccion());
    bd::Transaccion tx(db);
    db.exec("INSERT INTO Prueba (id) VALUES (2)");
    tx.commit();
  }
  EXPECT_EQ(t.scalar_text("SELECT CAST(id AS TEXT) FROM Prueba"), "2");

  // A statement that fails inside a transaction spoils it on both engines:
  // going on after the error cannot keep half an operation.
  bd::Conexion db = t.store().conectar();
  bd::Transaccion tx(db);
  db.exec("INSERT INTO Prueba (id) VALUES (3)");
  EXPECT_THROW(db.exec("INSERT INTO Prueba (id) VALUES (2)"), bd::Error);
  EXPECT_THROW(db.exec("INSERT INTO Prueba (id) VALUES (4)"), bd::Error);
  try {
    tx.commit();
    ADD_FAILURE() << "a spoiled transaction was committed";
  } catch (const bd::Error& e) {
    EXPECT_FALSE(tiene_ingles(e.what())) << e.what();
  }
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Prueba"), 1);
}

// A text run again and again, by one statement object or by a new one each
// time (an import's rows), answers each run's own values: also after a
// rolled-back transaction, after a failed run of that same text, beside
// hundreds of texts seen once, and on a connection that went back to the
// pool and came out again.
TEST(BaseDatos, RepeatedStatementsAnswerEachRunsOwnValues) {
  TestStore t;
  {
    bd::Conexion db = t.store().conectar();
    crear_tabla(db);
  }
  const char* const kInsertar = "INSERT INTO Prueba (id, nombre) VALUES (?, ?)";
  const char* const kLeer = "SELECT nombre FROM Prueba WHERE id = ?";
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    bd::Conexion db = t.store().conectar();
    const int base = vuelta * 1000;
    {
      bd::Transaccion tx(db);
      for (int i = 1; i <= 5; ++i) {
        bd::Sentencia insertar(db, kInsertar);
        insertar.bind(1, base + i);
        insertar.bind(2, "fila " + std::to_string(base + i));
        insertar.exec();
      }
    }  // rolled back: the text stays known, the rows are gone
    EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Prueba"), vuelta * 4);
    {
      bd::Transaccion tx(db);
      bd::Sentencia una(db, kInsertar);
      for (int i = 1; i <= 3; ++i) {
        una.bind(1, base + i);
        una.bind(2, "fila " + std::to_string(base + i));
        una.exec();
        una.reset();
      }
      tx.commit();
    }
    {
      bd::Transaccion tx(db);
      bd::Sentencia repetida(db, kInsertar);
      repetida.bind(1, base + 1);
      repetida.bind(2, "otra");
      EXPECT_THROW(repetida.exec(), bd::Error);
    }
    for (int i = 0; i < 300; ++i) {
      bd::Sentencia suelta(db, "SELECT " + std::to_string(i) + " + ?");
      suelta.bind(1, 1);
      ASSERT_TRUE(suelta.step());
      EXPECT_EQ(suelta.column(0).int64(), i + 1);
    }
    bd::Sentencia insertar(db, kInsertar);
    insertar.bind(1, base + 4);
    insertar.bind(2, "fila " + std::to_string(base + 4));
    insertar.exec();
    for (int i = 1; i <= 4; ++i) {
      bd::Sentencia leer(db, kLeer);
      leer.bind(1, base + i);
      ASSERT_TRUE(leer.step());
      EXPECT_EQ(leer.column(0).text(), "fila " + std::to_string(base + i));
    }
  }
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Prueba"), 8);
}

TEST(BaseDatos, EngineErrorsReachTheUserInSpanish) {
  TestStore t;
  bd::Conexion db = t.store().conectar();
  bd::Sentencia insert(db,
                       "INSERT INTO Usuarios (nombre, rol, username, password_hash) VALUES ('X', 'Docente', ?, 'h')");
  insert.bind(1, "admin");
  try {
    insert.exec();
    ADD_FAILURE() << "a repeated user name was stored";
  } catch (const bd::Error& e) {
    EXPECT_EQ(e.tipo(), bd::Error::Tipo::duplicado);
    EXPECT_EQ(std::string(e.what()), "ya existe un registro con ese dato, que no puede repetirse");
  }
  try {
    db.exec("UPDATE Usuarios SET activo = 5");
    ADD_FAILURE() << "a check rule let a value through";
  } catch (const bd::Error& e) {
    EXPECT_EQ(e.tipo(), bd::Error::Tipo::regla);
    EXPECT_FALSE(tiene_ingles(e.what())) << e.what();
  }
  // A new row's id comes back the same way on both engines.
  bd::Sentencia nuevo(db,
                      "INSERT INTO Usuarios (nombre, rol, username, password_hash) VALUES ('X', 'Docente', 'x', 'h') "
                      "RETURNING id_usuario");
  ASSERT_TRUE(nuevo.step());
  const std::int64_t id = nuevo.column(0).int64();
  EXPECT_EQ(nuevo.exec(), 1);
  EXPECT_EQ(id, t.scalar_int("SELECT MAX(id_usuario) FROM Usuarios"));
  EXPECT_GT(id, 1);
}

TEST(BaseDatos, AStoreThatCannotBeReachedSaysSoInSpanish) {
  TestStore t;
  const Store store = t.en_servidor() ? Store::servidor("host=127.0.0.1 port=1 connect_timeout=3 dbname=nada")
                                      : Store(t.dir() / "no-existe" / "tivoran.db");
  try {
    store.conectar();
    ADD_FAILURE() << "a connection opened on nothing";
  } catch (const bd::Error& e) {
    EXPECT_EQ(e.tipo(), bd::Error::Tipo::sin_conexion);
    EXPECT_FALSE(tiene_ingles(e.what())) << e.what();
  }
}

TEST(BaseDatos, AServerConnectionStringNeverCarriesAPassword) {
  EXPECT_EQ(bd::Conexion::revisar_conexion("postgresql://tivoran@servidor-escuela/tivoran"), std::nullopt);
  EXPECT_EQ(bd::Conexion::revisar_conexion("host=servidor dbname=tivoran user=tivoran"), std::nullopt);
  for (const char* con_clave : {"postgresql://tivoran:secreta@servidor/tivoran", "host=servidor password=secreta"}) {
    const auto problema = bd::Conexion::revisar_conexion(con_clave);
    ASSERT_TRUE(problema) << con_clave;
    EXPECT_NE(problema->find("~/.pgpass"), std::string::npos);
    EXPECT_EQ(problema->find("secreta"), std::string::npos);
  }
  EXPECT_TRUE(bd::Conexion::revisar_conexion("host=servidor dbname"));
  EXPECT_THROW(create_server_store("postgresql://a:secreta@servidor/b", std::string("x"),
                                   std::chrono::year_month_day{std::chrono::year{2026} / 12 / 15}),
               SetupError);
}

// The setup prepares a store once, on either engine; a second run leaves it alone.
TEST(BaseDatos, AStoreIsPreparedOnceOnEitherEngine) {
  TestStore t;
  const auto hoy = std::chrono::year_month_day{std::chrono::year{2026} / 12 / 15};
  try {
    if (t.en_servidor()) {
      create_server_store(t.store().conexion(), std::string("x"), hoy);
    } else {
      create_store(t.db_path(), std::string("x"), hoy);
    }
    ADD_FAILURE() << "a prepared store was prepared again";
  } catch (const SetupError& e) {
    EXPECT_NE(std::string(e.what()).find(t.en_servidor() ? "ya tiene las tablas de Tivoran" : "ya existe"),
              std::string::npos)
        << e.what();
  }
  bd::Conexion db = t.store().conectar();
  EXPECT_EQ(store_format(db), kStoreFormat);
  EXPECT_EQ(db.entero("SELECT COUNT(*) FROM Usuarios"), 1);
  // Ids continue past the seeded curriculum.
  EXPECT_EQ(db.entero("INSERT INTO Asignaturas (nombre) VALUES ('CLUB') RETURNING id_asignatura"), 15);
}

}  // namespace
}  // namespace tivoran
