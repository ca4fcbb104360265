// The new school cycle on a 20,000-student school: the preview, and the
// dialog that shows it with its list of possible repeaters, built and shown
// (target under 0.5 s), and the promotion itself, without its backup
// (target under 2 s). Each promotion runs on a fresh copy of the store.
//
//   bench_new_cycle [STORE.db]
//
// Without a store, one is made: 20,000 students of the current cycle over
// 1A..3K in both shifts, most "Inscrito", some "Preinscrito", "Baja",
// "Egresado", with 33 grades each. A given store (for example one from
// ../shared/peer/make_store.py) is copied and brought to this format first.
#include "apoyo_bench.h"
#include "core/store_setup.h"
#include "modules/cambio_ciclo.h"
#include "screens/cambio_ciclo_dialog.h"
#include "support/test_store.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tivoran;
using Reloj = std::chrono::steady_clock;

constexpr int kEstudiantes = 20000;
constexpr int kRepeticiones = 5;

void llenar(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(db);
  SQLite::Statement insert(db,
                           "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, "
                           "cct, estatus, ciclo_escolar, ruta_foto_qr) VALUES (?, ?, ?, '2012-03-04', ?, ?, "
                           "'00DES0000Z', ?, '2026-2027', '')");
  const char* const estatus[] = {"Inscrito", "Inscrito", "Inscrito",    "Inscrito", "Inscrito", "Inscrito", "Inscrito",
                                 "Inscrito", "Inscrito", "Inscrito",    "Inscrito", "Inscrito", "Inscrito", "Inscrito",
                                 "Inscrito", "Inscrito", "Preinscrito", "Baja",     "Baja",     "Egresado"};
  char folio[16], curp[32], nombre[48], grupo[4];
  for (int i = 0; i < kEstudiantes; ++i) {
    std::snprintf(folio, sizeof folio, "F%09d", i);
    std::snprintf(curp, sizeof curp, "BENC%06dHDFRRN%02d", i, i % 100);
    std::snprintf(nombre, sizeof nombre, "Estudiante Número %05d", i);
    std::snprintf(grupo, sizeof grupo, "%d%c", 1 + i % 3, 'A' + (i / 3) % 11);
    insert.bind(1, folio);
    insert.bind(2, curp);
    insert.bind(3, nombre);
    insert.bind(4, grupo);
    insert.bind(5, i % 2 ? "Vespertino" : "Matutino");
    insert.bind(6, estatus[i % 20]);
    insert.exec();
    insert.reset();
  }
  db.exec(
      "INSERT INTO Calificaciones SELECT e.id_estudiante, a.id_asignatura, p.n, 6 + (e.id_estudiante + p.n) % 5, "
      "'2026-2027' FROM Estudiantes e JOIN AsignaturaGrado a ON a.id_grado = CAST(substr(e.grupo, 1, 1) AS INTEGER), "
      "(SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) p");
  tx.commit();
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double segundos(Reloj::time_point desde) { return std::chrono::duration<double>(Reloj::now() - desde).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Its folder goes also when a promotion fails half-way or the run is stopped.
  bench::limpiar_al_terminar();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const fs::path dir = testing::make_temp_dir();
  const fs::path base = dir / "base.db";
  if (argc > 1) {
    fs::copy_file(argv[1], base);
    upgrade_store(base);
  } else {
    testing::TestStore t;
    fs::copy_file(t.db_path(), base);
    llenar(base);
  }

  const RespaldoPrevio sin_respaldo = [](const OpcionesRespaldo&) { return ResultadoRespaldo{}; };
  std::vector<double> vistas, dialogos, cambios;
  std::int64_t alumnos = 0;
  for (int k = 0; k < kRepeticiones; ++k) {
    const fs::path copia = dir / ("copia" + std::to_string(k) + ".db");
    fs::copy_file(base, copia, fs::copy_options::overwrite_existing);
    const CambioCiclo cambio(Store(copia), sin_respaldo);

    auto inicio = Reloj::now();
    const VistaPreviaCambioCiclo vista = cambio.obtener_vista_previa();
    vistas.push_back(segundos(inicio));

    inicio = Reloj::now();
    {
      CambioCicloDialog dialogo(nullptr, cambio);
      dialogo.show();
      QApplication::processEvents();
      dialogos.push_back(segundos(inicio));
    }

    SolicitudCambioCiclo solicitud = cambio.proponer();
    inicio = Reloj::now();
    const ResultadoCambioCiclo r = cambio.generar_cambio_ciclo(solicitud, 1);
    cambios.push_back(segundos(inicio));
    if (!r.exito) {
      std::cerr << r.mensaje << "\n";
      return 1;
    }
    const ConteoGrado t = vista.total();
    alumnos = t.promovidos + t.egresados + t.repiten + t.preinscritos + t.se_quedan;
    fs::remove(copia);
  }
  std::cout << "students_of_the_cycle " << alumnos << "\n"
            << "preview_s_median " << mediana(vistas) << "\n"
            << "dialog_with_preview_shown_s_median " << mediana(dialogos) << "\n"
            << "promotion_without_backup_s_median " << mediana(cambios) << "\n";
  fs::remove_all(dir);
  return 0;
}
