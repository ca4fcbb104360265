// Batch documents of a whole selection of students in one PDF.
#include "core/numbers.h"
#include "core/parametros.h"
#include "core/paths.h"
#include "core/text.h"
#include "documents/pdf_generator.h"
#include "documents/excel_export.h"
#include "modules/reportes.h"
#include "modules/reglas_escolares.h"

#include <future>
#include <iostream>

namespace tivoran {
namespace {

// The first text of the record the fonts cannot print, as the reason to
// leave the student out; none when every text prints.
std::optional<std::string> texto_no_imprimible(const DatosBoleta& datos) {
  // The list holds pointers into `datos`, so no text is copied; the optional texts are added only
  // when they hold a value, because dereferencing an empty one is undefined.
  const InfoGeneral& i = datos.INFO_GENERAL;
  std::vector<const std::string*> textos = {&i.Nombre, &i.CURP,    &i.Grado, &i.Grupo,
                                            &i.Turno,  &i.Escuela, &i.CCT,   &i.Folio};
  if (i.Ciclo_Escolar) textos.push_back(&*i.Ciclo_Escolar);
  if (datos.CALIFICACIONES) {
    for (const auto& [asignatura, notas] : *datos.CALIFICACIONES) {
      textos.push_back(&asignatura);
      if (notas.campo) textos.push_back(&*notas.campo);
    }
  }
  // Each text is encoded only to see whether it throws. The first failure ends the search, so a
  // student with several bad texts is reported with one reason.
  for (const std::string* texto : textos) {
    try {
      texto_winansi(*texto);
    } catch (const ErrorWinAnsi& e) {
      return std::string(e.what());
    }
  }
  return std::nullopt;
}

// A credential waiting for its images and its page.
struct Pendiente {
  DatosBoleta datos;
  ImagenesCredencial imagenes;
};
// At most two groups are held at a time, one being filled or drawn and one being readied, so no
// more than 64 records and their images are in memory.
constexpr std::size_t kTanda = 32;

// Reads and readies the images of a group of credentials, half of them on
// another thread.
void preparar_tanda(std::vector<Pendiente>& tanda) {
  // The two calls of this lambda cover ranges that do not overlap, and the vector is not resized
  // while they run, so both threads can write their elements without a lock.
  auto parte = [&tanda](std::size_t desde, std::size_t hasta) {
    for (std::size_t k = desde; k < hasta; ++k) {
      tanda[k].imagenes = PDFGenerator::preparar_imagenes_credencial(tanda[k].datos.INFO_GENERAL);
    }
  };
  // With 6 credentials the other thread takes 3 to 5 and this one 0 to 2. With a single one the
  // half is 0, so the other thread does it and this one has nothing to do.
  const std::size_t mitad = tanda.size() / 2;
  auto otra = std::async(std::launch::async, parte, mitad, tanda.size());
  parte(0, mitad);
  // Waits for the second half and rethrows here what it threw. If the first half throws instead,
  // the destructor of the future still waits, so the other thread does not outlive its use of
  // `tanda`.
  otra.get();
}

}  // namespace

// Reads the students first, then walks them in step with one ordered query of grades. Stopping
// early and reaching the end both answer no value, so a caller that stops the walk must remember
// that itself.
std::optional<std::string> Reportes::recorrer_lote(
    const std::string& grado, const std::string& turno, const std::optional<std::string>& grupo_letra,
    bool con_calificaciones,
    const std::function<bool(std::size_t, std::size_t, std::int64_t, RegistroLote&&)>& cada) const {
  bd::Conexion db = _get_db_connection();
  const std::optional<std::string> ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
  std::string filtro = std::string("ciclo_escolar = ? AND estatus IN ") + kSqlEstatusActivos;
  // One value for each placeholder of `filtro`, in the same order. The filter is used in two
  // queries, so a condition added to the text needs its value added here at the same point.
  // Without a cycle an empty text is bound and the warning below answers.
  std::vector<std::string> valores{ciclo_vigente.value_or("")};
  const std::string digito = grado != "TODOS" ? digito_de_grado(grado) : std::string();
  if (grupo_letra && *grupo_letra != "TODOS") {
    if (grado == "TODOS") return "Advertencia: Debe seleccionar un Grado para filtrar por Grupo.";
    // The whole code replaces the grade condition.
    filtro += " AND grupo = ?";
    // With the digit "1" and the letter "A" the condition compares the whole group code with "1A".
    valores.push_back(digito + *grupo_letra);
  } else if (grado != "TODOS") {
    // Compares only the start of the group code, so the digit "1" takes "1A" and "1B" alike. The
    // digit is bound twice: once for the length and once for the comparison.
    filtro += " AND substr(grupo, 1, length(?)) = ?";
    valores.push_back(digito);
    valores.push_back(digito);
  }
  if (turno != "TODOS") {
    filtro += " AND turno = ?";
    valores.push_back(turno);
  }
  // `primero` is the position of the filter's first placeholder: 1 in the student query, 2 in the
  // grades query, where the cycle of the grades comes before it.
  auto enlazar = [&](bd::Sentencia& query, int primero) {
    for (std::size_t k = 0; k < valores.size(); ++k) query.bind(primero + static_cast<int>(k), valores[k]);
  };

  std::vector<Estudiante> estudiantes;
  {
    // Explicit: the index on (cycle, status) would otherwise put every
    // "Inscrito" before every "Preinscrito".
    bd::Sentencia query(db, std::string("SELECT ") + kColumnasEstudiante + " FROM Estudiantes WHERE " + filtro +
                                    " ORDER BY id_estudiante");
    enlazar(query, 1);
    while (query.step()) estudiantes.push_back(leer_estudiante(query));
  }
  if (!ciclo_vigente || estudiantes.empty()) {
    return "Advertencia: No se encontraron estudiantes que coincidan con los filtros.";
  }
  const std::string escuela = nombre_escuela_para_documento(db);

  // The selection's grades in one pass, in the students' order, so that only
  // one student's grades are held at a time.
  std::optional<bd::Sentencia> notas;
  bool hay_nota = false;
  if (con_calificaciones) {
    // The inner SELECT repeats the student filter, so both queries choose by the same conditions.
    // The join leaves out grades whose subject has no row in Asignaturas. The order by student id
    // is what the walk below relies on.
    notas.emplace(db,
                  "SELECT c.id_estudiante, c.id_asignatura, c.periodo, c.calificacion FROM Calificaciones c "
                  "JOIN Asignaturas a ON a.id_asignatura = c.id_asignatura "
                  "WHERE c.ciclo_escolar = ? AND c.id_estudiante IN (SELECT id_estudiante FROM Estudiantes WHERE " +
                      filtro + ") ORDER BY c.id_estudiante");
    notas->bind(1, *ciclo_vigente);
    enlazar(*notas, 2);
    // Moves to the first row ahead of time: from here on `hay_nota` means that `notas` stands on a
    // row not yet used.
    hay_nota = notas->step();
  }
  std::map<std::string, std::vector<AsignaturaDeGrado>> curriculos;  // by grade name; three at most

  for (std::size_t k = 0; k < estudiantes.size(); ++k) {
    const Estudiante& estudiante = estudiantes[k];
    CalificacionesExistentes existentes;
    // A merge of two lists sorted by id. For students 3, 5 and 9 and grade rows 3, 3, 9, student 3
    // uses two rows, student 5 finds the row of 9 waiting and gets none, and student 9 uses it.
    // Rows with an id below the current student are passed over, so they cannot hold up the walk.
    // Without the same order in both queries, grades would be lost.
    while (hay_nota && notas->column(0).int64() <= estudiante.id_estudiante) {
      if (notas->column(0).int64() == estudiante.id_estudiante) {
        const bd::Valor valor = notas->column(3);
        // A stored null keeps its entry for the period but without a value, which is different
        // from a grade of 0.
        existentes[notas->column(1).int64()][notas->column(2).integer()] =
            valor.is_null() ? std::nullopt : std::optional<double>(valor.real());
      }
      hay_nota = notas->step();
    }
    RegistroLote registro;
    // Tested before the grade is asked for, since grado_de_estudiante raises without a group and
    // would end the whole batch. The student's grade rows were already used up above, so the next
    // student still starts at the right row.
    if (estudiante.grupo.empty()) {
      registro = std::string("sin grupo");
    } else {
      const std::string grado_estudiante = grado_de_estudiante(estudiante);
      // The subjects are read once for each grade name and kept, so a batch of one grade reads
      // them a single time however many students it has.
      auto it = curriculos.find(grado_estudiante);
      if (it == curriculos.end()) {
        it =
            curriculos.emplace(grado_estudiante, Evaluacion::obtener_asignaturas_por_grado(db, grado_estudiante)).first;
      }
      registro = armar_datos_boleta(estudiante, grado_estudiante, it->second, existentes, ciclo_vigente, escuela);
    }
    if (!cada(k, estudiantes.size(), estudiante.id_estudiante, std::move(registro))) break;
  }
  return std::nullopt;
}

// Report cards are drawn as soon as their record arrives; credentials are gathered in groups and
// pass through `tanda`, `en_preparacion` and `lista_para_dibujar` in turn. The file is written
// only at the end, so a cancelled batch or an exception on the way leaves before generate_pdf is
// called.
std::string Reportes::generar_reporte_por_grupo(const std::string& grado, const std::string& turno,
                                                const std::string& report_type,
                                                const std::optional<std::string>& grupo_letra,
                                                const AbridorArchivos& abridor,
                                                const std::function<bool(std::size_t, std::size_t)>& avance) const {
  PDFGenerator generador(std::nullopt, abridor);
  int documentos = 0;
  bool cancelado = false;
  std::vector<std::string> omitidos;
  // Any type other than "credencial" is handled as a report card, and this also decides whether
  // grades are read.
  const bool boletas = report_type != "credencial";

  // Credentials: the photos and QR images of one group of students are read
  // and encoded on other threads while the previous group's pages are drawn
  // here. Groups are small, so memory stays bounded.
  std::vector<Pendiente> tanda, en_preparacion;
  // Declared after the vectors on purpose to be kept: locals are destroyed in reverse order, and a
  // future from std::async waits in its destructor, so when an exception leaves this method the
  // thread ends before `en_preparacion` goes away.
  std::future<void> preparada;
  auto dibujar = [&](std::vector<Pendiente>& lista) {
    for (Pendiente& p : lista) {
      // No page is added before the first document; each later one starts its own.
      if (documentos > 0) generador.pdf.add_page();
      // The record can be moved out only now, because its images were prepared from it.
      generador.data = std::move(p.datos);
      generador.generate_credential_layout(&p.imagenes);
      ++documentos;
    }
    lista.clear();
  };
  std::vector<Pendiente> lista_para_dibujar;
  // Moves every group one place forward. With 70 credentials, the call at 32 starts readying the
  // first group and draws nothing, and the call at 64 draws the first while the second is readied.
  // The last 6 are left for the two calls after the walk.
  auto pasar_tanda = [&] {
    // `en_preparacion` belongs to the other thread until this returns, so it must come before the
    // moves. It also rethrows an error from the images, and leaves the future invalid, so it is
    // not asked twice.
    if (preparada.valid()) preparada.get();
    lista_para_dibujar = std::move(en_preparacion);
    en_preparacion = std::move(tanda);
    tanda.clear();
    // The next group is readied while this one is drawn.
    if (!en_preparacion.empty()) {
      preparada = std::async(std::launch::async, [&lista = en_preparacion] { preparar_tanda(lista); });
    }
    dibujar(lista_para_dibujar);
  };

  const std::optional<std::string> aviso =
      recorrer_lote(grado, turno, grupo_letra, boletas,
                    [&](std::size_t k, std::size_t total, std::int64_t id, RegistroLote&& registro) {
                      // Asked before the record is looked at, so students who end up left out
                      // count in the progress too.
                      if (avance && !avance(k, total)) {
                        cancelado = true;
                        return false;
                      }
                      if (const auto* motivo = std::get_if<std::string>(&registro)) {
                        omitidos.push_back("ID " + std::to_string(id) + " (" + *motivo + ")");
                        return true;
                      }
                      DatosBoleta& datos = std::get<DatosBoleta>(registro);
                      // A report card without grades is passed over and not added to `omitidos`,
                      // so the answer does not name that student.
                      if (boletas && !datos.CALIFICACIONES) return true;
                      // Tested before a page is added, so a student who is left out does not leave
                      // a blank or half-drawn page in the document.
                      if (const auto motivo = texto_no_imprimible(datos)) {
                        omitidos.push_back("ID " + std::to_string(id) + " (" + *motivo + ")");
                        return true;
                      }
                      if (!boletas) {
                        // The images start empty and are filled in by preparar_tanda.
                        tanda.push_back({std::move(datos), {}});
                        if (tanda.size() == kTanda) pasar_tanda();
                        return true;
                      }
                      if (documentos > 0) generador.pdf.add_page();
                      generador.data = std::move(datos);
                      generador._add_header();
                      generador._add_evaluation_table();
                      ++documentos;
                      return true;
                    });
  if (preparada.valid()) preparada.wait();  // a cancelled batch still waits for its threads
  if (aviso) return *aviso;
  if (cancelado) return "Advertencia: Generación cancelada; no se escribió ningún archivo.";
  // Two calls empty the line: the first draws the group being readied and starts the last, partly
  // filled one, the second waits for that one and draws it. For report cards all the lists are
  // empty and both calls do nothing.
  pasar_tanda();
  pasar_tanda();
  if (aviso) return *aviso;
  if (cancelado) return "Advertencia: Generación cancelada; no se escribió ningún archivo.";

  std::string aviso_omitidos;
  // Starts with a space because it is appended to either answer below: " 2 estudiantes omitidos:
  // ID 4 (sin grupo), ID 9 (sin grupo)."
  if (!omitidos.empty()) {
    aviso_omitidos = " " + std::to_string(omitidos.size()) +
                     (omitidos.size() == 1 ? " estudiante omitido: " : " estudiantes omitidos: ");
    for (std::size_t k = 0; k < omitidos.size(); ++k) aviso_omitidos += (k ? ", " : "") + omitidos[k];
    aviso_omitidos += ".";
    std::cout << "Reporte por grupo:" << aviso_omitidos << std::endl;
  }
  if (documentos == 0) {
    return "Advertencia: No se encontraron datos válidos o calificaciones para generar reportes." + aviso_omitidos;
  }
  const std::string grupo = grupo_letra && !grupo_letra->empty() ? *grupo_letra : "Todos";
  const std::string nombre = "Reporte_" + safe_file_component(report_type) + "_" + safe_file_component(grado) + "_" +
                             safe_file_component(grupo) + "_" + safe_file_component(turno) + ".pdf";
  const std::string ruta = generador.generate_pdf(nombre, "boleta_masiva");
  return "Éxito: Se generaron " + std::to_string(documentos) + " " + report_type + "s en " + ruta + aviso_omitidos;
}

// Builds only the data of the list and writes no file. It returns the texts for an empty group and
// for an unknown subject before any grade is read.
std::variant<DatosListaAsignatura, std::string> Reportes::generar_lista_grupo_academica_pdf(
    const std::string& grado, const std::string& grupo_letra, const std::string& turno,
    std::int64_t id_asignatura) const {
  bd::Conexion db = _get_db_connection();
  const std::optional<std::string> ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
  const std::string grupo = digito_de_grado(grado) + grupo_letra;
  DatosListaAsignatura d;
  {
    bd::Sentencia query(db,
                            "SELECT id_estudiante, nombre_completo, estatus FROM Estudiantes "
                            "WHERE grupo = ? AND turno = ? AND ciclo_escolar = ? ORDER BY nombre_completo");
    query.bind(1, grupo);
    query.bind(2, turno);
    query.bind(3, ciclo_vigente.value_or(""));
    while (query.step()) {
      AlumnoListaAsignatura a;
      a.ID = query.column(0).int64();
      a.NOMBRE = query.column(1).text();
      a.ESTATUS = query.column(2).text();
      d.LISTA_ALUMNOS.push_back(std::move(a));
    }
  }
  if (d.LISTA_ALUMNOS.empty() || !ciclo_vigente) {
    return std::string("Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
  }
  {
    bd::Sentencia nombre(db, "SELECT nombre FROM Asignaturas WHERE id_asignatura = ?");
    nombre.bind(1, static_cast<std::int64_t>(id_asignatura));
    if (!nombre.step()) return std::string("Error: Asignatura no encontrada.");
    d.INFO_GRUPO = {grado, grupo, turno, *ciclo_vigente, nombre.column(0).text()};
  }
  CifrasAprobacion cifras;
  MetricasListaAsignatura& m = d.METRICAS_GRUPO;
  m.EXISTENCIAS = static_cast<std::int64_t>(d.LISTA_ALUMNOS.size());
  // Grades are read with one call per student, on the same connection. A status that is neither
  // "Baja" nor active adds only to EXISTENCIAS, which counts the whole list.
  for (AlumnoListaAsignatura& a : d.LISTA_ALUMNOS) {
    const bool activo = es_estatus_activo(a.ESTATUS);
    if (a.ESTATUS == "Baja") ++m.BAJAS;
    if (activo) ++m.ALTAS;
    const CalificacionesExistentes existentes = Evaluacion::obtener_calificaciones_existentes(db, a.ID, *ciclo_vigente);
    const auto it = existentes.find(id_asignatura);
    // A student without grades in this subject stays in the list with empty marks and takes no
    // part in the averages.
    if (it == existentes.end()) continue;
    const NotasAsignatura notas = notas_de_periodos(it->second);
    a.P1 = notas.P1;
    a.P2 = notas.P2;
    a.P3 = notas.P3;
    a.FINAL = notas.FINAL;
    if (activo && a.FINAL) cifras.contar(*a.FINAL);
  }
  m.APROBADOS = cifras.aprobados;
  m.REPROBADOS = cifras.reprobados();
  m.PROMEDIO_GRUPO = cifras.promedio();
  m.PORCENTAJE_APROBACION = cifras.porcentaje();
  return d;
}

std::string Reportes::generar_lista_asignatura_pdf(const std::string& grado, const std::string& grupo_letra,
                                                   const std::string& turno, std::int64_t id_asignatura,
                                                   const AbridorArchivos& abridor) const {
  auto respuesta = generar_lista_grupo_academica_pdf(grado, grupo_letra, turno, id_asignatura);
  if (auto* texto = std::get_if<std::string>(&respuesta)) return *texto;
  PDFGenerator generador(std::nullopt, abridor);
  // The list is moved into the generator, so the file name below reads the subject from there and
  // not from `respuesta`.
  generador.lista = std::move(std::get<DatosListaAsignatura>(respuesta));
  // The shift is in the name: the afternoon list must not replace the morning one.
  const std::string nombre = "Lista_" + safe_file_component(grado) + "_" + safe_file_component(grupo_letra) + "_" +
                             safe_file_component(generador.lista->INFO_GRUPO.ASIGNATURA) + "_" +
                             safe_file_component(turno) + ".pdf";
  return "Éxito: Lista Académica generada en " + generador.generate_pdf(nombre, "lista_asignatura");
}

std::string Reportes::generar_lista_academica_excel(const std::string& grado, const std::string& grupo_letra,
                                                    const std::string& turno, const AbridorArchivos& abridor) const {
  if (grado == "TODOS" || grupo_letra == "TODOS" || turno == "TODOS") {
    return "Advertencia: Para la Lista Académica (Excel), debe seleccionar un Grado, Grupo y Turno específicos.";
  }
  auto respuesta = obtener_lista_academica(grado, grupo_letra, turno);
  if (auto* texto = std::get_if<std::string>(&respuesta)) return *texto;
  const std::filesystem::path ruta = ExcelExport().exportar_lista_grupo(std::get<DatosListaAcademica>(respuesta));
  // An empty `abridor` writes the workbook without opening it. A failed opening is only printed:
  // the file exists by then, so the answer is still success.
  if (abridor) {
    std::error_code ec;
    // The error code form does not throw; when the path cannot be resolved, the plain absolute
    // path is used.
    std::filesystem::path absoluta = std::filesystem::canonical(ruta, ec);
    if (ec) absoluta = std::filesystem::absolute(ruta);
    if (!abridor(absoluta))
      std::cout << "No se pudo abrir el libro automáticamente: " << absoluta.string() << std::endl;
  }
  return "Éxito: Lista Académica (Excel) generada en " + ruta.string();
}

}  // namespace tivoran
