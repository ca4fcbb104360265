/*
 * Builds the form for a new school cycle and keeps its preview in step with the students marked as
 * repeating. The constructor reads the preview once from the logic, fills the widgets from a
 * proposal or an earlier request, and only then restores the marks. Ticking a student updates the
 * set of repeaters, recomputes the counts from the untouched preview and redraws the table.
 * Confirming turns the form into a request and has the logic check it; the dialog closes as
 * accepted only when no problem comes back.
 */
#include "screens/cambio_ciclo_dialog.h"

#include "core/errors.h"
#include "core/text.h"
#include "modules/configuracion.h"
#include "screens/labels.h"
#include "screens/status_line.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tivoran {

namespace {

// Upper limit of students named in the warning about unknown groups, so a long list does not swamp
// the dialog.
constexpr int kSinGrupoMostrados = 15;

}  // namespace

// The initializers depend on the member order in the class: conteo_ starts as a copy of
// vista_.por_grado, so vista_ has to be declared, and thus read, before it. An exception from
// either read leaves no dialog behind.
CambioCicloDialog::CambioCicloDialog(QWidget* parent, const CambioCiclo& cambio, const SolicitudCambioCiclo* anterior)
    : QDialog(parent), cambio_(cambio), vista_(cambio.obtener_vista_previa()), conteo_(vista_.por_grado) {
  setObjectName(QStringLiteral("new_cycle_dialog"));
  setWindowTitle(QStringLiteral("Iniciar nuevo ciclo escolar"));
  const SolicitudCambioCiclo propuesta = anterior ? *anterior : cambio.proponer();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading(QStringLiteral("Iniciar nuevo ciclo escolar"), 16, this));
  const QString actual = vista_.ciclo_actual ? to_qstring(*vista_.ciclo_actual) : QStringLiteral("(sin ciclo)");
  auto* intro = new QLabel(
      QStringLiteral(
          "Ciclo escolar actual: %1. Al confirmar se guarda primero un respaldo de seguridad y después, en un "
          "solo paso, los alumnos «Inscrito» de 1° y 2° pasan al siguiente grado con la misma letra de "
          "grupo y turno, los de 3° quedan como «Egresado», los «Preinscrito» pasan al nuevo ciclo en su "
          "grado, y las bajas y los egresados se quedan en el ciclo %1.")
          .arg(actual),
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  // How far the cycle has gone: promoting right after a promotion, or from
  // a cycle without grades, moves everyone a second time.
  auto* history = new QLabel(this);
  history->setObjectName(QStringLiteral("cycle_history"));
  history->setWordWrap(true);
  const QString grades = QStringLiteral("%1 calificaciones capturadas").arg(vista_.calificaciones);
  // The start date is optional; without it the sentence speaks only of the grades.
  history->setText(vista_.inicio_ciclo ? QStringLiteral("El ciclo %1 comenzó el %2 y tiene %3.")
                                             .arg(actual, to_qstring(*vista_.inicio_ciclo), grades)
                                       : QStringLiteral("El ciclo %1 tiene %2.").arg(actual, grades));
  layout->addWidget(history);

  auto* form = new QGridLayout;
  form->setColumnStretch(2, 1);
  form->setVerticalSpacing(4);
  cycle_ = new QLineEdit(to_qstring(propuesta.ciclo_nuevo), this);
  cycle_->setObjectName(QStringLiteral("new_cycle"));
  cycle_->setPlaceholderText(QStringLiteral("AAAA-AAAA"));
  cycle_->setMinimumWidth(240);
  auto* cycle_label = new QLabel(QStringLiteral("&Nuevo ciclo escolar:"), this);
  cycle_label->setBuddy(cycle_);
  cycle_->setAccessibleName(QStringLiteral("Nuevo ciclo escolar"));
  form->addWidget(cycle_label, 0, 0);
  form->addWidget(cycle_, 0, 1);
  const ParametrosOrdenados fechas = propuesta.fechas.como_parametros();
  // k counts the date fields alone, while the loop walks the whole settings table. It indexes
  // fechas and dates_ alike, so the date fields must come in the same order in
  // kCamposConfiguracion, como_parametros() and solicitud(), and there may be no more than four of
  // them. They take grid rows 1 to 4, which is why the typed confirmation below starts at row 5.
  int k = 0;
  for (const auto& campo : kCamposConfiguracion) {
    if (!campo.es_fecha) continue;
    auto* entry = new QLineEdit(to_qstring(fechas[static_cast<std::size_t>(k)].second), this);
    entry->setObjectName(QStringLiteral("new_") + QLatin1String(campo.clave));
    entry->setPlaceholderText(QStringLiteral("AAAA-MM-DD (vacío: sin fecha)"));
    entry->setMinimumWidth(240);
    auto* label = new QLabel(QString::fromUtf8(campo.etiqueta), this);
    label->setBuddy(entry);
    // The accessible name is the label without its last character.
    entry->setAccessibleName(label->text().chopped(1));
    form->addWidget(label, 1 + k, 0, Qt::AlignLeft);
    form->addWidget(entry, 1 + k, 1);
    dates_[static_cast<std::size_t>(k++)] = entry;
  }
  if (vista_.pide_confirmacion_escrita) {
    // A cycle without grades is the reason given first, even when the cycle is also recent; the
    // day limit is named only when there are grades.
    const QString why = vista_.calificaciones == 0
                            ? QStringLiteral("Este ciclo no tiene calificaciones capturadas")
                            : QStringLiteral("Este ciclo comenzó hace menos de %1 días").arg(kDiasCicloReciente);
    auto* warning =
        new QLabel(why + QStringLiteral(": ¿de verdad terminó? Para confirmar, escriba el nuevo ciclo escolar:"), this);
    warning->setObjectName(QStringLiteral("typed_confirmation_hint"));
    warning->setWordWrap(true);
    set_status(warning, warning->text(), StatusKind::Warning);
    // Exists only in this branch. Elsewhere typed_ stays null, and the code that uses it must test
    // for that.
    typed_ = new QLineEdit(this);
    typed_->setObjectName(QStringLiteral("typed_confirmation"));
    typed_->setAccessibleName(QStringLiteral("Escriba el nuevo ciclo escolar para confirmar"));
    typed_->setPlaceholderText(QStringLiteral("AAAA-AAAA"));
    form->addWidget(warning, 5, 0, 1, 3);
    form->addWidget(typed_, 6, 1);
  }
  layout->addLayout(form);

  layout->addWidget(heading(QStringLiteral("Vista previa"), 13, this));
  preview_ = new QTableWidget(4, 5, this);
  preview_->setObjectName(QStringLiteral("new_cycle_preview"));
  preview_->setHorizontalHeaderLabels({QStringLiteral("Promovidos"), QStringLiteral("Egresan"),
                                       QStringLiteral("Repiten"), QStringLiteral("Preinscritos"),
                                       QStringLiteral("Se quedan\n(Baja/Egresado)")});
  preview_->setVerticalHeaderLabels(
      {QStringLiteral("1er Grado"), QStringLiteral("2do Grado"), QStringLiteral("3er Grado"), QStringLiteral("Total")});
  preview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  preview_->setSelectionMode(QAbstractItemView::NoSelection);
  preview_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  preview_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The same 24 pixels enter the fixed height computed below; change both together or the last row
  // is cut off or leaves a gap.
  preview_->verticalHeader()->setDefaultSectionSize(24);
  preview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  preview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Exactly the four rows: the table never scrolls.
  preview_->setFixedHeight(preview_->horizontalHeader()->sizeHint().height() + 4 * 24 + 2 * preview_->frameWidth());
  layout->addWidget(preview_);

  auto* unknown = new QLabel(this);
  unknown->setObjectName(QStringLiteral("unknown_groups"));
  unknown->setWordWrap(true);
  unknown->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A single student in this list keeps the confirm button off for the life of the dialog, because
  // vista_ is not read again. That is why the text tells the office to reopen the window.
  if (!vista_.sin_grupo_reconocido.empty()) {
    QString text = QStringLiteral(
                       "No se puede confirmar todavía: %1 alumno(s) activos tienen un grupo que no es un "
                       "código reconocido (1A a 3K) o un turno que no es Matutino ni Vespertino, y no se "
                       "moverían. Corrija su grupo o turno en Control Escolar (o déles de baja) y vuelva a "
                       "abrir esta ventana:")
                       .arg(vista_.sin_grupo_reconocido.size());
    int shown = 0;
    for (const Estudiante& e : vista_.sin_grupo_reconocido) {
      // With 20 students, 15 are listed and the sixteenth pass writes "y 5 más" and stops. With
      // exactly 15 the loop ends by itself and no such line appears.
      if (shown++ == kSinGrupoMostrados) {
        text += QStringLiteral("\n… y %1 más.").arg(vista_.sin_grupo_reconocido.size() - kSinGrupoMostrados);
        break;
      }
      text += QStringLiteral("\nID %1 · %2 · grupo «%3» · turno «%4»")
                  .arg(e.id_estudiante)
                  .arg(to_qstring(e.nombre_completo), to_qstring(e.grupo), to_qstring(e.turno));
    }
    set_status(unknown, text, StatusKind::Warning);
  } else {
    unknown->hide();
  }
  layout->addWidget(unknown);

  layout->addWidget(heading(QStringLiteral("Alumnos que repiten el año"), 13, this));
  auto* hint = new QLabel(
      QStringLiteral("Marque a los alumnos que repiten: pasan al nuevo ciclo en el mismo grado y grupo."), this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* search = new QLineEdit(this);
  search->setObjectName(QStringLiteral("repeaters_search"));
  search->setPlaceholderText(QStringLiteral("Buscar por nombre, CURP o grupo"));
  search->setAccessibleName(QStringLiteral("Buscar alumno que repite"));
  search->setClearButtonEnabled(true);
  layout->addWidget(search);
  repeaters_ = new QListWidget(this);
  repeaters_->setObjectName(QStringLiteral("repeaters_list"));
  repeaters_->setAccessibleName(QStringLiteral("Alumnos que repiten el año"));
  repeaters_->setMinimumHeight(90);
  repeaters_->setUniformItemSizes(true);
  for (const Estudiante& e : vista_.inscritos) {
    auto* item = new QListWidgetItem(
        QStringLiteral("%1 · %2 · %3 (%4)")
            .arg(to_qstring(e.grupo), to_qstring(e.turno), to_qstring(e.nombre_completo), to_qstring(e.curp)),
        repeaters_);
    // Items can be ticked but not selected, so the check mark is the sole state a row shows.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // The id travels with the row; repeater_toggled and the restoring loop below identify the
    // student by it and not by the text, which may repeat.
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(e.id_estudiante));
  }
  layout->addWidget(repeaters_, 1);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("new_cycle_status"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* buttons = new QHBoxLayout;
  confirm_ = new QPushButton(QStringLiteral("Confirmar cambio de ciclo"), this);
  confirm_->setObjectName(QStringLiteral("confirm_new_cycle"));

  auto* cancel = new QPushButton(QStringLiteral("Cancelar"), this);
  cancel->setObjectName(QStringLiteral("cancel_new_cycle"));
  buttons->addStretch(1);
  buttons->addWidget(confirm_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  connect(confirm_, &QPushButton::clicked, this, &CambioCicloDialog::confirm_event);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the list is filled, since setting flags, check states and data would otherwise
  // call repeater_toggled for rows still being built.
  connect(repeaters_, &QListWidget::itemChanged, this, &CambioCicloDialog::repeater_toggled);
  connect(search, &QLineEdit::textChanged, this, &CambioCicloDialog::filter_repeaters);
  connect(cycle_, &QLineEdit::textChanged, this, &CambioCicloDialog::update_confirm);
  if (typed_) connect(typed_, &QLineEdit::textChanged, this, &CambioCicloDialog::update_confirm);
  update_confirm();
  // Marks made before are kept (through repeater_toggled, so the counts follow).
  for (int i = 0; i < repeaters_->count(); ++i) {
    QListWidgetItem* item = repeaters_->item(i);
    // Walks the rows instead of copying the earlier set, so a student who is no longer in the list
    // of enrolled ones drops out of the request.
    if (propuesta.repiten.count(item->data(Qt::UserRole).toLongLong())) item->setCheckState(Qt::Checked);
  }
  // Without marks to restore, repeater_toggled has not run and the table would still be empty.
  show_counts();
  resize(780, 640);
}

// Reads the widgets afresh at each call and checks nothing; it also works after the dialog was
// rejected, which lets the caller keep what was typed. The indexes follow the order in which the
// constructor filled dates_.
SolicitudCambioCiclo CambioCicloDialog::solicitud() const {
  SolicitudCambioCiclo s;
  s.ciclo_nuevo = to_utf8(cycle_->text().trimmed());
  s.fechas.inicio_preinscripcion = to_utf8(dates_[0]->text().trimmed());
  s.fechas.fin_preinscripcion = to_utf8(dates_[1]->text().trimmed());
  s.fechas.inicio_inscripcion = to_utf8(dates_[2]->text().trimmed());
  s.fechas.cierre_movimientos = to_utf8(dates_[3]->text().trimmed());
  s.repiten = repiten_;
  return s;
}

void CambioCicloDialog::repeater_toggled(QListWidgetItem* item) {
  const std::int64_t id = item->data(Qt::UserRole).toLongLong();
  const bool repite = item->checkState() == Qt::Checked;
  // itemChanged also fires for changes other than the check mark. Comparing with the set skips
  // those and avoids a needless recount.
  if (repite == (repiten_.count(id) > 0)) return;
  if (repite) {
    repiten_.insert(id);
  } else {
    repiten_.erase(id);
  }
  // Recomputed from the preview with the complete set of marks, not adjusted from the last counts,
  // so ticking and unticking a student cannot make the figures drift.
  conteo_ = vista_.con_repetidores(repiten_);
  show_counts();
}

void CambioCicloDialog::filter_repeaters(const QString& text) {
  // Trims the search text and reduces inner runs of spaces to one. The match is made against the
  // whole row text, so the shift is found too.
  const QString wanted = text.simplified();
  for (int i = 0; i < repeaters_->count(); ++i) {
    QListWidgetItem* item = repeaters_->item(i);
    // Hiding a row leaves its mark alone: students ticked before a search stay in repiten_ and in
    // the counts. An empty search shows the full list again.
    item->setHidden(!wanted.isEmpty() && !item->text().contains(wanted, Qt::CaseInsensitive));
  }
}

void CambioCicloDialog::show_counts() {
  const ConteoGrado total = sumar(conteo_);
  for (std::size_t g = 0; g <= 3; ++g) {
    // Rows 0 to 2 are the grades; row 3 is the total, which must not be looked up in the
    // three-element array.
    const ConteoGrado& c = g < 3 ? conteo_[g] : total;
    // The order must match the column headings set in the constructor.
    const std::int64_t values[] = {c.promovidos, c.egresados, c.repiten, c.preinscritos, c.se_quedan};
    for (int col = 0; col < 5; ++col) {
      auto* cell = new QTableWidgetItem(QString::number(values[col]));
      cell->setTextAlignment(Qt::AlignCenter);
      // The table owns the cell and deletes the one it replaces, so redrawing does not pile up
      // items.
      preview_->setItem(static_cast<int>(g), col, cell);
    }
  }
}

void CambioCicloDialog::update_confirm() {
  // Compares the two fields with each other only; whether the cycle itself is acceptable is
  // decided by revisar() in confirm_event. Editing either field runs this again, so changing the
  // cycle after typing the confirmation turns the button off.
  const bool typed = !typed_ || typed_->text().trimmed() == cycle_->text().trimmed();
  confirm_->setEnabled(vista_.sin_grupo_reconocido.empty() && typed);
}

void CambioCicloDialog::confirm_event() {
  // This method is public and can be called without a click, so the conditions behind the button
  // are evaluated again here.
  update_confirm();
  if (!confirm_->isEnabled()) return;
  try {
    const SolicitudCambioCiclo s = solicitud();
    // A returned problem is shown with its own severity and the dialog stays open, with the form
    // intact for correcting.
    if (const auto problema = cambio_.revisar(s)) {
      set_status(status_, to_qstring(problema->texto), status_kind(problema->tipo));
      return;
    }
    accept();
  } catch (const std::exception& e) {
    // revisar() may throw, and an exception must not leave a slot into Qt's event loop.
    set_status(status_, QStringLiteral("Error al revisar el nuevo ciclo: %1").arg(to_qstring(texto_error(e))),
               StatusKind::Error);
  }
}

}  // namespace tivoran
