// Batch documents of a whole selection of students in one PDF.
#include "core/numbers.h"
#include "core/parametros.h"
#include "core/paths.h"
#include "core/text.h"
#include "documents/pdf_generator.h"
#include "documents/excel_export.h"
#include "modules/reportes.h"

#include <iostream>

namespace tivoran {
namespace {

// The first text of the record the fonts cannot print, as the reason to
// leave the student out; none when every text prints.
std::optional<std::string> texto_no_imprimible(const DatosBoleta& datos) {
  const InfoGeneral& i = datos.INFO_GENERAL;
  std::vector<const std::string*> textos = {&i.Nombre, &i.CURP, &i.Grado, &i.Grupo, &i.Turno,
                                            &i.Escuela, &i.CCT, &i.Folio};
  if (i.Ciclo_Escolar) textos.push_back(&*i.Ciclo_Escolar);
  if (datos.CALIFICACIONES) {
    for (const auto& [asignatura, notas] : *datos.CALIFICACIONES) {
      textos.push_back(&asignatura);
      if (notas.campo) textos.push_back(&*notas.campo);
    }
  }
  for (const std::string* texto : textos) {
    try {
      texto_winansi(*texto);
    } catch (const ErrorWinAnsi& e) {
      return std::string(e.what());
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Reportes::generar_reporte_por_grupo(const std::string& grado, const std::string& turno,
                                                const std::string& report_type,
                                                const std::optional<std::string>& grupo_letra,
                                                const AbridorArchivos& abridor,
                                                const std::function<bool(std::size_t, std::size_t)>& avance) const {
  std::vector<std::int64_t> ids;
  std::optional<std::string> ciclo_vigente;
  {
    SQLite::Database db = _get_db_connection();
    ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
    std::string sql = "SELECT id_estudiante FROM Estudiantes WHERE ciclo_escolar = ? AND estatus IN ('Inscrito', 'Preinscrito')";
    std::vector<std::string> valores{ciclo_vigente.value_or("")};
    std::string digito;
    if (grado != "TODOS") {
      digito = digito_de_grado(grado);
      sql += " AND substr(grupo, 1, length(?)) = ?";
      valores.push_back(digito);
      valores.push_back(digito);
    }
    if (grupo_letra && *grupo_letra != "TODOS") {
      if (grado == "TODOS") return "Advertencia: Debe seleccionar un Grado para filtrar por Grupo.";
      // The whole code replaces the grade condition.
      sql.erase(sql.find(" AND substr(grupo"));
      valores.resize(1);
      sql += " AND grupo = ?";
      valores.push_back(digito + *grupo_letra);
    }
    if (turno != "TODOS") {
      sql += " AND turno = ?";
      valores.push_back(turno);
    }
    // Explicit: the index on (cycle, status) would otherwise put every
    // "Inscrito" before every "Preinscrito".
    sql += " ORDER BY id_estudiante";
    SQLite::Statement query(db, sql);
    for (std::size_t k = 0; k < valores.size(); ++k) query.bind(static_cast<int>(k + 1), valores[k]);
    while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
  }
  if (!ciclo_vigente || ids.empty()) return "Advertencia: No se encontraron estudiantes que coincidan con los filtros.";

  PDFGenerator generador(std::nullopt, abridor);
  int documentos = 0;
  std::vector<std::string> omitidos;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (avance && !avance(k, ids.size())) {
      return "Advertencia: Generación cancelada; no se escribió ningún archivo.";
    }
    const std::int64_t id = ids[k];
    std::optional<DatosBoleta> datos;
    try {
      datos = obtener_datos_boleta(id);
    } catch (const SQLite::Exception&) {
      throw;  // the store fails the whole batch
    } catch (const std::exception&) {
      omitidos.push_back("ID " + std::to_string(id) + " (sin grupo)");
      continue;
    }
    if (!datos) continue;
    if (report_type == "boleta" && !datos->CALIFICACIONES) continue;
    if (const auto motivo = texto_no_imprimible(*datos)) {
      omitidos.push_back("ID " + std::to_string(id) + " (" + *motivo + ")");
      continue;
    }
    if (documentos > 0) generador.pdf.add_page();
    generador.data = std::move(datos);
    if (report_type == "credencial") {
      generador.generate_credential_layout();
    } else {
      generador._add_header();
      generador._add_evaluation_table();
    }
    ++documentos;
  }

  std::string aviso_omitidos;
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

std::variant<DatosListaAsignatura, std::string> Reportes::generar_lista_grupo_academica_pdf(
    const std::string& grado, const std::string& grupo_letra, const std::string& turno, std::int64_t id_asignatura) const {
  SQLite::Database db = _get_db_connection();
  const std::optional<std::string> ciclo_vigente = leer_parametro_definido(db, "CICLO_ESCOLAR");
  const std::string grupo = digito_de_grado(grado) + grupo_letra;
  DatosListaAsignatura d;
  {
    SQLite::Statement query(db,
                            "SELECT id_estudiante, nombre_completo, estatus FROM Estudiantes "
                            "WHERE grupo = ? AND turno = ? AND ciclo_escolar = ? ORDER BY nombre_completo");
    query.bind(1, grupo);
    query.bind(2, turno);
    query.bind(3, ciclo_vigente.value_or(""));
    while (query.executeStep()) {
      AlumnoListaAsignatura a;
      a.ID = query.getColumn(0).getInt64();
      a.NOMBRE = query.getColumn(1).getString();
      a.ESTATUS = query.getColumn(2).getString();
      d.LISTA_ALUMNOS.push_back(std::move(a));
    }
  }
  if (d.LISTA_ALUMNOS.empty() || !ciclo_vigente) {
    return std::string("Advertencia: No se encontraron estudiantes en el grupo/grado/turno seleccionado.");
  }
  {
    SQLite::Statement nombre(db, "SELECT nombre FROM Asignaturas WHERE id_asignatura = ?");
    nombre.bind(1, static_cast<int64_t>(id_asignatura));
    if (!nombre.executeStep()) return std::string("Error: Asignatura no encontrada.");
    d.INFO_GRUPO = {grado, grupo, turno, *ciclo_vigente, nombre.getColumn(0).getString()};
  }
  double suma = 0.0;
  std::int64_t calificados = 0;
  MetricasListaAsignatura& m = d.METRICAS_GRUPO;
  m.EXISTENCIAS = static_cast<std::int64_t>(d.LISTA_ALUMNOS.size());
  for (AlumnoListaAsignatura& a : d.LISTA_ALUMNOS) {
    const bool activo = a.ESTATUS == "Inscrito" || a.ESTATUS == "Preinscrito";
    if (a.ESTATUS == "Baja") ++m.BAJAS;
    if (activo) ++m.ALTAS;
    const CalificacionesExistentes existentes = Evaluacion::obtener_calificaciones_existentes(db, a.ID, *ciclo_vigente);
    const auto it = existentes.find(id_asignatura);
    if (it == existentes.end()) continue;
    const NotasAsignatura notas = notas_de_periodos(it->second);
    a.P1 = notas.P1;
    a.P2 = notas.P2;
    a.P3 = notas.P3;
    a.FINAL = notas.FINAL;
    if (activo && a.FINAL) {
      suma += *a.FINAL;
      ++calificados;
      if (*a.FINAL >= 6.0) ++m.APROBADOS;
    }
  }
  m.REPROBADOS = calificados - m.APROBADOS;
  m.PROMEDIO_GRUPO = calificados ? redondear(suma / static_cast<double>(calificados), 2) : 0.0;
  m.PORCENTAJE_APROBACION =
      calificados ? redondear(static_cast<double>(m.APROBADOS) * 100.0 / static_cast<double>(calificados), 1) : 0.0;
  return d;
}

std::string Reportes::generar_lista_asignatura_pdf(const std::string& grado, const std::string& grupo_letra,
                                                   const std::string& turno, std::int64_t id_asignatura,
                                                   const AbridorArchivos& abridor) const {
  auto respuesta = generar_lista_grupo_academica_pdf(grado, grupo_letra, turno, id_asignatura);
  if (auto* texto = std::get_if<std::string>(&respuesta)) return *texto;
  PDFGenerator generador(std::nullopt, abridor);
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
  if (abridor) {
    std::error_code ec;
    std::filesystem::path absoluta = std::filesystem::canonical(ruta, ec);
    if (ec) absoluta = std::filesystem::absolute(ruta);
    if (!abridor(absoluta)) std::cout << "No se pudo abrir el libro automáticamente: " << absoluta.string() << std::endl;
  }
  return "Éxito: Lista Académica (Excel) generada en " + ruta.string();
}

}  // namespace tivoran
