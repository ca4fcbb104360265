// Institutional parameters: the reads of each class, the institutional set,
// and the save with its activity-log entry.
#include "modules/configuracion.h"
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "modules/reportes.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

namespace tivoran {
namespace {

using testing::TestStore;

// Every test that saves or checks the whole form starts from this list. Its order matters: the log
// detail expected further down names the eight keys in exactly this sequence. Its values differ
// from what the store starts with (cycle 2026-2027, empty director), so a save shows in later
// reads, and both date pairs run forward, so revisar_configuracion accepts the list unchanged.
const ParametrosOrdenados kFormulario = {
    {"NOMBRE_INSTITUCION", "Secundaria Técnica 12"}, {"CCT_INSTITUCION", "00DST0012K"},
    {"DIRECTOR_NOMBRE", "Mtra. Úrsula Peña"},        {"CICLO_ESCOLAR", "2027-2028"},
    {"FECHA_INICIO_PREINSCRIPCION", "2027-02-01"},   {"FECHA_FIN_PREINSCRIPCION", "2027-02-28"},
    {"FECHA_INICIO_INSCRIPCION", "2027-08-01"},      {"FECHA_CIERRE_MOVIMIENTOS", "2027-10-31"}};

TEST(Parametro, TextAndDateReadsOfTheRegistry) {
  TestStore t;
  ControlEscolar ce{t.store()};
  struct Case {
    const char* valor;
    const char* texto;
    const char* fecha;
  };  // "" = no value
  const Case cases[] = {
      {"2025-08-01", "2025-08-01", "2025-08-01"},
      {"2025-8-1", "2025-8-1", "2025-08-01"},
      {"2025-02-30", "2025-02-30", ""},
      {"01/08/2025", "01/08/2025", ""},
      {"", "", ""},
      {"  con espacios ", "  con espacios ", ""},
  };
  for (const Case& c : cases) {
    // Each pass writes the same key, so the suffix has to turn the insert into a replacement;
    // otherwise the reads below would not see the value of the current case.
    t.exec(std::string("INSERT INTO Parametros VALUES ('FECHA_CIERRE_MOVIMIENTOS', '") + c.valor + "')" + testing::kReemplazar);
    const auto texto = ce._obtener_parametro("FECHA_CIERRE_MOVIMIENTOS");
    const auto fecha = ce._obtener_parametro_fecha("FECHA_CIERRE_MOVIMIENTOS");
    EXPECT_EQ(texto.value_or(""), c.texto) << c.valor;
    // value_or on the line before gives "" both for no value and for an empty string. This check
    // separates them: in ControlEscolar an empty stored value must read as no value.
    EXPECT_EQ(texto.has_value(), *c.texto != '\0') << c.valor;
    // The date is parsed and written back, which pads it: "2025-8-1" returns as "2025-08-01".
    // "2025-02-30" has the right shape but names no day, so it gives no date while its text still
    // reads.
    EXPECT_EQ(fecha ? format_fecha(*fecha) : "", c.fecha) << c.valor;
  }
  // A NULL value and a key without a row must both end as nullopt, the same answer as for an empty
  // string.
  t.exec("UPDATE Parametros SET valor = NULL WHERE nombre = 'FECHA_CIERRE_MOVIMIENTOS'");
  EXPECT_EQ(ce._obtener_parametro("FECHA_CIERRE_MOVIMIENTOS"), std::nullopt);
  EXPECT_EQ(ce._obtener_parametro("NO_EXISTE"), std::nullopt);
  EXPECT_EQ(ce.obtener_ciclo_escolar_actual(), "2026-2027");
}

TEST(Parametro, StatisticsAndReportsVariants) {
  TestStore t;
  // One key is emptied and another removed, because the classes differ here. Estadistica returns
  // the empty string where ControlEscolar gives nullopt, and Reportes answers "N/D" for the absent
  // row but "" for the empty one.
  t.exec("UPDATE Parametros SET valor = '' WHERE nombre = 'DIRECTOR_NOMBRE'");
  t.exec("DELETE FROM Parametros WHERE nombre = 'NOMBRE_INSTITUCION'");
  Estadistica est{t.store()};
  EXPECT_EQ(est._obtener_parametro("NOMBRE_INSTITUCION"), std::nullopt);
  EXPECT_EQ(est._obtener_parametro("DIRECTOR_NOMBRE"), std::string());
  EXPECT_EQ(est.obtener_ciclo_escolar_actual(), "2026-2027");

  Reportes rep{t.store()};
  EXPECT_EQ(rep._obtener_parametro("NOMBRE_INSTITUCION"), "N/D");
  EXPECT_EQ(rep._obtener_parametro("DIRECTOR_NOMBRE"), "");
  // The cycle is read at each operation: a change applies at once.
  t.exec("UPDATE Parametros SET valor = '2030-2031' WHERE nombre = 'CICLO_ESCOLAR'");
  EXPECT_EQ(rep.ciclo_actual(), "2030-2031");
}

TEST(ParametrosInstitucionales, AsStoredAndWithoutAbsentKeys) {
  TestStore t;
  t.exec("DELETE FROM Parametros WHERE nombre = 'DIRECTOR_NOMBRE'");
  t.exec("UPDATE Parametros SET valor = ' Escuela ' WHERE nombre = 'NOMBRE_INSTITUCION'");
  t.exec("INSERT INTO Parametros VALUES ('OTRA_CLAVE', 'x')");
  const auto set = ControlEscolar{t.store()}.obtener_parametros_institucionales();
  // Eight institutional keys less the deleted one make seven; the foreign key OTRA_CLAVE is in the
  // table but must not be counted.
  EXPECT_EQ(set.size(), 7u);
  EXPECT_FALSE(set.count("DIRECTOR_NOMBRE"));
  EXPECT_FALSE(set.count("OTRA_CLAVE"));
  EXPECT_EQ(set.at("NOMBRE_INSTITUCION"), " Escuela ");
  // An empty value stays in the set as "", unlike in _obtener_parametro of the same class. at()
  // throws for an absent key, so the line also proves that the key is there.
  EXPECT_EQ(set.at("FECHA_INICIO_INSCRIPCION"), "");
}

TEST(ActualizarParametros, SavesTheEightKeysWithOneLogEntryInFormOrder) {
  TestStore t;
  ControlEscolar ce{t.store()};
  EXPECT_EQ(ce.actualizar_parametros(kFormulario, 1), "Configuración guardada exitosamente.");
  EXPECT_EQ(ce.obtener_parametros_institucionales().at("DIRECTOR_NOMBRE"), "Mtra. Úrsula Peña");
  // The store already holds the eight keys, so a count of eight after the save means that rows
  // were updated and not doubled.
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Parametros"), 8);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);
  // Joining the columns compares the whole row at once; the leading 1 is the acting user passed to
  // the save.
  EXPECT_EQ(t.scalar_text("SELECT id_usuario || '|' || accion || '|' || detalle FROM LogActividad"),
            "1|CONFIGURACION|Actualización de parámetros: NOMBRE_INSTITUCION, CCT_INSTITUCION, DIRECTOR_NOMBRE, "
            "CICLO_ESCOLAR, FECHA_INICIO_PREINSCRIPCION, FECHA_FIN_PREINSCRIPCION, FECHA_INICIO_INSCRIPCION, "
            "FECHA_CIERRE_MOVIMIENTOS");

  // A new key adds a row; no acting user, no entry.
  EXPECT_EQ(ce.actualizar_parametros({{"CLAVE_NUEVA", "v"}}), "Configuración guardada exitosamente.");
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM Parametros"), 9);
  EXPECT_EQ(t.scalar_int("SELECT COUNT(*) FROM LogActividad"), 1);
}

TEST(ActualizarParametros, AFailedLogEntryKeepsTheOldValuesAndSaysSo) {
  TestStore t;
  // The failure is placed in the log insert, not in the parameters, to show that the values and
  // their log entry stand or fall together.
  t.fallar_al_insertar("LogActividad", "bitácora llena");
  ControlEscolar ce{t.store()};
  const std::string answer = ce.actualizar_parametros(kFormulario, 1);
  // rfind with start 0 can match only at the beginning, so this is a starts-with test; the cause
  // reported by the store must follow the prefix.
  EXPECT_EQ(answer.rfind("Error al guardar configuración: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("bitácora llena"), std::string::npos);
  EXPECT_EQ(ce.obtener_ciclo_escolar_actual(), "2026-2027");
  EXPECT_EQ(ce.obtener_parametros_institucionales().at("DIRECTOR_NOMBRE"), "");

  // Without an acting user no entry is written, so the save goes through.
  EXPECT_EQ(ce.actualizar_parametros(kFormulario), "Configuración guardada exitosamente.");
  EXPECT_EQ(ce.obtener_ciclo_escolar_actual(), "2027-2028");
}

TEST(RevisarConfiguracion, DatesMustReadAsDatesAndValuesStayBounded) {
  struct Case {
    const char* clave;
    std::string valor;
    std::optional<std::string> problema;
  };
  // Each case replaces one value of kFormulario, so the other end of a date pair comes from there.
  // Dates must be compared as dates: as text, "2027-1-31" would sort after "2027-02-01" and the
  // contradiction would go unnoticed.
  const Case cases[] = {
      {"FECHA_CIERRE_MOVIMIENTOS", "", std::nullopt},  // not set
      {"FECHA_CIERRE_MOVIMIENTOS", "2027-8-1", std::nullopt},
      {"FECHA_CIERRE_MOVIMIENTOS", "2027-02-30", "Error: «Cierre de Altas/Bajas» no es una fecha válida (AAAA-MM-DD)."},
      {"FECHA_INICIO_INSCRIPCION", "01/08/2027", "Error: «Inicio Inscripción» no es una fecha válida (AAAA-MM-DD)."},
      {"CICLO_ESCOLAR", "no es fecha y no importa", std::nullopt},
      {"NOMBRE_INSTITUCION", std::string(200, 'x'), std::nullopt},
      {"NOMBRE_INSTITUCION", std::string(200, 'x') + "y",
       "Error: «Nombre de la Escuela» es demasiado largo (máximo 200 caracteres)."},
      {"DIRECTOR_NOMBRE",
       [] {
         std::string s;
         // "Ñ" takes two bytes in UTF-8, so this value has 400 bytes but 200 characters. It must
         // pass, which shows that the limit counts characters.
         for (int i = 0; i < 200; ++i) s += "Ñ";
         return s;
       }(),
       std::nullopt},
      // Dates that contradict each other (the form holds 2027-02-01 to
      // 2027-02-28, and 2027-08-01 to 2027-10-31).
      {"FECHA_FIN_PREINSCRIPCION", "2027-1-31",
       "Error: «Fin Preinscripción» (2027-1-31) es anterior a «Inicio Preinscripción» (2027-02-01)."},
      {"FECHA_FIN_PREINSCRIPCION", "2027-02-01", std::nullopt},  // one day is a period
      {"FECHA_CIERRE_MOVIMIENTOS", "2027-07-31",
       "Error: «Cierre de Altas/Bajas» (2027-07-31) es anterior a «Inicio Inscripción» (2027-08-01)."},
      {"FECHA_INICIO_INSCRIPCION", "", std::nullopt},  // one end not set: nothing to compare
      {"CCT_INSTITUCION", "",
       "Error: «CCT» no puede quedar vacío: sin la clave de la escuela no se puede registrar a ningún alumno."},
  };
  for (const Case& c : cases) {
    ParametrosOrdenados valores = kFormulario;
    // The key is replaced in place to keep the form's order. A key that is not in the form would
    // change nothing, and the case would then check the plain form.
    for (auto& [clave, valor] : valores) {
      if (clave == c.clave) valor = c.valor;
    }
    EXPECT_EQ(revisar_configuracion(valores), c.problema) << c.clave << " = " << c.valor.substr(0, 20);
  }
  EXPECT_EQ(revisar_configuracion(kFormulario), std::nullopt);
}

}  // namespace
}  // namespace tivoran
