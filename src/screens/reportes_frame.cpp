/*
 * Builds the screen for group reports and turns its filters into one call on the Reportes module.
 * generate_group_report reads the combos and passes their texts to produce_result, which picks the
 * call by document type and hands back one text that is logged and decides the dialog. The two
 * list reports are called directly, while boletas and credenciales go through run_batch with
 * progress and cancelling. asignaturas_map links two steps: update_asignatura_filter fills it when
 * a grade is picked, and produce_result looks the subject's id up in it.
 */
#include "screens/reportes_frame.h"

#include "screens/status_line.h"

#include "core/errors.h"
#include "core/text.h"
#include "screens/background_job.h"
#include "screens/labels.h"

#include <QComboBox>
#include <QLocale>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tivoran {
namespace {

// Both a visible item and a marker: update_asignatura_filter and produce_result compare against
// this exact text, and the batch and Excel calls receive it unchanged when it is selected.
const QString kTodos = QStringLiteral("TODOS");
// These four texts double as keys. produce_result compares the combo's text with them, so the
// combo items and the comparisons must keep using the same constants.
const QString kBoleta = QStringLiteral("Boleta de Evaluación (PDF)");
const QString kCredencial = QStringLiteral("Credencial (PDF)");
const QString kLista = QStringLiteral("Lista por Asignatura (PDF)");
const QString kListaExcel = QStringLiteral("Lista Académica (Excel)");
const QString kSeleccioneGrado = QStringLiteral("Seleccione un Grado");

QComboBox* selector(const QStringList& items, const QString& name, int width, QWidget* parent) {
  auto* combo = drop_down(items, name, parent);
  combo->setMinimumWidth(width);
  return combo;
}

// Runs the batch behind the progress dialog, counting the students; Cancel
// stops it between two students and no file is written. The document
// opener is a desktop call: it is carried back to the window's thread.
QString run_batch(QWidget* parent, const QString& noun, ShellServices& app,
                  const std::function<std::string(const AbridorArchivos&,
                                                  const std::function<bool(std::size_t, std::size_t)>&)>& job) {
  // The lambdas below capture this object and the other locals by reference, so they must not be
  // kept or called after run_batch returns.
  BackgroundJob trabajo(parent, QStringLiteral("Reportes"), QStringLiteral("Generando %1…").arg(noun),
                        QStringLiteral("batch_progress"), 380);
  const QLocale spanish(QLocale::Spanish, QLocale::Mexico);
  // Returning false asks the job to stop, true lets it go on. With noun "boletas", done 3 and
  // total 25 the dialog reads "Generando boletas… 3 de 25".
  const auto avance = [&](std::size_t done, std::size_t total) {
    trabajo.avisar(QStringLiteral("Generando %1… %2 de %3")
                       .arg(noun, spanish.toString(static_cast<qulonglong>(done)),
                            spanish.toString(static_cast<qulonglong>(total))),
                   done, total);
    return !trabajo.cancelado();
  };
  const AbridorArchivos& desktop = app.document_opener();
  // Stands in for the desktop opener inside the job and has the same signature, so the report code
  // needs no knowledge of threads. It reads "opened" right after en_la_ventana, and therefore
  // relies on that call finishing the lambda before it returns.
  const AbridorArchivos opener = [&](const std::filesystem::path& path) {
    bool opened = false;
    trabajo.en_la_ventana([&] { opened = desktop(path); });
    return opened;
  };
  std::string result;
  // A failure inside the job comes back as an exception pointer. Rethrowing it here lets the catch
  // in generate_group_report handle batch errors just like those of the direct calls.
  if (auto error = trabajo.ejecutar([&] { result = job(opener, avance); })) std::rethrow_exception(error);
  return to_qstring(result);
}

}  // namespace

ReportesFrame::ReportesFrame(QWidget* parent, ShellServices& app, Reportes& reportes, ControlEscolar& control_escolar,
                             Evaluacion& evaluacion)
    : Frame(parent), app_(app), reportes_(reportes), control_escolar_(control_escolar), evaluacion_(evaluacion) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 10);
  auto* title = heading(QStringLiteral("MÓDULO DE REPORTES MASIVOS"), 20, this);
  layout->addWidget(title);
  layout->addSpacing(10);

  QStringList grados{kTodos};
  try {
    for (const auto& g : control_escolar_.obtener_grados_disponibles()) grados << to_qstring(g);
  } catch (const std::exception&) {
    // The screen still opens, with "TODOS" only.
    grados = {kTodos};
  }
  QStringList letras{kTodos};
  for (char c = 'A'; c <= 'K'; ++c) letras << QString(QChar(c));

  auto* filters = new QWidget(this);
  auto* grid = new QGridLayout(filters);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grado_ = selector(grados, QStringLiteral("report_grado"), 150, filters);
  grupo_ = selector(letras, QStringLiteral("report_grupo"), 100, filters);
  turno_ = selector({kTodos, QStringLiteral("Matutino"), QStringLiteral("Vespertino")}, QStringLiteral("report_turno"),
                    150, filters);
  tipo_ = selector({kBoleta, kCredencial, kLista, kListaExcel}, QStringLiteral("report_tipo"), 180, filters);
  asignatura_ = selector({kSeleccioneGrado}, QStringLiteral("report_asignatura"), 150, filters);
  asignatura_->setEnabled(false);
  // Wide enough for the longest type to be read whole.
  int widest = 0;
  for (int i = 0; i < tipo_->count(); ++i)
    widest = std::max(widest, tipo_->fontMetrics().horizontalAdvance(tipo_->itemText(i)));
  // Replaces the minimum given to selector above. A longest text of 210 px gives 250, while one of
  // 120 px gives 160 and so stays at 180.
  tipo_->setMinimumWidth(std::max(180, widest + 40));
  const std::pair<const char*, QComboBox*> columns[] = {{"Filtrar por Grado:", grado_},
                                                        {"Grupo (Letra):", grupo_},
                                                        {"Turno:", turno_},
                                                        {"Tipo de Documento:", tipo_},
                                                        {"Asignatura (si aplica):", asignatura_}};
  int c = 0;
  // Each pair fills one grid column, label in row 0 and combo in row 1, with equal stretch.
  for (const auto& [text, combo] : columns) {
    auto* label = new QLabel(QString::fromUtf8(text), filters);
    label->setAlignment(Qt::AlignCenter);
    label->setBuddy(combo);
    // Drops the final colon for screen readers, so "Turno:" becomes "Turno". Each text in the
    // table above must therefore end in one.
    combo->setAccessibleName(label->text().chopped(1));
    grid->addWidget(label, 0, c);
    grid->addWidget(combo, 1, c);
    grid->setColumnStretch(c, 1);
    ++c;
  }
  layout->addWidget(filters);
  layout->addSpacing(10);

  generate_button_ = new QPushButton(QStringLiteral("Generar Reporte Masivo"), this);
  generate_button_->setObjectName(QStringLiteral("generate_report_button"));
  layout->addWidget(generate_button_);
  layout->addSpacing(10);

  layout->addWidget(heading(QStringLiteral("LOG DE GENERACIÓN:"), 12, this));
  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("report_log"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_->setMinimumHeight(200);
  log_->setPlainText(QStringLiteral("Listo para generar reportes..."));
  layout->addWidget(log_, 1);

  // textActivated fires only when the user picks an item, not on changes made by code. That is why
  // the constructor sets the subject combo's first state by hand.
  connect(grado_, &QComboBox::textActivated, this, &ReportesFrame::update_asignatura_filter);
  connect(generate_button_, &QPushButton::clicked, this, &ReportesFrame::generate_group_report);
}

// Rebuilds the subject combo and asignaturas_map together. Both are emptied first, so an id from
// the previous grade cannot be matched by a name still on screen.
void ReportesFrame::update_asignatura_filter(const QString& grado) {
  asignaturas_map.clear();
  asignatura_->clear();
  if (grado == kTodos) {
    asignatura_->addItem(kSeleccioneGrado);
    asignatura_->setEnabled(false);
    return;
  }
  QStringList nombres;
  try {
    for (const auto& a : evaluacion_.obtener_asignaturas_por_grado(to_utf8(grado))) {
      // Entries flagged as attendance are not offered as subjects.
      if (a.es_asistencia != 0) continue;
      const QString nombre = to_qstring(a.asignatura);
      // A repeated name is listed once, but the map takes the later id: the same name with ids 4
      // and 9 gives one item that stands for 9.
      if (!asignaturas_map.count(nombre)) nombres << nombre;
      asignaturas_map[nombre] = a.id_asignatura;
    }
  } catch (const std::exception& e) {
    // When the read itself throws, nombres is still empty, so the code goes on to the "Sin
    // asignaturas" branch and the combo ends up disabled.
    write_log(QStringLiteral("Error al leer las asignaturas: %1\n").arg(to_qstring(texto_error(e))));
  }
  if (nombres.isEmpty()) {
    asignatura_->addItem(QStringLiteral("Sin asignaturas"));
    asignatura_->setEnabled(false);
  } else {
    asignatura_->addItems(nombres);
    asignatura_->setEnabled(true);
    asignatura_->setCurrentIndex(0);
    // Shows a long name from its beginning. QComboBox::lineEdit() is null on a combo that is not
    // editable, so this relies on drop_down making an editable one.
    asignatura_->lineEdit()->setCursorPosition(0);
  }
}

// textCursor() returns a copy, so the text is inserted through it and the copy is then set back to
// move the widget's own cursor to the end. No line break is added; callers put "\n" in their
// texts.
void ReportesFrame::write_log(const QString& text) {
  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log_->setTextCursor(cursor);
}

// Returns refusals and outcomes alike as text for the caller to classify; exceptions from the
// modules pass through.
QString ReportesFrame::produce_result(const QString& grado, const QString& grupo, const QString& turno,
                                      const QString& tipo) {
  if (tipo == kLista) {
    if (grado == kTodos || turno == kTodos || grupo == kTodos) {
      return QStringLiteral(
          "Advertencia: Para la Lista por Asignatura, debe seleccionar un Grado, Grupo y Turno específicos.");
    }
    // Looking the text up, rather than trusting the combo, also rejects the placeholder items and
    // any text that is not a listed subject.
    const auto it = asignaturas_map.find(asignatura_->currentText());
    if (it == asignaturas_map.end())
      return QStringLiteral("Error: Debe seleccionar una asignatura válida para este reporte.");
    return to_qstring(reportes_.generar_lista_asignatura_pdf(to_utf8(grado), to_utf8(grupo), to_utf8(turno), it->second,
                                                             app_.document_opener()));
  }
  if (tipo == kBoleta || tipo == kCredencial) {
    // Converted to plain strings here and captured by value below, so the job reads no widget
    // while it runs.
    const std::string g = to_utf8(grado), t = to_utf8(turno), l = to_utf8(grupo);
    const std::string clase = tipo == kBoleta ? "boleta" : "credencial";
    return run_batch(this, tipo == kBoleta ? QStringLiteral("boletas") : QStringLiteral("credenciales"), app_,
                     [this, g, t, l, clase](const AbridorArchivos& opener, const auto& avance) {
                       // The argument order differs from the list reports: grade, shift, class,
                       // letter here, but grade, group, shift there.
                       return reportes_.generar_reporte_por_grupo(g, t, clase, l, opener, avance);
                     });
  }
  if (tipo == kListaExcel) {
    return to_qstring(reportes_.generar_lista_academica_excel(to_utf8(grado), to_utf8(grupo), to_utf8(turno),
                                                              app_.document_opener()));
  }
  // Reached when the type text equals none of the four constants.
  return QStringLiteral("Error: Tipo de reporte no reconocido.");
}

void ReportesFrame::generate_group_report() {
  const QString grado = grado_->currentText();
  const QString turno = turno_->currentText();
  const QString grupo = grupo_->currentText();
  const QString tipo = tipo_->currentText();
  log_->clear();
  // The four-argument arg() replaces all places in one pass, so a "%2" inside a value would not be
  // taken for a placeholder.
  write_log(QStringLiteral("Iniciando generación de %1s para Grado: %2, Grupo: %3, Turno: %4...\n")
                .arg(tipo, grado, grupo, turno));
  // Lets the cleared log and its first line be painted before the report call occupies this
  // thread.
  app_.process_pending_redraws();
  try {
    const QString result = produce_result(grado, grupo, turno, tipo);
    write_log(QStringLiteral("\n[FINALIZADO] %1\n").arg(result));
    // "Éxito" is tested first and wins even if the text also holds "Error". A result with none of
    // "Éxito", "Advertencia" or "Error" counts as Success in kind_of_answer, so it is logged
    // without a dialog.
    if (result.contains(QStringLiteral("Éxito"))) {
      app_.dialogs().show_info(this, QStringLiteral("Reporte Generado"), result);
    } else if (kind_of_answer(to_utf8(result)) != StatusKind::Success) {
      app_.dialogs().show_warning(this, QStringLiteral("Advertencia/Error"), result);
    }
  } catch (const std::exception& e) {
    const QString text =
        QStringLiteral("ERROR CRÍTICO: Fallo al generar el reporte. Detalle: %1").arg(to_qstring(texto_error(e)));
    write_log(text);
    app_.dialogs().show_error(this, QStringLiteral("Error de Reporte"), text);
  }
}

}  // namespace tivoran
