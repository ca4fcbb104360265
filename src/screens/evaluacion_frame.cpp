#include "screens/evaluacion_frame.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "screens/labels.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tivoran {
namespace {

constexpr int kFixedColumns = 2;  // "#" and "Estudiante"

}  // namespace

QString format_subject_name(const QString& name) {
  if (name.contains(QLatin1Char(' '))) {
    const QStringList pieces = name.split(QLatin1Char(' '));
    if (pieces.size() == 2) return pieces[0] + QLatin1Char('\n') + pieces[1];
    return pieces[0] + QLatin1Char('\n') + pieces.mid(1).join(QLatin1Char(' '));
  }
  QString header = name;
  return header.replace(QStringLiteral("CIENTÍFICO"), QStringLiteral("CIENT."));
}

// ---------------------------------------------------------------------------

void GradeGridModel::reset(QStringList subject_headers, std::vector<Row> rows) {
  beginResetModel();
  headers_ = QStringList{QStringLiteral("#"), QStringLiteral("Estudiante")} + subject_headers;
  rows_ = std::move(rows);
  endResetModel();
}

void GradeGridModel::refresh_backgrounds() {
  if (rows_.empty()) return;
  emit dataChanged(index(0, kFixedColumns), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

int GradeGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int GradeGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant GradeGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = rows_.at(static_cast<std::size_t>(index.row()));
  const int column = index.column();
  if (column < kFixedColumns) {
    if (role == Qt::DisplayRole) return column == 0 ? QVariant(index.row() + 1) : QVariant(row.nombre);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }
  const Cell& cell = row.cells.at(static_cast<std::size_t>(column - kFixedColumns));
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell.text;
    case Qt::TextAlignmentRole:
      return Qt::AlignCenter;
    case Qt::BackgroundRole:
      return cell.error ? QColor(Qt::red) : theme::pick({theme::x11_gray(90), theme::x11_gray(15)});
    case Qt::ForegroundRole:
      return cell.error ? QColor(Qt::white) : theme::pick(theme::text_color());
    default:
      return {};
  }
}

bool GradeGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.column() < kFixedColumns) return false;
  Cell& cell = rows_.at(static_cast<std::size_t>(index.row())).cells.at(static_cast<std::size_t>(index.column() - kFixedColumns));
  cell.text = value.toString();
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

Qt::ItemFlags GradeGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.column() < kFixedColumns) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant GradeGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section >= headers_.size()) return {};
  if (role == Qt::DisplayRole) return headers_.at(section);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(section == 1 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
  }
  return {};
}

// ---------------------------------------------------------------------------

EvaluacionFrame::EvaluacionFrame(QWidget* parent, ShellServices& app, Evaluacion& evaluacion_logic,
                                 ControlEscolar& control_logic)
    : Frame(parent), app_(app), evaluacion_(evaluacion_logic), control_(control_logic) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 10);
  layout->addWidget(heading(QStringLiteral("MÓDULO DE EVALUACIÓN: CARGA DE CALIFICACIONES"), 20, this));
  layout->addSpacing(10);

  auto* filters = new QGridLayout;
  QStringList grades;
  for (const auto& name : control_.obtener_grados_disponibles()) grades << to_qstring(name);
  QStringList letters;
  for (char letter = 'A'; letter <= 'K'; ++letter) letters << QString(QChar(letter));
  // Fixed lists: a typed grade, group or period could never match the store.
  const auto selector = [this](const QStringList& items, const char* name) {
    auto* combo = new QComboBox(this);
    combo->setObjectName(QLatin1String(name));
    combo->addItems(items);
    connect(combo, &QComboBox::activated, this, [this] { load_evaluation_grid(); });
    return combo;
  };
  grade_selector_ = selector(grades, "grade_selector");
  group_selector_ = selector(letters, "group_selector");
  QStringList shifts;
  for (const auto& turno : kTurnos) shifts << to_qstring(turno);
  shift_selector_ = selector(shifts, "shift_selector");
  period_selector_ = selector({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}, "period_selector");
  const QList<QPair<QString, QComboBox*>> columns = {{QStringLiteral("Grado:"), grade_selector_},
                                                     {QStringLiteral("Grupo:"), group_selector_},
                                                     {QStringLiteral("Turno:"), shift_selector_},
                                                     {QStringLiteral("Período:"), period_selector_}};
  for (int i = 0; i < columns.size(); ++i) {
    filters->addWidget(new QLabel(columns[i].first, this), 0, i);
    filters->addWidget(columns[i].second, 1, i);
    filters->setColumnStretch(i, 1);
  }
  auto* save_button = new QPushButton(QStringLiteral("Guardar Calificaciones"), this);
  save_button->setObjectName(QStringLiteral("save_grades_button"));
  filters->addWidget(save_button, 1, 4);
  filters->setColumnStretch(4, 1);
  layout->addLayout(filters);
  connect(save_button, &QPushButton::clicked, this, &EvaluacionFrame::save_grades_event);

  layout->addSpacing(10);
  layout->addWidget(heading(QStringLiteral("Tabla de Calificaciones"), 14, this));
  table_area_ = new QStackedWidget(this);
  model_ = new GradeGridModel(this);
  grid_ = new QTableView(table_area_);
  grid_->setObjectName(QStringLiteral("grade_grid"));
  grid_->setModel(model_);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(26);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Spreadsheet habits: typing replaces, Tab and the arrows move between cells.
  grid_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                         QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  grid_->setTabKeyNavigation(true);
  QHeaderView* header = grid_->horizontalHeader();
  header->setMinimumSectionSize(30);
  header->setDefaultSectionSize(50);
  header->setHighlightSections(false);
  const QColor header_bg = theme::pick({theme::x11_gray(70), theme::x11_gray(30)});
  header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: %2; font-weight: bold;"
                                       " font-size: 11px; border: none; border-radius: 5px; margin: 1px; padding: 2px; }")
                            .arg(theme::css(header_bg), theme::css(theme::pick(theme::text_color()))));
  empty_label_ = new QLabel(table_area_);
  empty_label_->setObjectName(QStringLiteral("empty_grid_label"));
  empty_label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  empty_label_->setMargin(10);
  grid_->viewport()->installEventFilter(this);
  table_area_->addWidget(grid_);
  table_area_->addWidget(empty_label_);
  layout->addWidget(table_area_, 1);

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("grades_status"));
  status_label_->setWordWrap(true);
  set_status(status_label_, QString(), StatusKind::Error);
  layout->addWidget(status_label_);
}

void EvaluacionFrame::load_evaluation_grid() {
  const QString grade = grade_selector_->currentText();
  const QString group = (grade.isEmpty() ? QString() : grade.left(1)) + group_selector_->currentText();
  const int period = period_selector_->currentText().toInt();
  try {
    const auto subjects = evaluacion_.obtener_asignaturas_por_grado(to_utf8(grade));
    const auto roster = control_.obtener_estudiantes_por_grupo(to_utf8(group));
    if (roster.empty() || subjects.empty()) {
      model_->reset({}, {});
      set_status(empty_label_,
                 QStringLiteral("No hay estudiantes inscritos en %1 o no hay asignaturas definidas.").arg(group),
                 StatusKind::Warning);
      table_area_->setCurrentWidget(empty_label_);
      clear_status(status_label_);
      return;
    }
    QStringList headers;
    for (const auto& subject : subjects) headers << format_subject_name(to_qstring(subject.asignatura));
    const std::string ciclo = control_.obtener_ciclo_escolar_actual().value_or("");
    std::vector<GradeGridModel::Row> rows;
    rows.reserve(roster.size());
    for (const Estudiante& student : roster) {
      const auto existing = evaluacion_.obtener_calificaciones_existentes(student.id_estudiante, ciclo);
      GradeGridModel::Row row{student.id_estudiante, to_qstring(student.nombre_completo), {}};
      row.cells.reserve(subjects.size());
      for (const auto& subject : subjects) {
        GradeGridModel::Cell cell;
        cell.id_asignatura = subject.id_asignatura;
        if (const auto s = existing.find(subject.id_asignatura); s != existing.end()) {
          if (const auto p = s->second.find(period); p != s->second.end() && p->second) {
            cell.stored = *p->second;
            cell.prefill = cell.text = to_qstring(texto_fijo(*p->second, 1));
          }
        }
        row.cells.push_back(std::move(cell));
      }
      rows.push_back(std::move(row));
    }
    model_->reset(headers, std::move(rows));
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->setColumnWidth(0, 30);
    // 50 px, or wider when a header line needs it: a clipped subject name helps no one.
    QFont header_font = grid_->horizontalHeader()->font();
    header_font.setPixelSize(11);
    header_font.setBold(true);
    const QFontMetrics metrics(header_font);
    for (int c = kFixedColumns; c < model_->columnCount(); ++c) {
      int width = 50;
      for (const QString& line : headers.at(c - kFixedColumns).split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(line) + 10);
      }
      grid_->setColumnWidth(c, width);
    }
    fit_name_column();
    table_area_->setCurrentWidget(grid_);
    set_status(status_label_,
               QStringLiteral("Cargados %1 estudiantes. Calificaciones de 5.0 a 10.0.").arg(roster.size()),
               StatusKind::Info);
  } catch (const std::exception& e) {
    model_->reset({}, {});
    set_status(status_label_, QStringLiteral("Error al cargar la tabla: %1").arg(QString::fromStdString(texto_error(e))),
               StatusKind::Error);
  }
}

void EvaluacionFrame::fit_name_column() {
  // The name column takes the spare width, but never less than 250 px.
  if (model_->columnCount() <= 1) return;
  int others = 0;
  for (int c = 0; c < model_->columnCount(); ++c) {
    if (c != 1) others += grid_->columnWidth(c);
  }
  grid_->setColumnWidth(1, std::max(250, grid_->viewport()->width() - others));
}

bool EvaluacionFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) fit_name_column();
  return Frame::eventFilter(watched, event);
}

void EvaluacionFrame::save_grades_event() {
  // Moving off the current cell commits a cell still being typed in.
  const QModelIndex current = grid_->currentIndex();
  grid_->setCurrentIndex(QModelIndex());
  grid_->setCurrentIndex(current);
  bool period_ok = false;
  const int period = period_selector_->currentText().toInt(&period_ok);
  if (!period_ok || period < 1 || period > 3) {
    set_status(status_label_, QStringLiteral("Error: Período no válido."), StatusKind::Error);
    return;
  }
  std::vector<CalificacionEntrada> to_send;
  int saved = 0;
  int errors = 0;
  for (auto& row : model_->rows()) {
    for (auto& cell : row.cells) {
      const QString text = cell.text.trimmed();
      cell.error = false;
      if (text.isEmpty()) continue;
      auto value = leer_decimal(to_utf8(text));
      if (!value || *value < kCalificacionMinima || *value > kCalificacionMaxima) {
        cell.error = true;
        ++errors;
        continue;
      }
      // An untouched cell sends the stored value, not its one-decimal display,
      // so saving never alters a grade nobody edited.
      if (cell.stored && cell.text == cell.prefill) value = cell.stored;
      to_send.push_back({row.id_estudiante, cell.id_asignatura, period, value});
      ++saved;
    }
  }
  model_->refresh_backgrounds();
  if (to_send.empty()) {
    set_status(status_label_, QStringLiteral("Advertencia: No se encontraron calificaciones válidas para guardar."),
               StatusKind::Warning);
    return;
  }
  std::string answer;
  try {
    answer = evaluacion_.cargar_calificaciones(to_send, app_.acting_user_id());
  } catch (const std::exception& e) {
    // Whatever went wrong, the typed grid stays as it is, to be saved again.
    answer = "Error SQL al cargar calificaciones: " + texto_error(e);
  }
  if (answer.find("Error") != std::string::npos) {
    set_status(status_label_,
               QStringLiteral("Error DB: %1 | Errores de formato/rango: %2").arg(to_qstring(answer)).arg(errors),
               StatusKind::Error);
    return;
  }
  load_evaluation_grid();
  set_status(status_label_,
             QStringLiteral("Guardado exitoso: %1 calificaciones. (%2 errores de formato/rango).").arg(saved).arg(errors),
             StatusKind::Success);
}

}  // namespace tivoran
