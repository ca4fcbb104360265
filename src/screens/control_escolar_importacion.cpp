// The student screen's workbook actions: the bulk import and the template.
#include "core/errors.h"
#include "core/text.h"
#include "documents/excel_export.h"
#include "screens/control_escolar_frame.h"
#include "screens/status_line.h"

#include <QLabel>
#include <QLocale>
#include <QProgressDialog>

namespace tivoran {

void ControlEscolarFrame::import_students_event() {
  try {
    const QString path = app_.dialogs().open_file(this, QStringLiteral("Seleccionar Archivo Excel (.xlsx)"),
                                                  QStringLiteral("Archivos Excel (*.xlsx)"));
    if (path.isEmpty()) return;
    set_status(reg_status_label_, QStringLiteral("Importando, por favor espere..."), StatusKind::Info);
    app_.process_pending_redraws();

    // A long import shows its progress after a second and can be cancelled
    // between rows; the rows already registered stay.
    QProgressDialog progress(QStringLiteral("Importando..."), QStringLiteral("Cancelar"), 0, 0, this);
    progress.setWindowTitle(QStringLiteral("Importar desde Excel"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(1000);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    const QLocale spanish(QLocale::Spanish, QLocale::Mexico);
    const auto result = control_escolar_.importar_desde_excel(
        to_utf8(path), app_.acting_user_id(), [&](std::size_t done, std::size_t total) {
          progress.setMaximum(static_cast<int>(total));
          progress.setValue(static_cast<int>(done));
          progress.setLabelText(QStringLiteral("Importando fila %1 de %2")
                                    .arg(spanish.toString(static_cast<qulonglong>(done + 1)),
                                         spanish.toString(static_cast<qulonglong>(total))));
          return !progress.wasCanceled();
        });
    progress.close();

    const QString summary = to_qstring(result.resumen);
    if (!result.errores.empty()) {
      set_status(reg_status_label_, QStringLiteral("Importación completada con errores."), StatusKind::Warning);
      QString log = QStringLiteral("Resultado: %1\n\n--- DETALLE DE ERRORES ---").arg(summary);
      for (const auto& line : result.errores) log += QLatin1Char('\n') + to_qstring(line);
      app_.dialogs().show_text(this, QStringLiteral("Log de Errores de Importación"), log);
    } else if (summary.contains(QStringLiteral("Error"))) {
      set_status(reg_status_label_, summary, StatusKind::Error);
    } else {
      set_status(reg_status_label_, summary, StatusKind::Success);
    }
  } catch (const std::exception& e) {
    set_status(reg_status_label_, QStringLiteral("Error al importar: %1").arg(to_qstring(texto_error(e))), StatusKind::Error);
  }
  update_student_list();
}

void ControlEscolarFrame::download_template_event() {
  try {
    const std::filesystem::path path = ExcelExport().generar_plantilla_estudiantes();
    app_.dialogs().show_info(this, QStringLiteral("Plantilla Generada"),
                             QStringLiteral("La plantilla se guardó exitosamente en:\n%1").arg(to_qstring(path.string())));
    if (std::filesystem::is_directory(path.parent_path())) app_.document_opener()(path.parent_path());
  } catch (const std::exception& e) {
    app_.dialogs().show_error(this, QStringLiteral("Error"),
                              QStringLiteral("Fallo al generar la plantilla: %1").arg(to_qstring(texto_error(e))));
  }
}

}  // namespace tivoran
