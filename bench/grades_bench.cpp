// Grade capture of one group, as the screen opens it (1er Grado, A,
// Matutino, period 1): the grid load and the save (which stores every
// filled cell and reloads the grid). Two schools: /60, a full group of 60
// enrolled students by the 12 subjects of their grade, graded in three
// periods; /20000, the school of apoyo_bench.h, whose group 1A holds 800
// enrolled students (the grid takes both shifts).
//
// The store is a file, or a server with TIVORAN_PRUEBAS_MOTOR=servidor.
#include "apoyo_bench.h"
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "screens/evaluacion_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"

#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

using namespace tivoran;

namespace {

struct Fixture {
  testing::TestStore store;
  ControlEscolar registro{store.store()};
  Evaluacion evaluacion{store.store()};
  testing::FakeShell shell;
  std::unique_ptr<EvaluacionFrame> frame;

  explicit Fixture(int estudiantes) {
    if (estudiantes == bench::kEstudiantesEscuela) {
      bench::llenar_escuela(store.store());
    } else {
      grupo(estudiantes);
    }
    frame = std::make_unique<EvaluacionFrame>(nullptr, shell, evaluacion, registro);
    frame->resize(1100, 700);
    frame->show();
  }

  void grupo(int estudiantes) {
    bd::Conexion db = store.store().conectar();
    bd::Transaccion tx(db);
    bench::InsercionPorTandas student(db, "Estudiantes",
                                      {"folio", "curp", "nombre_completo", "grupo", "turno", "cct", "estatus",
                                       "ciclo_escolar"});
    for (int i = 0; i < estudiantes; ++i) {
      student.agregar({"F" + std::to_string(i), "CURP" + std::to_string(i), "Alumno " + std::to_string(1000 + i),
                       "1A", "Matutino", "X", "Inscrito", "2026-2027"});
    }
    student.terminar();
    db.exec(
        "INSERT INTO Calificaciones SELECT e.id_estudiante, ag.id_asignatura, p.n, 6.0 + (e.id_estudiante % 40) / "
        "10.0, "
        "'2026-2027' FROM Estudiantes e, AsignaturaGrado ag, (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) p "
        "WHERE ag.id_grado = 1");
    tx.commit();
    bench::preparar_para_medir(db);
  }
};

// What the screen shows after a load or a save: an error is reported, not timed.
std::optional<std::string> falla(const Fixture& f, bool guardado) {
  const auto* grid = f.frame->findChild<QTableView*>(QStringLiteral("grade_grid"));
  if (!grid || grid->model()->rowCount() == 0) return "la tabla quedó vacía";
  if (!guardado) return std::nullopt;
  const auto* status = f.frame->findChild<QLabel*>(QStringLiteral("grades_status"));
  if (status && status->text().startsWith(QStringLiteral("Guardado exitoso"))) return std::nullopt;
  return status ? status->text().toStdString() : std::string("sin mensaje");
}

// Made when first used, and dropped before the application object: a
// screen that outlives it crashes the process on its way out, before the
// stores are removed.
std::unique_ptr<Fixture> fijas[2];

Fixture& fixture(int estudiantes) {
  const bool escuela = estudiantes == bench::kEstudiantesEscuela;
  std::unique_ptr<Fixture>& f = fijas[escuela ? 1 : 0];
  if (!f) f = std::make_unique<Fixture>(escuela ? estudiantes : 60);
  return *f;
}

void BM_CargarTabla(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  state.SetLabel(bench::nombre_motor(f.store.store()));
  for (auto _ : state) {
    f.frame->load_evaluation_grid();
    QApplication::processEvents();
  }
  if (const auto error = falla(f, false)) {
    state.SkipWithError(error->c_str());
    return;
  }
  state.counters["filas"] = f.frame->findChild<QTableView*>(QStringLiteral("grade_grid"))->model()->rowCount();
}
BENCHMARK(BM_CargarTabla)->Arg(60)->Arg(bench::kEstudiantesEscuela)->Unit(benchmark::kMillisecond);

void BM_GuardarTabla(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  state.SetLabel(bench::nombre_motor(f.store.store()));
  f.frame->load_evaluation_grid();
  for (auto _ : state) {
    f.frame->save_grades_event();  // stores every cell (720 of the 60), then reloads the grid
    QApplication::processEvents();
  }
  if (const auto error = falla(f, true)) state.SkipWithError(error->c_str());
}
BENCHMARK(BM_GuardarTabla)->Arg(60)->Arg(bench::kEstudiantesEscuela)->Unit(benchmark::kMillisecond);

void BM_CargarCalificacionesSolo(benchmark::State& state) {
  auto& f = fixture(60);
  state.SetLabel(bench::nombre_motor(f.store.store()));
  std::vector<CalificacionEntrada> grades;
  for (int s = 1; s <= 60; ++s) {
    for (int a = 1; a <= 12; ++a) grades.push_back({s, a, 1, 8.0});
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.evaluacion.cargar_calificaciones(grades, 1));
}
BENCHMARK(BM_CargarCalificacionesSolo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::limpiar_al_terminar();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& f : fijas) f.reset();
  return 0;
}
