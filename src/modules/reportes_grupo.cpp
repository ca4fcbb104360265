// Batch documents of a whole selection of students in one PDF.
#include "core/paths.h"
#include "core/text.h"
#include "documents/pdf_generator.h"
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
                                                const AbridorArchivos& abridor) const {
  std::vector<std::int64_t> ids;
  {
    SQLite::Database db = _get_db_connection();
    std::string sql = "SELECT id_estudiante FROM Estudiantes WHERE ciclo_escolar = ? AND estatus IN ('Inscrito', 'Preinscrito')";
    std::vector<std::string> valores{ciclo_actual_.value_or("")};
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
  if (!ciclo_actual_ || ids.empty()) return "Advertencia: No se encontraron estudiantes que coincidan con los filtros.";

  PDFGenerator generador(std::nullopt, abridor);
  int documentos = 0;
  std::vector<std::string> omitidos;
  for (const std::int64_t id : ids) {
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

}  // namespace tivoran
