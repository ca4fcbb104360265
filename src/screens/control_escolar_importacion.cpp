// The student screen's workbook actions: the bulk import and the template.
#include "core/errors.h"
#include "core/text.h"
#include "documents/excel_export.h"
#include "screens/background_job.h"
#include "screens/control_escolar_frame.h"
#include "screens/status_line.h"

#include <QLabel>
#include <QLocale>

namespace tivoran {

// The outcome is reported in one of three ways: a warning line plus a log window when rows gave
// errors or warnings, the summary alone when there were none, or an error line when an exception
// was caught. Closing the file dialog without a choice leaves at once and changes nothing on the
// screen.
void ControlEscolarFrame::import_students_event() {
  try {
    const QString path = app_.dialogs().open_file(this, QStringLiteral("Seleccionar Archivo Excel (.xlsx)"),
                                                  QStringLiteral("Archivos Excel (*.xlsx)"));
    if (path.isEmpty()) return;
    // Set and painted before the job starts, so the line already speaks of this import when the
    // progress dialog opens.
    set_status(reg_status_label_, QStringLiteral("Importando, por favor espere..."), StatusKind::Info);
    app_.process_pending_redraws();

    // The whole import, reading included, runs on a worker behind the
    // progress dialog: the window repaints and Cancelar works from the
    // first byte of the file. Rows already registered stay.
    BackgroundJob trabajo(this, QStringLiteral("Importar desde Excel"), QStringLiteral("Leyendo el archivo…"),
                          QStringLiteral("import_progress"), 380);
    const QLocale spanish(QLocale::Spanish, QLocale::Mexico);
    // The false answer is how a cancel reaches the import; the same holds for the row callback
    // below.
    const auto lectura = [&](std::uint64_t leidos, std::uint64_t total) {
      trabajo.avisar(QStringLiteral("Leyendo el archivo…"), leidos, total);
      return !trabajo.cancelado();
    };
    // The text counts from one and the bar from zero: done 0 of 1200 reads "fila 1 de 1,200" while
    // the bar gets 0.
    const auto filas = [&](std::size_t done, std::size_t total) {
      trabajo.avisar(QStringLiteral("Importando fila %1 de %2")
                         .arg(spanish.toString(static_cast<qulonglong>(done + 1)),
                              spanish.toString(static_cast<qulonglong>(total))),
                     done, total);
      return !trabajo.cancelado();
    };
    // Path and user are read here, before the worker starts, so that its lambda needs nothing from
    // the shell.
    const std::string file = to_utf8(path);
    const auto user = app_.acting_user_id();
    ResultadoImportacion result;
    // An exception in the worker comes back as a pointer; rethrowing it here lets the catch below
    // report it like one thrown on this thread.
    if (auto error =
            trabajo.ejecutar([&] { result = control_escolar_.importar_desde_excel(file, user, filas, lectura); })) {
      std::rethrow_exception(error);
    }

    const QString summary = to_qstring(result.resumen);
    // Errors decide the wording when both lists have lines, but the log shows both.
    if (!result.errores.empty() || !result.advertencias.empty()) {
      set_status(reg_status_label_,
                 result.errores.empty() ? QStringLiteral("Importación completada con advertencias.")
                                        : QStringLiteral("Importación completada con errores."),
                 StatusKind::Warning);
      QString log = QStringLiteral("Resultado: %1").arg(summary);
      if (!result.errores.empty()) {
        log += QStringLiteral("\n\n--- DETALLE DE ERRORES ---");
        for (const auto& line : result.errores) log += QLatin1Char('\n') + to_qstring(line);
      }
      if (!result.advertencias.empty()) {
        log += QStringLiteral("\n\n--- ADVERTENCIAS ---");
        for (const auto& line : result.advertencias) log += QLatin1Char('\n') + to_qstring(line);
      }
      app_.dialogs().show_text(this, QStringLiteral("Log de Errores de Importación"), log);
    } else {
      set_status(reg_status_label_, summary, status_kind(result.tipo));
    }
  } catch (const std::exception& e) {
    set_status(reg_status_label_, QStringLiteral("Error al importar: %1").arg(to_qstring(texto_error(e))),
               StatusKind::Error);
  }
  // Outside the try, so the table is also reloaded after a caught failure, when some rows may
  // already be registered.
  update_student_list();
}

void ControlEscolarFrame::download_template_event() {
  try {
    const std::filesystem::path path = ExcelExport().generar_plantilla_estudiantes();
    app_.dialogs().show_info(
        this, QStringLiteral("Plantilla Generada"),
        QStringLiteral("La plantilla se guardó exitosamente en:\n%1").arg(to_qstring(path.string())));
    if (std::filesystem::is_directory(path.parent_path())) app_.document_opener()(path.parent_path());
  } catch (const std::exception& e) {
    app_.dialogs().show_error(this, QStringLiteral("Error"),
                              QStringLiteral("Fallo al generar la plantilla: %1").arg(to_qstring(texto_error(e))));
  }
}

}  // namespace tivoran
