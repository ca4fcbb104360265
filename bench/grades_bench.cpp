// Grade capture on a full group: 60 enrolled students by the 12 subjects of
// their grade, with grades in three periods. Measures the grid load and the
// save (which stores every filled cell and reloads the grid).
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "screens/evaluacion_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <memory>

using namespace tivoran;

namespace {

struct Fixture {
  testing::TestStore store;
  ControlEscolar registro{store.store()};
  Evaluacion evaluacion{store.store()};
  testing::FakeShell shell;
  std::unique_ptr<EvaluacionFrame> frame;

  Fixture() {
    SQLite::Database db = store.store().abrir();
    SQLite::Transaction tx(db);
    SQLite::Statement student(db,
                              "INSERT INTO Estudiantes (folio, curp, nombre_completo, grupo, turno, cct, estatus, "
                              "ciclo_escolar) VALUES (?, ?, ?, '1A', 'Matutino', 'X', 'Inscrito', '2026-2027')");
    for (int i = 0; i < 60; ++i) {
      student.bind(1, "F" + std::to_string(i));
      student.bind(2, "CURP" + std::to_string(i));
      student.bind(3, "Alumno " + std::to_string(1000 + i));
      student.exec();
      student.reset();
    }
    db.exec(
        "INSERT INTO Calificaciones SELECT e.id_estudiante, ag.id_asignatura, p.n, 6.0 + (e.id_estudiante % 40) / "
        "10.0, "
        "'2026-2027' FROM Estudiantes e, AsignaturaGrado ag, (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) p "
        "WHERE ag.id_grado = 1");
    tx.commit();
    frame = std::make_unique<EvaluacionFrame>(nullptr, shell, evaluacion, registro);
    frame->resize(1100, 700);
    frame->show();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CargarTabla(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    f.frame->load_evaluation_grid();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_CargarTabla)->Unit(benchmark::kMillisecond);

void BM_GuardarTabla(benchmark::State& state) {
  auto& f = fixture();
  f.frame->load_evaluation_grid();
  for (auto _ : state) {
    f.frame->save_grades_event();  // stores 720 cells, then reloads the grid
    QApplication::processEvents();
  }
}
BENCHMARK(BM_GuardarTabla)->Unit(benchmark::kMillisecond);

void BM_CargarCalificacionesSolo(benchmark::State& state) {
  auto& f = fixture();
  std::vector<CalificacionEntrada> grades;
  for (int s = 1; s <= 60; ++s) {
    for (int a = 1; a <= 12; ++a) grades.push_back({s, a, 1, 8.0});
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.evaluacion.cargar_calificaciones(grades, 1));
}
BENCHMARK(BM_CargarCalificacionesSolo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
