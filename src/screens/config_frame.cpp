/*
 * Shows and saves the institution's settings, and drives backup, restore, the change of school
 * cycle and its undoing. Long operations go through run_backup_job, whose answer is written to
 * locals here and read after it returns. Restoring and undoing share one path: verify the file,
 * ask, then apply. A failed read of the settings turns off both saving and the new-cycle action
 * until a later read succeeds. The shell connects its automatic backups and its return to the
 * login window through optional hooks, which are tested before use.
 */
#include "screens/config_frame.h"

#include "screens/background_job.h"
#include "screens/cambio_ciclo_dialog.h"

#include "core/errors.h"
#include "core/text.h"
#include "modules/configuracion.h"
#include "screens/labels.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <exception>
#include <memory>
#include <string_view>

namespace tivoran {

namespace fs = std::filesystem;

namespace {

const QString kTabName = QStringLiteral("Datos de la Institución");

QString error_text(const std::exception& e) { return to_qstring(texto_error(e)); }

}  // namespace

// The cycle logic and the backup data are both built from the store of control_escolar, so the
// tabs work on the same data. The widgets are created first and load_config() comes last because
// it writes to the entries, the status line, the buttons and the tabs.
ConfigFrame::ConfigFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar)
    : Frame(parent),
      app_(app),
      control_escolar_(control_escolar),
      cambio_ciclo_(control_escolar.store()),
      backup_data_(UbicacionDatos::for_store(control_escolar.store())) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);

  auto* title = heading(QStringLiteral("MÓDULO DE CONFIGURACIÓN"), 20, this);
  title->setContentsMargins(0, 10, 0, 10);
  grid->addWidget(title, 0, 0, Qt::AlignLeft);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("config_tabs"));
  // With two tabs the current one must stand out: the others take the side bar's inactive colours.
  tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { background-color: %1; color: white; padding: 6px 18px;"
                                      " border-top-left-radius: 6px; border-top-right-radius: 6px; margin-right: 2px; }"
                                      "QTabBar::tab:!selected { background-color: %2; color: %3; }")
                           .arg(theme::css(theme::kNavActive), theme::css(theme::pick(theme::nav_inactive())),
                                theme::css(theme::dark_appearance() ? QColor(Qt::white) : theme::x11_gray(10))));
  grid->addWidget(tabs_, 1, 0);
  grid->setContentsMargins(20, 10, 20, 10);

  auto* tab = new QWidget(tabs_);
  tab->setObjectName(QStringLiteral("tab_institucion"));
  auto* form = new QGridLayout(tab);
  form->setColumnStretch(1, 1);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(5);
  form->setContentsMargins(10, 10, 10, 10);

  int row = 0;
  // The heading goes in once, just before the first date field, and takes a grid row of its own.
  // Hence row is advanced separately and is not the index of the field.
  bool dates_heading_shown = false;
  for (const auto& campo : kCamposConfiguracion) {
    if (campo.es_fecha && !dates_heading_shown) {
      dates_heading_shown = true;
      auto* dates_heading = heading(QStringLiteral("Fechas del Ciclo (AAAA-MM-DD)"), 13, tab);
      dates_heading->setContentsMargins(0, 15, 0, 5);
      form->addWidget(dates_heading, row++, 0, 1, 2, Qt::AlignLeft);
    }
    auto* label = new QLabel(QString::fromUtf8(campo.etiqueta), tab);
    auto* entry = new QLineEdit(tab);
    entry->setObjectName(QStringLiteral("config_") + QString::fromLatin1(campo.clave));
    entry->setMinimumWidth(300);
    entry->setAccessibleName(label->text().chopped(1));
    label->setBuddy(entry);
    form->addWidget(label, row, 0, Qt::AlignLeft);
    if (std::string_view(campo.clave) == "CICLO_ESCOLAR") {
      // The cycle changes only together with its students, through the new-cycle action.
      entry->setReadOnly(true);
      entry->setToolTip(QStringLiteral(
          "El ciclo se cambia con «Iniciar nuevo ciclo escolar…», que también mueve a los estudiantes."));
      // Created only when the settings table holds CICLO_ESCOLAR; the connect call below and
      // load_config() rely on that entry being there.
      new_cycle_button_ = new QPushButton(QStringLiteral("Iniciar nuevo ciclo escolar…"), tab);
      new_cycle_button_->setObjectName(QStringLiteral("new_cycle_button"));
      auto* cycle_row = new QHBoxLayout;
      cycle_row->addWidget(entry, 1);
      cycle_row->addWidget(new_cycle_button_);
      form->addLayout(cycle_row, row, 1);
    } else {
      form->addWidget(entry, row, 1);
    }
    // Keeps the order of the settings table, which save_config passes on to the check and to the
    // update.
    entries_.emplace_back(campo.clave, entry);
    ++row;
  }

  save_button_ = new QPushButton(QStringLiteral("Guardar Configuración"), tab);
  save_button_->setObjectName(QStringLiteral("save_config_button"));
  form->addItem(new QSpacerItem(0, 20), row++, 1);
  form->addWidget(save_button_, row++, 1, Qt::AlignLeft);
  status_label_ = new QLabel(tab);
  status_label_->setObjectName(QStringLiteral("config_status"));
  status_label_->setWordWrap(true);
  form->addWidget(status_label_, row++, 0, 1, 2);
  // row is now the first unused one; it takes the spare height so the fields stay together at the
  // top.
  form->setRowStretch(row, 1);
  tabs_->addTab(tab, kTabName);
  tabs_->addTab(build_backup_tab(), QStringLiteral("Respaldo"));
  // The hooks are normally not set yet, so this first text is built from the backup folder.
  // set_respaldo_hooks refreshes it later.
  refresh_backup_tab();

  connect(save_button_, &QPushButton::clicked, this, &ConfigFrame::save_config);
  connect(new_cycle_button_, &QPushButton::clicked, this, &ConfigFrame::new_cycle_event);
  // Enter in any field saves, as the button would.
  for (auto& [clave, entry] : entries_) connect(entry, &QLineEdit::returnPressed, this, &ConfigFrame::save_config);

  load_config();
}

// Fills the entries from the store and settles whether saving is allowed. Texts typed but not
// saved are replaced when the read works. It also runs after a new-cycle attempt, to show the
// cycle then stored.
void ConfigFrame::load_config() {
  try {
    const auto stored = control_escolar_.obtener_parametros_institucionales();
    for (auto& [clave, entry] : entries_) {
      const auto it = stored.find(clave);
      // A setting missing from the store empties its entry, so no earlier value lingers there.
      entry->setText(it == stored.end() ? QString() : to_qstring(it->second));
      // Shows the beginning of a long text; setText leaves the cursor at the end.
      entry->setCursorPosition(0);
    }
    // Clears only the message of a failed load, so an answer from a save survives a later
    // successful read.
    if (load_failed_) clear_status(status_label_);
    load_failed_ = false;
  } catch (const std::exception& e) {
    // The entries keep what they showed; saving stays off until a read works.
    load_failed_ = true;
    set_status(status_label_, QStringLiteral("Error al cargar configuración: %1").arg(error_text(e)),
               StatusKind::Error);
  }
  save_button_->setEnabled(!load_failed_);
  new_cycle_button_->setEnabled(!load_failed_);
  // Returns to the settings tab after a failed read as well, where the error is shown.
  tabs_->setCurrentIndex(0);
}

// Checks the form, replaces the cycle with the stored one and writes the values in one call.
// Nothing is written when the check finds a problem.
void ConfigFrame::save_config() {
  // Enter in a field arrives here without the button, so disabling the button alone would not stop
  // a save over settings that could not be read.
  if (load_failed_) return;
  try {
    ParametrosOrdenados valores;
    for (const auto& [clave, entry] : entries_) valores.emplace_back(clave, to_utf8(entry->text().trimmed()));

    // The check sees the cycle shown in the form; the stored one takes its place only afterwards.
    if (const auto problema = revisar_configuracion(valores)) {
      set_status(status_label_, to_qstring(*problema), StatusKind::Error);
      return;
    }

    // The cycle is written as stored: only the new-cycle action changes it,
    // so a form loaded before a change cannot bring the old cycle back.
    for (auto& [clave, valor] : valores) {
      // With no cycle stored, an empty text is written.
      if (clave == "CICLO_ESCOLAR") valor = control_escolar_.obtener_ciclo_escolar_actual().value_or("");
    }

    const std::string respuesta = control_escolar_.actualizar_parametros(valores, app_.acting_user_id());
    // The update reports refusals in its answer text as well as by exception, so the text is
    // classified first. The title is refreshed only after a success.
    if (const StatusKind kind = kind_of_answer(respuesta); kind != StatusKind::Success) {
      set_status(status_label_, to_qstring(respuesta), kind);
      return;
    }
    set_status(status_label_, to_qstring(respuesta), StatusKind::Success);
    app_.update_title();
  } catch (const std::exception& e) {
    set_status(status_label_, QStringLiteral("Error al guardar configuración: %1").arg(error_text(e)),
               StatusKind::Error);
  }
}

// ---------------------------------------------------------------- Respaldo

namespace {

// Uses steps of 1024 and one decimal: 1536 bytes give "1.5 KB" and 1048576 give "1.0 MB". Zero
// gives "0.0 KB", since there is no smaller unit.
QString tamano(std::uintmax_t bytes) {
  if (bytes >= 1024 * 1024)
    return QStringLiteral("%1 MB").arg(QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1));
  return QStringLiteral("%1 KB").arg(QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1));
}

}  // namespace

// Builds the tab and connects its buttons but leaves the automatic status empty. The constructor
// adds the tab and then calls refresh_backup_tab(), which needs the widgets made here.
QWidget* ConfigFrame::build_backup_tab() {
  auto* tab = new QWidget(tabs_);
  tab->setObjectName(QStringLiteral("tab_respaldo"));
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);

  auto* title = heading(QStringLiteral("Respaldo de la información"), 13, tab);
  layout->addWidget(title);
  auto* intro = new QLabel(
      QStringLiteral("Un respaldo es un solo archivo con la base de datos completa, las fotos de los estudiantes y "
                     "sus imágenes QR. Guárdelo fuera de esta computadora (una memoria USB o una carpeta en red)."),
      tab);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* buttons = new QHBoxLayout;
  backup_button_ = new QPushButton(QStringLiteral("Crear respaldo ahora"), tab);
  backup_button_->setObjectName(QStringLiteral("backup_button"));
  restore_button_ = new QPushButton(QStringLiteral("Restaurar respaldo…"), tab);
  restore_button_->setObjectName(QStringLiteral("restore_button"));
  buttons->addWidget(backup_button_);
  buttons->addWidget(restore_button_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  backup_status_ = new QLabel(tab);
  backup_status_->setObjectName(QStringLiteral("backup_status"));
  backup_status_->setWordWrap(true);
  backup_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(backup_status_);

  auto* auto_heading = heading(QStringLiteral("Respaldos automáticos"), 13, tab);
  auto_heading->setContentsMargins(0, 15, 0, 0);
  layout->addWidget(auto_heading);
  auto_status_ = new QLabel(tab);
  auto_status_->setObjectName(QStringLiteral("auto_backup_status"));
  auto_status_->setWordWrap(true);
  auto_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(auto_status_);
  undo_cycle_button_ = new QPushButton(QStringLiteral("Deshacer el cambio de ciclo"), tab);
  undo_cycle_button_->setObjectName(QStringLiteral("undo_cycle_button"));
  // Stays hidden until refresh_backup_tab finds a change of cycle that can be undone.
  undo_cycle_button_->setVisible(false);
  auto* undo_row = new QHBoxLayout;
  undo_row->addWidget(undo_cycle_button_);
  undo_row->addStretch(1);
  layout->addLayout(undo_row);
  layout->addStretch(1);

  connect(backup_button_, &QPushButton::clicked, this, &ConfigFrame::create_backup_event);
  connect(restore_button_, &QPushButton::clicked, this, &ConfigFrame::restore_backup_event);
  connect(undo_cycle_button_, &QPushButton::clicked, this, &ConfigFrame::undo_cycle_event);
  return tab;
}

// Refreshes at once because automatic_status, when given, replaces the text built from the folder.
void ConfigFrame::set_respaldo_hooks(RespaldoHooks hooks) {
  respaldo_hooks_ = std::move(hooks);
  refresh_backup_tab();
}

// Brings the undo button and the automatic backup text up to date with the store and the folder.
// Call it after an operation that may add a backup or change the cycle.
void ConfigFrame::refresh_backup_tab() {
  const QString folder = to_qstring(carpeta_respaldos(backup_data_.store).string());
  std::optional<DeshacerCiclo> undo;
  try {
    undo = cambio_ciclo_.deshacer_disponible();
  } catch (const std::exception&) {
    // Not offered while the store cannot be read.
  }
  // undo is still empty if the read threw, so a store that cannot be read hides the button without
  // an error message.
  undo_cycle_button_->setVisible(undo.has_value());
  if (undo) {
    undo_cycle_button_->setToolTip(
        QStringLiteral("Vuelve a los datos del respaldo de seguridad del %1, tomado antes de iniciar el ciclo %2.")
            .arg(undo->respaldo.fecha.toString(QStringLiteral("yyyy-MM-dd HH:mm")), to_qstring(undo->ciclo)));
  }
  // The shell's own status wins. The text below is used only without that hook and is counted from
  // the backups found in the folder.
  if (respaldo_hooks_.automatic_status) {
    auto_status_->setText(respaldo_hooks_.automatic_status());
    return;
  }
  QString text = QStringLiteral("Los respaldos automáticos se guardan en %1 (%2 guardados).")
                     .arg(folder)
                     .arg(respaldos_en(carpeta_respaldos(backup_data_.store)).size());
  const std::string notices = avisos_de_respaldos(backup_data_.store, QDateTime::currentDateTime());
  if (!notices.empty()) text += QLatin1Char('\n') + to_qstring(notices);
  auto_status_->setText(text);
}

// Asks for a target, writes the backup on the worker and reports what it holds. Cancelling the
// file dialog leaves the earlier status in place.
void ConfigFrame::create_backup_event() {
  try {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the system names no documents folder or names one that
    // does not exist.
    if (documents.isEmpty() || !QDir(documents).exists()) documents = QDir::homePath();
    const QString suggested = QDir(documents).filePath(to_qstring(nombre_respaldo(QDateTime::currentDateTime())));
    QString path = app_.dialogs().save_file(this, QStringLiteral("Guardar respaldo"), suggested,
                                            QStringLiteral("Respaldos de Tivoran (*.zip)"));
    if (path.isEmpty()) return;
    // The comparison ignores case: "datos" becomes "datos.zip", while "datos.ZIP" stays as it is.
    if (!path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) path += QStringLiteral(".zip");
    set_status(backup_status_, QStringLiteral("Creando el respaldo…"), StatusKind::Info);
    OpcionesRespaldo options;
    options.id_usuario = app_.acting_user_id();
    ResultadoRespaldo result;
    const fs::path target = fs::path(to_utf8(path));
    // The job writes to result by reference from the worker. Reading it below is sound because
    // run_backup_job returns only once that thread has ended.
    const auto error =
        run_backup_job(this, QStringLiteral("Creando el respaldo…"), options,
                       [&](const OpcionesRespaldo& o) { result = crear_respaldo(backup_data_, target, o); });
    if (error) {
      set_status(backup_status_, QStringLiteral("No se pudo crear el respaldo: %1").arg(message_of(error)),
                 StatusKind::Error);
      return;
    }
    QString text = QStringLiteral("Respaldo guardado en %1 (%2): %3 estudiantes, %4 fotos y %5 imágenes QR.")
                       .arg(path, tamano(result.bytes))
                       .arg(result.contenido.estudiantes)
                       .arg(result.contenido.fotos)
                       .arg(result.contenido.imagenes_qr);
    // Notices do not make the backup a failure; they are added to the success text.
    for (const std::string& aviso : result.avisos) text += QStringLiteral(" ") + to_qstring(aviso);
    set_status(backup_status_, text, StatusKind::Success);
  } catch (const std::exception& e) {
    set_status(backup_status_, QStringLiteral("No se pudo crear el respaldo: %1").arg(error_text(e)),
               StatusKind::Error);
  }
  refresh_backup_tab();
}

void ConfigFrame::restore_backup_event() {
  try {
    const QString path = app_.dialogs().open_file(this, QStringLiteral("Restaurar respaldo"),
                                                  QStringLiteral("Respaldos de Tivoran (*.zip)"));
    // Leaving here on a cancelled dialog matters: restore_file starts by stopping the automatic
    // backup.
    if (path.isEmpty()) return;
    // No undo information means an ordinary restore, with its own wording and without the check of
    // the cycle.
    restore_file(fs::path(to_utf8(path)), nullptr);
  } catch (const std::exception& e) {
    set_status(backup_status_, QStringLiteral("No se restauró el respaldo: %1").arg(error_text(e)), StatusKind::Error);
  }
}

void ConfigFrame::undo_cycle_event() {
  try {
    // Asked again at the click, because the answer that made the button visible may be out of date
    // by now.
    const std::optional<DeshacerCiclo> undo = cambio_ciclo_.deshacer_disponible();
    if (!undo) {
      set_status(backup_status_, QStringLiteral("No hay un cambio de ciclo que deshacer; los datos no cambiaron."),
                 StatusKind::Warning);
      refresh_backup_tab();
      return;
    }
    // The pointer refers to the local undo, which stays alive because restore_file finishes before
    // this method does.
    restore_file(undo->respaldo.archivo, &*undo);
  } catch (const std::exception& e) {
    set_status(backup_status_, QStringLiteral("No se deshizo el cambio de ciclo: %1").arg(error_text(e)),
               StatusKind::Error);
  }
}

// Works in two jobs with the question between them: the first verifies the file and prepares the
// restore, the second applies it. The current data are replaced only by the second, so a bad file,
// a wrong cycle or a "No" ends the method before that. undo is null for an ordinary restore;
// otherwise it selects the texts and adds the check of the cycle.
void ConfigFrame::restore_file(const fs::path& file, const DeshacerCiclo* undo) {
  const QString title = undo ? QStringLiteral("Deshacer el cambio de ciclo") : QStringLiteral("Restaurar respaldo");
  const QString failed =
      undo ? QStringLiteral("No se deshizo el cambio de ciclo: %1") : QStringLiteral("No se restauró el respaldo: %1");
  // The automatic backup must not read the store while it is replaced.
  if (respaldo_hooks_.stop_automatic) respaldo_hooks_.stop_automatic();
  set_status(backup_status_, QStringLiteral("Verificando el respaldo…"), StatusKind::Info);
  // Carries the verified backup from the first job to the second, so it has to outlive both
  // lambdas.
  std::unique_ptr<RestauracionPreparada> prepared;
  // The options are empty because no user id is passed for verifying; run_backup_job still adds
  // the cancel and progress callbacks.
  auto error = run_backup_job(this, QStringLiteral("Verificando el respaldo…"), {}, [&](const OpcionesRespaldo& o) {
    prepared = preparar_restauracion(backup_data_, file, o);
  });
  if (error) {
    set_status(backup_status_, failed.arg(message_of(error)), StatusKind::Error);
    return;
  }
  // Read again after the restore to word the final message; prepared lives until the end of the
  // method.
  const ContenidoRespaldo& c = prepared->contenido();
  QString question;
  if (undo) {
    // The file must hold the cycle that was current before the change. When undoing a change from
    // 2023-2024 to 2024-2025, a backup of 2024-2025 is refused here, before the question.
    if (c.ciclo != undo->ciclo_anterior) {
      set_status(backup_status_,
                 failed.arg(QStringLiteral("el respaldo %1 es del ciclo %2, no del %3. No se modificó nada.")
                                .arg(to_qstring(file.string()), to_qstring(c.ciclo), to_qstring(undo->ciclo_anterior))),
                 StatusKind::Error);
      return;
    }
    // The four texts fill %1 to %4 in one call, then the numbers fill %5 to %8 in the order of the
    // calls. Reordering the calls would attach the figures to the wrong words.
    question =
        QStringLiteral(
            "Se deshará el cambio al ciclo escolar %1 del %2: los datos volverán a ser los del respaldo "
            "de seguridad del %3 (ciclo %4, %5 estudiantes).\n\nSe perderá lo hecho desde el cambio de "
            "ciclo: %6 inscripciones, %7 calificaciones capturadas y %8 otros cambios anotados en la "
            "bitácora, además de las ediciones de alumnos y fotos de ese tiempo.\n\nAntes se guardará "
            "un respaldo de seguridad de los datos actuales. ¿Deshacer el cambio de ciclo?")
            .arg(to_qstring(undo->ciclo), to_qstring(undo->fecha_cambio), to_qstring(c.fecha), to_qstring(c.ciclo))
            .arg(c.estudiantes)
            .arg(undo->inscripciones)
            .arg(undo->calificaciones)
            .arg(undo->otros);
  } else {
    // Only the first ten characters of the date are shown; a shorter text appears whole.
    question = QStringLiteral(
                   "Se reemplazarán los datos actuales por los del respaldo del %1 (%2, ciclo %3, %4 estudiantes). "
                   "¿Continuar?")
                   .arg(to_qstring(c.fecha.substr(0, 10)), to_qstring(c.escuela), to_qstring(c.ciclo))
                   .arg(c.estudiantes);
  }
  // The order counts: may_replace_data is called only after a "Yes", and a missing hook counts as
  // permission. A refusal from either one ends with the same message.
  if (!app_.dialogs().ask_yes_no(this, title, question) ||
      (respaldo_hooks_.may_replace_data && !respaldo_hooks_.may_replace_data())) {
    set_status(backup_status_,
               undo ? QStringLiteral("No se deshizo el cambio de ciclo; los datos actuales no cambiaron.")
                    : QStringLiteral("No se restauró el respaldo; los datos actuales no cambiaron."),
               StatusKind::Warning);
    return;
  }
  OpcionesRespaldo options;
  // The user id goes with the second job, the one that replaces the data.
  options.id_usuario = app_.acting_user_id();
  ResultadoRestauracion result;
  error = run_backup_job(
      this, undo ? QStringLiteral("Deshaciendo el cambio de ciclo…") : QStringLiteral("Restaurando el respaldo…"),
      options, [&](const OpcionesRespaldo& o) { result = aplicar_restauracion(*prepared, o); });
  // An exception or a cancellation raised by the job ends here: no success message, and the user
  // is not sent to the login window.
  if (error) {
    set_status(backup_status_, failed.arg(message_of(error)), StatusKind::Error);
    return;
  }
  QString text =
      undo ? QStringLiteral(
                 "Se deshizo el cambio al ciclo escolar %1: los datos son los del %2 (ciclo %3, %4 estudiantes).")
                 .arg(to_qstring(undo->ciclo), to_qstring(c.fecha), to_qstring(c.ciclo))
                 .arg(c.estudiantes)
           : QStringLiteral("Se restauró el respaldo del %1 (%2 estudiantes).")
                 .arg(to_qstring(c.fecha))
                 .arg(c.estudiantes);
  // The path of the copy taken of the previous data is shown only when the result has one.
  if (result.respaldo_previo) {
    text += QStringLiteral(" Los datos que había antes se guardaron en %1.")
                .arg(to_qstring(result.respaldo_previo->string()));
  }
  for (const std::string& aviso : result.avisos) text += QStringLiteral(" ") + to_qstring(aviso);
  text += QStringLiteral("\n\nInicie sesión de nuevo para continuar.");
  set_status(backup_status_, text, StatusKind::Success);
  // The store now holds other data, so the undo offer is worked out again.
  refresh_backup_tab();
  // The message waits for the user before back_to_login runs. That hook comes last, and on this
  // path nothing in the frame is used after it.
  app_.dialogs().show_info(
      this, undo ? QStringLiteral("Cambio de ciclo deshecho") : QStringLiteral("Respaldo restaurado"), text);
  // The screens show the data that was replaced: start again from the login window.
  if (respaldo_hooks_.back_to_login) respaldo_hooks_.back_to_login();
}

// ---------------------------------------------------------------- Nuevo ciclo

void ConfigFrame::new_cycle_event() {
  // Without a successful read of the settings no new cycle is started, even if this is called
  // other than by the button.
  if (load_failed_) return;
  try {
    // The dialog reads the store while it is built, so its exceptions land in the catch at the
    // end. An earlier request, if kept, is shown in place of the proposal.
    CambioCicloDialog dialog(this, cambio_ciclo_, pending_cycle_request_ ? &*pending_cycle_request_ : nullptr);
    const bool accepted = app_.dialogs().run_dialog(dialog);
    // What was typed and ticked is shown again next time, until a new cycle starts.
    pending_cycle_request_ = dialog.solicitud();
    if (!accepted) {
      set_status(status_label_, QStringLiteral("No se inició un nuevo ciclo escolar; no cambió nada."),
                 StatusKind::Warning);
      return;
    }
    // The request and the totals are taken from the same closed dialog, so the question describes
    // exactly what is then passed to the logic.
    const SolicitudCambioCiclo solicitud = dialog.solicitud();
    // Adds up the three grades with the marks applied, as the preview's last row does: 30 promoted
    // in the first grade and 28 in the second are asked about as 58.
    const ConteoGrado t = sumar(dialog.conteo());
    const QString question =
        QStringLiteral(
            "Se iniciará el ciclo escolar %1: %2 alumnos pasan al siguiente grado, %3 egresan, %4 repiten "
            "y %5 preinscritos pasan al nuevo ciclo. Antes se guardará un respaldo de seguridad, con el que "
            "se puede deshacer el cambio desde la pestaña Respaldo. ¿Continuar?")
            .arg(to_qstring(solicitud.ciclo_nuevo))
            .arg(t.promovidos)
            .arg(t.egresados)
            .arg(t.repiten)
            .arg(t.preinscritos);
    // A "No" here keeps pending_cycle_request_, so the next attempt opens with the same cycle,
    // dates and marks.
    if (!app_.dialogs().ask_yes_no(this, QStringLiteral("Iniciar nuevo ciclo escolar"), question)) {
      set_status(status_label_, QStringLiteral("No se inició un nuevo ciclo escolar; no cambió nada."),
                 StatusKind::Warning);
      return;
    }
    set_status(status_label_,
               QStringLiteral("Guardando el respaldo e iniciando el ciclo %1…").arg(to_qstring(solicitud.ciclo_nuevo)),
               StatusKind::Info);
    OpcionesRespaldo options;
    ResultadoCambioCiclo result;
    // Read on the window's thread before the job starts; the worker gets only the copied id. It is
    // passed as an argument of its own, not through the options.
    const std::optional<std::int64_t> user = app_.acting_user_id();
    const auto error = run_backup_job(
        this, QStringLiteral("Guardando un respaldo antes del cambio de ciclo…"), options,
        [&](const OpcionesRespaldo& o) { result = cambio_ciclo_.generar_cambio_ciclo(solicitud, user, o); });
    // Failures come in two ways: an exception from the job ends here, while a refusal comes back
    // as a result with exito false and is handled below.
    if (error) {
      set_status(
          status_label_,
          QStringLiteral("Error al iniciar el ciclo escolar: %1. No se modificó ningún dato.").arg(message_of(error)),
          StatusKind::Error);
      return;
    }
    // Must come before the message is set, because load_config() can write to or clear the same
    // status line. It also selects the settings tab, where that line is.
    load_config();
    refresh_backup_tab();
    const QString message = to_qstring(result.mensaje);
    // A refusal is shown in the status line and in a box, and the request is kept for another try.
    if (!result.exito) {
      set_status(status_label_, message, status_kind(result.tipo));
      app_.dialogs().show_error(this, QStringLiteral("Iniciar nuevo ciclo escolar"), message);
      return;
    }
    // Forgotten only after a success, so that the next change starts from a fresh proposal.
    pending_cycle_request_.reset();
    set_status(status_label_, message, StatusKind::Success);
    app_.dialogs().show_info(this, QStringLiteral("Nuevo ciclo escolar"), message);
  } catch (const std::exception& e) {
    // Catches what is thrown on the window's thread, such as a failed read while the dialog opens;
    // the job's own exceptions were dealt with above.
    set_status(status_label_, QStringLiteral("Error al iniciar el ciclo escolar: %1").arg(error_text(e)),
               StatusKind::Error);
  }
}

}  // namespace tivoran
