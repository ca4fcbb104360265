// Staff accounts and the login check, including the upgrade of old hashes.
#include "core/credentials.h"
#include "core/passwords.h"
#include "modules/usuarios.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

namespace tivoran {
namespace {

using testing::TestStore;

// Tests account creation, updating, listing and login by calling the code and then reading the
// store back with plain SQL. Each test builds its own store, which already holds one active
// administrator with id 1, so the first account added gets id 2. The calls answer with text or a
// variant rather than throwing, and the tests compare those messages word for word. An acting user
// id passed last leads to a log entry; leaving it out leads to none. created_id unwraps a creation
// that must succeed, reporting the refusal and giving 0 otherwise.
std::int64_t created_id(const std::variant<std::int64_t, std::string>& answer) {
  if (const auto* message = std::get_if<std::string>(&answer)) {
    ADD_FAILURE() << *message;
    return 0;
  }
  return std::get<std::int64_t>(answer);
}

TEST(CrearUsuario, StoresAnActiveAccountWithASaltedHashAndLogsIt) {
  TestStore t;
  Usuarios u{t.store()};
  const auto id = created_id(u.crear_usuario("María José Ñúñez", "Docente", "mjose", "contraseña-ñ", 1));
  EXPECT_EQ(id, 2);
  // Joining the columns with '|' checks the whole row in one comparison; the trailing 1 is activo,
  // which the caller never passed.
  EXPECT_EQ(t.scalar_text(
                "SELECT nombre || '|' || rol || '|' || username || '|' || activo FROM Usuarios WHERE id_usuario = 2"),
            "María José Ñúñez|Docente|mjose|1");
  const std::string hash = t.scalar_text("SELECT password_hash FROM Usuarios WHERE id_usuario = 2");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with";
  // the prefix names the hash scheme.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find("contraseña"), std::string::npos);
  // The leading 1 is the acting user from the last argument, while the new account's id 2 appears
  // only in the text.
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
            "1|CREAR_USUARIO|Usuario ID: 2, Rol: Docente creado.");

  // The same password never gives the same hash twice.
  created_id(u.crear_usuario("Otro", "Docente", "otro", "contraseña-ñ"));
  EXPECT_NE(t.scalar_text("SELECT password_hash FROM Usuarios WHERE id_usuario = 3"), hash);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);  // no acting user, no entry
}

TEST(CrearUsuario, RefusesMissingFieldsAndNamesInUse) {
  TestStore t;
  Usuarios u{t.store()};
  // Inserted directly so that a deactivated account owns a username. The last case below expects
  // that name to count as taken too.
  t.exec(
      "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES ('Baja', 'Docente', 'inactivo', 'x', "
      "0)");
  struct Case {
    const char* nombre;
    const char* rol;
    const char* username;
    const char* password;
    const char* message;
  };
  const Case cases[] = {
      {"", "Docente", "a", "p", "Error: Todos los campos son obligatorios."},
      {"A", "", "a", "p", "Error: Todos los campos son obligatorios."},
      {"A", "Docente", "", "p", "Error: Todos los campos son obligatorios."},
      {"A", "Docente", "a", "", "Error: Todos los campos son obligatorios."},
      {"A", "Docente", "admin", "p", "Error: El nombre de usuario ya existe."},
      {"A", "Docente", "inactivo", "p", "Error: El nombre de usuario ya existe."},
  };
  for (const Case& c : cases) {
    const auto answer = u.crear_usuario(c.nombre, c.rol, c.username, c.password, 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << c.username;
    EXPECT_EQ(std::get<std::string>(answer), c.message);
  }
  // Two accounts are the administrator and the row inserted above, so none of the six refusals
  // left a row behind. The log must stay empty although an acting user was given.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Usuarios"), 2);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);
}

TEST(CrearUsuario, AFailedLogEntryLeavesNoAccount) {
  TestStore t;
  // Makes the second write of the creation fail. The account and its log entry must stand or fall
  // together, so the username looked up at the end must not be there.
  t.fallar_al_insertar("LogActividad", "disco lleno");
  const auto answer = Usuarios{t.store()}.crear_usuario("Ana", "Docente", "ana", "p", 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(answer));
  EXPECT_EQ(std::get<std::string>(answer), "Error DB al crear usuario: disco lleno");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Usuarios WHERE username = 'ana'"), 0);
}

TEST(ActualizarUsuario, ChangesOnlyTheGivenColumnsAndNamesThemInTheLog) {
  TestStore t;
  Usuarios u{t.store()};
  // Created without an acting user, so the log entries read in the loop come from the updates
  // alone.
  const auto id = created_id(u.crear_usuario("Ana", "Docente", "ana", "vieja"));
  const std::string old_hash = t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'ana'");
  // An empty string or nullopt means "leave this column alone", which is why activo is optional:
  // false is a real request to deactivate.
  struct Case {
    std::string nombre, rol, password;
    std::optional<bool> activo;
    const char* columnas;
    const char* estado;  // nombre|rol|activo after the update
  };
  // The cases run in order on one account, so each estado builds on the one before. The third
  // passes only true, and the row goes from "Ana Ruiz|Coordinador|0" to "Ana Ruiz|Coordinador|1".
  // Reordering them breaks the expected values.
  const Case cases[] = {
      {"", "", "nueva", std::nullopt, "password_hash", "Ana|Docente|1"},
      {"Ana Ruiz", "Coordinador", "", false, "nombre, rol, activo", "Ana Ruiz|Coordinador|0"},
      {"", "", "", true, "activo", "Ana Ruiz|Coordinador|1"},
      {"Ana R.", "Docente", "otra", false, "nombre, rol, activo, password_hash", "Ana R.|Docente|0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u.actualizar_usuario(id, c.nombre, c.rol, c.password, c.activo, 1),
              "Usuario ID " + std::to_string(id) + " actualizado exitosamente.");
    // The highest id_log is the entry just written. Its columns come in a fixed order, with
    // password_hash last, and the entry names the column without showing its value.
    EXPECT_EQ(t.scalar_text("SELECT detalle FROM LogActividad ORDER BY id_log DESC LIMIT 1"),
              "Usuario ID: " + std::to_string(id) + " actualizado. Campos: " + c.columnas);
    EXPECT_EQ(t.scalar_text("SELECT nombre || '|' || rol || '|' || activo FROM Usuarios WHERE username = 'ana'"),
              c.estado);
  }
  const std::string new_hash = t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'ana'");
  EXPECT_NE(new_hash, old_hash);
  // The password was changed twice, to "nueva" and then "otra"; the last one must match the stored
  // hash.
  EXPECT_TRUE(verify_password(new_hash, "otra"));
  EXPECT_EQ(t.scalar_text("SELECT username FROM Usuarios WHERE id_usuario = " + std::to_string(id)), "ana");
}

TEST(ActualizarUsuario, NothingToChangeUnknownAccountAndStoreErrors) {
  TestStore t;
  Usuarios u{t.store()};
  EXPECT_EQ(u.actualizar_usuario(1, "", "", "", std::nullopt, 1), "No se proporcionaron datos para actualizar.");
  EXPECT_EQ(u.actualizar_usuario(99, "Nadie", "", "", std::nullopt, 1), "Error: Usuario ID 99 no encontrado.");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);

  t.fallar_al_insertar("LogActividad", "disco lleno");
  EXPECT_EQ(u.actualizar_usuario(1, "Cambiado", "", "", true, 1), "Error DB al actualizar usuario: disco lleno");
  // The text is nombre with activo appended, hence the final 1. The failed log entry must have
  // undone the new name.
  EXPECT_EQ(t.scalar_text("SELECT nombre || activo FROM Usuarios WHERE id_usuario = 1"), "Administrador del Sistema1");
  // Without a log entry the change goes through.
  EXPECT_EQ(u.actualizar_usuario(1, "Cambiado", "", "", std::nullopt), "Usuario ID 1 actualizado exitosamente.");
}

TEST(ActualizarUsuario, TheLastActiveAdministratorCannotBeDemotedOrDeactivated) {
  struct Case {
    const char* otros;  // further accounts: rol, activo
    const char* rol;
    std::optional<bool> activo;
    bool refused;
  };
  const Case cases[] = {
      {"", "Docente", std::nullopt, true},
      {"", "", false, true},
      {"", "Administrador", false, true},
      {"('Administrador', 0), ('Docente', 1)", "Coordinador", true, true},  // the others cannot log in as admins
      {"('Administrador', 1)", "Docente", false, false},
      {"", "Administrador", true, false},  // nothing taken away
      {"", "", std::nullopt, false},       // a name change only
  };
  for (const Case& c : cases) {
    // A fresh store for each case, since an accepted change alters the administrator that the next
    // case relies on.
    TestStore t;
    Usuarios u{t.store()};
    if (*c.otros) {
      // The tuples in otros become rows through the default names column1 and column2. The
      // username joins role and state, as in 'otroAdministrador0', so two equal tuples in one case
      // would get the same username.
      t.exec(std::string("INSERT INTO Usuarios (nombre, rol, activo, username, password_hash) "
                         "SELECT 'Otro', column1, column2, 'otro' || column1 || column2, 'x' FROM (VALUES ") +
             c.otros + ") v");
    }
    // One line holds role and state of every account by id. With the fourth case it reads
    // "Administrador1,Administrador0,Docente1" before the update, and a refusal must leave it
    // identical.
    const std::string roles = "SELECT " + bd::unir_textos(t.store().motor(), "r", ",") +
                              " FROM (SELECT rol || activo AS r FROM Usuarios ORDER BY id_usuario) u";
    const std::string before = t.scalar_text(roles);
    const std::string answer = u.actualizar_usuario(1, "Nombre Nuevo", c.rol, "", c.activo, 1);
    SCOPED_TRACE(std::string(c.otros) + " -> " + c.rol);
    if (c.refused) {
      EXPECT_EQ(answer, "Debe quedar al menos un administrador activo.");
      EXPECT_EQ(t.scalar_text(roles), before);
      // The new name came in the same call as the refused change, so a refusal must drop the whole
      // update, not just the role or state.
      EXPECT_EQ(t.scalar_text("SELECT nombre FROM Usuarios WHERE id_usuario = 1"), "Administrador del Sistema");
      EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 0);
    } else {
      EXPECT_EQ(answer, "Usuario ID 1 actualizado exitosamente.");
    }
  }
  // Demoting someone else is never blocked by the rule.
  TestStore t;
  Usuarios u{t.store()};
  const auto id = std::get<std::int64_t>(u.crear_usuario("Beto", "Docente", "beto", "x"));
  EXPECT_EQ(u.actualizar_usuario(id, "", "Docente", "", false, 1), "Usuario ID 2 actualizado exitosamente.");
}

TEST(ObtenerUsuarios, ListsEveryAccountByIdWithoutHashes) {
  TestStore t;
  Usuarios u{t.store()};
  created_id(u.crear_usuario("Beto", "Docente", "beto", "p"));
  created_id(u.crear_usuario("Ceci", "Administrativo", "ceci", "p"));
  u.actualizar_usuario(2, "", "", "", false);
  const auto cuentas = u.obtener_usuarios();
  // ASSERT stops the test here, because the lines below index into the list. The deactivated
  // account is counted too.
  ASSERT_EQ(cuentas.size(), 3u);
  EXPECT_EQ(cuentas[0].username, "admin");
  EXPECT_EQ(cuentas[1].username, "beto");
  EXPECT_EQ(cuentas[1].activo, 0);
  EXPECT_EQ(cuentas[2].rol, "Administrativo");
  EXPECT_EQ(cuentas[2].id_usuario, 3);
}

TEST(Credenciales, OnlyAnActiveAccountWithTheRightPasswordLogsIn) {
  TestStore t;
  Usuarios u{t.store()};
  created_id(u.crear_usuario("Ana", "Docente", "ana", "árbol-Ñ 1"));
  created_id(u.crear_usuario("Eva", "Docente", "eva", "clave"));
  // Eva is the second account added, so her id is 3. Her password stays right, which leaves the
  // deactivation as the only reason to refuse her.
  u.actualizar_usuario(3, "", "", "", false);
  struct Case {
    const char* user;
    const char* password;
    std::int64_t id;
    const char* rol;
  };
  // The near misses each differ in one thing: an accent missing from the password, a space after
  // the username, or a capital in it. None may be normalised into a match.
  const Case cases[] = {
      {"admin", testing::kAdminPassword, 1, "Administrador"},
      {"ana", "árbol-Ñ 1", 2, "Docente"},
      {"ana", "arbol-Ñ 1", 0, ""},
      {"ana ", "árbol-Ñ 1", 0, ""},
      {"Ana", "árbol-Ñ 1", 0, ""},
      {"eva", "clave", 0, ""},  // deactivated
      {"nadie", "clave", 0, ""},
      {"", "", 0, ""},
  };
  for (const Case& c : cases) {
    const auto sesion = verificar_credenciales(t.store(), c.user, c.password);
    // A refused login gives no session, shown here as id 0 and an empty role so that one table
    // covers both outcomes.
    EXPECT_EQ(sesion ? sesion->id_usuario : 0, c.id) << c.user << " / " << c.password;
    EXPECT_EQ(sesion ? sesion->rol : "", c.rol) << c.user;
  }
  EXPECT_EQ(testing::open_handles(t.db_path()), 0);
}

TEST(Credenciales, AnOldUnsaltedHashLogsInOnceAndIsReplaced) {
  TestStore t;
  const std::string legacy = sha256_hex("contraseña");
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  ASSERT_EQ(legacy.size(), 64u);
  t.exec(
      "INSERT INTO Usuarios (nombre, rol, username, password_hash, activo) VALUES ('Lalo', 'Coordinador', 'lalo', '" +
      legacy + "', 1)");
  // A wrong password must neither log in nor trigger the upgrade, so the stored hash is compared
  // again right after.
  EXPECT_EQ(verificar_credenciales(t.store(), "lalo", "contrasena"), std::nullopt);
  EXPECT_EQ(t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'lalo'"), legacy);

  const auto sesion = verificar_credenciales(t.store(), "lalo", "contraseña");
  ASSERT_TRUE(sesion);
  EXPECT_EQ(sesion->rol, "Coordinador");
  const std::string upgraded = t.scalar_text("SELECT password_hash FROM Usuarios WHERE username = 'lalo'");
  EXPECT_EQ(upgraded.rfind("$argon2id$", 0), 0u);
  // This login goes through the upgraded hash, showing that the replacement was made from the same
  // password.
  EXPECT_TRUE(verificar_credenciales(t.store(), "lalo", "contraseña"));
  // The old hash typed as a password must not open the account.
  EXPECT_FALSE(verificar_credenciales(t.store(), "lalo", legacy));

  // Only the exact old form is honoured: upper-case hex or a plain password never match.
  t.exec("UPDATE Usuarios SET password_hash = upper('" + legacy + "') WHERE username = 'lalo'");
  EXPECT_FALSE(verificar_credenciales(t.store(), "lalo", "contraseña"));
  t.exec("UPDATE Usuarios SET password_hash = 'contraseña' WHERE username = 'lalo'");
  EXPECT_FALSE(verificar_credenciales(t.store(), "lalo", "contraseña"));
}

TEST(Credenciales, KnownSha256AndStoreErrors) {
  // The standard's published test value for "abc" pins the digest itself; the other tests would
  // pass with any hash that was consistent with itself.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_legacy_hash(sha256_hex("")));
  const auto dir = testing::make_temp_dir();
  // The folder exists but the file does not. A store that cannot be read must throw, so that it is
  // not mistaken for a refused login, which returns nullopt.
  EXPECT_THROW(verificar_credenciales(Store(dir / "falta.db"), "admin", "x"), bd::Error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tivoran
