/*
 * Loads one group's grades for one period into an editable grid, takes typed changes and saves
 * them. load_evaluation_grid turns subjects, roster and stored grades into the rows of
 * GradeGridModel; GradeGridView shows them, with a second view over its left edge for the number
 * and name. Typed text reaches the model through setData without being judged; save_grades_event
 * hands the cells to Evaluacion, marks what was refused and reloads. A cell's prefill is the text
 * it was loaded with, and comparing against it tells what is unsaved. An open editor has to be
 * committed before the cells are read.
 */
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
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tivoran {
namespace {

// The offset between a grid column and an index into Row::cells: subject k stands at column k +
// kFixedColumns.
constexpr int kFixedColumns = GradeGridModel::kFixedColumns;

const theme::ColorPair kCellBackground{theme::x11_gray(90), theme::x11_gray(15)};

// Enter ends the cell at once (not after the editor had its turn), so the
// grid can move down before the next key arrives.
class GradeCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Cells that are not refused take the stock painting. So do the fixed columns, for which the
  // model has no kRefusedRole value and toBool() gives false.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(GradeGridModel::kRefusedRole).toBool()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // A refused grade keeps its red when it is the current cell: the
    // selection's colour would hide the very mark the user came to mend. A
    // frame in the selection's colour says which cell is current.
    QStyleOptionViewItem plain(option);
    // Only the copy loses the flag; the test below still reads option to learn whether the cell is
    // selected.
    plain.state &= ~QStyle::State_Selected;
    QStyledItemDelegate::paint(painter, plain, index);
    if (option.state & QStyle::State_Selected) {
      painter->save();
      QPen pen(option.palette.color(QPalette::Active, QPalette::Highlight), 3);
      pen.setJoinStyle(Qt::MiterJoin);
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      // The pen is 3 px wide and centred on its path, so insetting the rectangle by half of that,
      // 1.5, keeps the whole frame inside the cell and off its neighbours.
      painter->drawRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5));
      painter->restore();
    }
  }

 protected:
  // Watches the open editor, which arrives as object. Keys other than Enter go to the base class,
  // whose handling of Tab and Escape ends up in GradeGridView::closeEditor with other hints.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        auto* editor = qobject_cast<QWidget*>(object);
        // The commit must come before the close: it writes the text to the model while the editor
        // still exists. SubmitModelCache serves as the signal by which GradeGridView::closeEditor
        // recognises Enter.
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }
};

// The names laid over the grid's left edge: no typed letter goes looking
// for a student there either, since the two views share the current cell.
class FrozenNamesView : public QTableView {
 public:
  using QTableView::QTableView;
  void keyboardSearch(const QString&) override {}
};

// The colours are picked when the string is built, so the sheet has to be built and set again
// after a change of appearance, as GradeGridView::apply_theme does. The checked rule applies to
// the highlighted header of the current cell's column.
QString header_style() {
  return QStringLiteral(
             "QHeaderView::section { background-color: %1; color: %2; font-weight: bold;"
             " font-size: 11px; border: none; border-radius: 5px; margin: 1px; padding: 2px; }"
             "QHeaderView::section:checked { background-color: %3; color: #FFFFFF; }")
      .arg(theme::css(theme::pick({theme::x11_gray(70), theme::x11_gray(30)})),
           theme::css(theme::pick(theme::text_color())), theme::css(theme::kNavActive));
}

}  // namespace

// Breaks a name at its first space, so "UNO DOS TRES" becomes "UNO" above "DOS TRES". A name
// without a space stays on one line, and there CIENTÍFICO is shortened. conflict_lines turns the
// line break back into a space.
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
  // The two fixed headers are put in front here, so their number must agree with kFixedColumns,
  // and each row needs one cell per subject header. Empty arguments leave the two fixed columns
  // and no rows. The mark is dropped because its row number belonged to the old rows.
  beginResetModel();
  headers_ = QStringList{QStringLiteral("#"), QStringLiteral("Estudiante")} + subject_headers;
  rows_ = std::move(rows);
  marked_row_ = -1;
  endResetModel();
}

// Makes the views ask for the colours again without touching the texts. Needed after a theme
// change, and after a save has set error flags directly in the rows, which sends no signal.
// Without rows there is no valid index range to report.
void GradeGridModel::refresh_backgrounds() {
  if (rows_.empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole, Qt::ForegroundRole});
}

// With prefill "8.5", typing "9" counts as unsaved and typing "8.5" again does not. A refused cell
// counts until it is edited or reverted, whatever its text.
bool GradeGridModel::has_unsaved_changes() const {
  for (const Row& row : rows_) {
    for (const Cell& cell : row.cells) {
      if (cell.error || cell.text != cell.prefill) return true;
    }
  }
  return false;
}

// Goes back to the texts of the last load, not to an empty grid, and clears the refusal marks so
// that has_unsaved_changes is false afterwards.
void GradeGridModel::revert_typed() {
  for (Row& row : rows_) {
    for (Cell& cell : row.cells) {
      cell.text = cell.prefill;
      cell.error = false;
    }
  }
  if (!rows_.empty()) emit dataChanged(index(0, kFixedColumns), index(rowCount() - 1, columnCount() - 1));
}

// Puts a refused text back after a reload, finding its cell by the two ids because the rows have
// been rebuilt. prefill keeps the freshly loaded text, so the cell still counts as unsaved. Ids
// that are not in the grid change nothing.
void GradeGridModel::restore_rejected(std::int64_t id_estudiante, std::int64_t id_asignatura, const QString& text) {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].id_estudiante != id_estudiante) continue;
    for (std::size_t c = 0; c < rows_[r].cells.size(); ++c) {
      Cell& cell = rows_[r].cells[c];
      if (cell.id_asignatura != id_asignatura) continue;
      cell.text = text;
      cell.error = true;
      const QModelIndex at = index(static_cast<int>(r), static_cast<int>(c) + kFixedColumns);
      emit dataChanged(at, at);
    }
  }
}

// Marks the number and name of the current student; -1 stands for no row. Going from row 3 to row
// 7 repaints the fixed columns of those two rows, and the range test skips -1.
void GradeGridModel::set_marked_row(int row) {
  if (row == marked_row_) return;
  const int previous = marked_row_;
  marked_row_ = row;
  for (int r : {previous, row}) {
    if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, kFixedColumns - 1));
  }
}

// A valid parent would ask for children of a cell, and a table has none.
int GradeGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Counted from the headers and not from the rows, so a model without rows still has its fixed
// columns.
int GradeGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

// The at() calls throw on an index beyond the rows or cells, so the headers and the cells of each
// row must stay in step. Colours are worked out at each request, so a repaint is enough to show a
// new theme.
QVariant GradeGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = rows_.at(static_cast<std::size_t>(index.row()));
  const int column = index.column();
  if (column < kFixedColumns) {
    const bool marked = index.row() == marked_row_;
    switch (role) {
      case Qt::DisplayRole: return column == 0 ? QVariant(index.row() + 1) : QVariant(row.nombre);
      case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
      case Qt::BackgroundRole:
        if (marked) return theme::kNavActive;
        return {};
      case Qt::ForegroundRole:
        if (marked) return QColor(Qt::white);
        return {};
      default: return {};
    }
  }
  const Cell& cell = row.cells.at(static_cast<std::size_t>(column - kFixedColumns));
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return cell.text;
    case Qt::TextAlignmentRole: return Qt::AlignCenter;
    case Qt::BackgroundRole: return cell.error ? QColor(Qt::red) : theme::pick(kCellBackground);
    case Qt::ForegroundRole: return cell.error ? QColor(Qt::white) : theme::pick(theme::text_color());
    case kRefusedRole: return cell.error;
    default: return {};
  }
}

// Stores the text as typed, with no check of format or range; that happens in save_grades_event.
// stored and prefill stay untouched, since the save needs them to tell what changed.
bool GradeGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole || index.column() < kFixedColumns) return false;
  Cell& cell = rows_.at(static_cast<std::size_t>(index.row()))
                   .cells.at(static_cast<std::size_t>(index.column() - kFixedColumns));
  const QString text = value.toString();
  // Committing an unchanged text leaves a refusal mark in place: opening a red cell and closing it
  // again does not clear it.
  if (text == cell.text) return true;
  cell.text = text;
  cell.error = false;  // edited since it was refused: judged again at the next save
  emit dataChanged(index, index);
  return true;
}

// The fixed columns are enabled but cannot be selected or edited. A click can still make one of
// them current, which GradeGridView::currentChanged then passes on to the first grade of the row.
Qt::ItemFlags GradeGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.column() < kFixedColumns) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// Section 1, the student's name, is aligned left like the names below it; the other headers are
// centred above their cells.
QVariant GradeGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section >= headers_.size()) return {};
  if (role == Qt::DisplayRole) return headers_.at(section);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(section == 1 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
  }
  return {};
}

// ---------------------------------------------------------------------------

GradeGridView::GradeGridView(QWidget* parent) : QTableView(parent), frozen_(new FrozenNamesView(this)) {
  // Supplies the handling of Enter inside an open cell and the painting of refused grades;
  // closeEditor depends on the hint this delegate sends.
  setItemDelegate(new GradeCellDelegate(this));
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(26);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // Typing replaces the cell; the arrows, Tab and Enter move between cells;
  // a double click or F2 opens the cell to mend its text. A click only makes
  // the cell current, also when it was already: opening on that click would
  // wait out the double-click time, and keys typed meanwhile would not go
  // into the cell.
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed);
  setTabKeyNavigation(true);
  // Scroll bar values are pixels in this mode, which the subtraction in scrollTo relies on.
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  QHeaderView* header = horizontalHeader();
  header->setMinimumSectionSize(30);
  header->setDefaultSectionSize(50);
  header->setHighlightSections(true);  // the current cell's subject stands out

  // The frozen columns: a second view over the same model and selection,
  // laid over the left edge, showing only "#" and "Estudiante".
  frozen_->setObjectName(QStringLiteral("grade_grid_frozen"));
  // The keyboard stays with the main view, so keys are handled by its keyPressEvent.
  frozen_->setFocusPolicy(Qt::NoFocus);
  frozen_->verticalHeader()->hide();
  // The same fixed row height as in the main view, 26 px; with a different one, names and grades
  // would drift apart further down the grid.
  frozen_->verticalHeader()->setDefaultSectionSize(26);
  frozen_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  frozen_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  frozen_->horizontalHeader()->setHighlightSections(false);
  frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frozen_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Both vertical scroll bars must count in the same unit, because their values are copied across
  // unchanged below.
  frozen_->setVerticalScrollMode(verticalScrollMode());
  frozen_->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
  // The viewport and the frozen view are siblings, so the stacking order decides which is seen at
  // the left edge.
  viewport()->stackUnder(frozen_);
  // Linked in both directions, so scrolling over either view moves the other. This does not go
  // round for ever, since setValue emits nothing when the value is unchanged.
  connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
          &QAbstractSlider::setValue);
  connect(verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(),
          &QAbstractSlider::setValue);
  // A click on a name goes on in that student's row, in this view.
  connect(frozen_, &QTableView::pressed, this, [this](const QModelIndex&) { setFocus(); });
  // Keeps the overlay as wide as the columns it covers, for example when fit_name_column widens
  // the name.
  connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (section < kFixedColumns) {
      frozen_->setColumnWidth(section, size);
      update_frozen_geometry();
    }
  });
  apply_theme();
}

// The order matters: setModel gives a view a selection model of its own, so the shared one is set
// on the frozen view afterwards. Sharing it is what makes a press on a name move the current cell
// here.
void GradeGridView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  frozen_->setModel(model);
  frozen_->setSelectionModel(selectionModel());
  // Run at once and again after each model reset, since another grade can bring another number of
  // subject columns, and the new ones would show up in the frozen view.
  const auto hide_subjects = [this] {
    for (int c = 0; c < this->model()->columnCount(); ++c) frozen_->setColumnHidden(c, c >= kFixedColumns);
    update_frozen_geometry();
  };
  connect(model, &QAbstractItemModel::modelReset, this, hide_subjects);
  hide_subjects();
}

void GradeGridView::apply_theme() {
  horizontalHeader()->setStyleSheet(header_style());
  frozen_->horizontalHeader()->setStyleSheet(header_style());
  viewport()->update();
  frozen_->viewport()->update();
}

// The total width of the fixed columns: 30 px for the number and 250 px for the name give 280. It
// is 0 without a model.
int GradeGridView::frozen_width() const {
  int width = 0;
  for (int c = 0; c < kFixedColumns && model() && c < model()->columnCount(); ++c) width += columnWidth(c);
  return width;
}

// The overlay is shown when there is at least one subject column, whatever the number of rows. Its
// header takes the height of the main one, so that the first rows start level even under two-line
// subject names.
void GradeGridView::update_frozen_geometry() {
  const bool has_rows = model() && model()->columnCount() > kFixedColumns;
  frozen_->setVisible(has_rows);
  if (!has_rows) return;
  for (int c = 0; c < kFixedColumns; ++c) frozen_->setColumnWidth(c, columnWidth(c));
  frozen_->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
  // Starts inside the view's border and covers header and viewport but not the horizontal scroll
  // bar, which stays within reach.
  frozen_->setGeometry(frameWidth(), frameWidth(), frozen_width(), viewport()->height() + horizontalHeader()->height());
}

void GradeGridView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  update_frozen_geometry();
}

// The header height can change without a resize of the view, for instance with new header texts.
// The base class goes first so that the overlay copies the new sizes.
void GradeGridView::updateGeometries() {
  QTableView::updateGeometries();
  update_frozen_geometry();
}

// The base class knows nothing of the overlay and takes a cell behind it for visible, so the
// horizontal position is corrected afterwards.
void GradeGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.column() < kFixedColumns) {
    // Only the row matters for the frozen columns.
    if (index.isValid()) QTableView::scrollTo(model()->index(index.row(), kFixedColumns), hint);
    return;
  }
  QTableView::scrollTo(index, hint);
  // A cell that ended under the frozen columns is brought out from behind them.
  const int hidden = frozen_width() - visualRect(index).left();
  if (hidden > 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - hidden);
}

// Serves Enter both in an open cell and in a closed one. In the last row of the last subject it
// returns the index it was given, so the cursor stays there.
QModelIndex GradeGridView::cell_below(const QModelIndex& index) const {
  // Down the subject; after the last student, on to the next subject's first.
  const int rows = model()->rowCount();
  const int columns = model()->columnCount();
  if (index.row() + 1 < rows) return model()->index(index.row() + 1, index.column());
  if (index.column() + 1 < columns) return model()->index(0, index.column() + 1);
  return index;
}

// Tab order runs along a student's grades and on to the next student. The other movements come
// from the base class and are then kept out of the fixed columns.
QModelIndex GradeGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  if (!model() || model()->columnCount() <= kFixedColumns) return QTableView::moveCursor(action, modifiers);
  const int rows = model()->rowCount();
  const int columns = model()->columnCount();
  if (current.isValid() && (action == MoveNext || action == MovePrevious)) {
    int row = current.row();
    // With two fixed columns and five subjects, the grades are columns 2 to 6. Next from row 0,
    // column 6 gives 7, which becomes row 1, column 2; previous from there gives 1, which becomes
    // row 0, column 6.
    int column = current.column() + (action == MoveNext ? 1 : -1);
    if (column >= columns) {
      column = kFixedColumns;
      ++row;
    } else if (column < kFixedColumns) {
      column = columns - 1;
      --row;
    }
    // At either end of the grid the cursor stays rather than leave the grid.
    if (row < 0 || row >= rows) return current;
    return model()->index(row, column);
  }
  // Left or Home may lead to the number or the name; the result is then moved to the first grade
  // of the same row.
  QModelIndex next = QTableView::moveCursor(action, modifiers);
  if (next.isValid() && next.column() < kFixedColumns) next = model()->index(next.row(), kFixedColumns);
  return next;
}

// Handles Enter and Tab while no cell is open. With an open editor, Enter is taken by the
// delegate's event filter and comes back through closeEditor.
void GradeGridView::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && state() != EditingState && currentIndex().isValid()) {
    setCurrentIndex(cell_below(currentIndex()));
    event->accept();
    return;
  }
  const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
  if (tab && currentIndex().isValid()) {
    // At either end the key is taken all the same: the focus leaving the
    // grid would send the next typed grade elsewhere.
    const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    // moveCursor returns the current index at either end of the grid, so nothing moves there, yet
    // the key is still accepted.
    const QModelIndex next = moveCursor(back ? MovePrevious : MoveNext, event->modifiers());
    if (next != currentIndex()) setCurrentIndex(next);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// Replaces the base class's follow-up for Enter and Tab by moves of its own. NoHint makes the base
// class just close the editor, and it does so before the current cell changes. Other hints, such
// as the one Escape sends, pass through unchanged.
void GradeGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (hint == QAbstractItemDelegate::SubmitModelCache) {
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    setCurrentIndex(cell_below(currentIndex()));
    return;
  }
  if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
    // As Enter does: the next cell is current, not open, so what is typed
    // next replaces it and Home/End still move between cells.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    setCurrentIndex(moveCursor(hint == QAbstractItemDelegate::EditNextItem ? MoveNext : MovePrevious, Qt::NoModifier));
    return;
  }
  QTableView::closeEditor(editor, hint);
}

// Runs for changes made in either view, as they share the selection model. The setCurrentIndex
// below calls this method a second time, now with a grade column, so the redirection ends there.
void GradeGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (auto* grades = qobject_cast<GradeGridModel*>(model()))
    grades->set_marked_row(current.isValid() ? current.row() : -1);
  // "#" and the name take no typing: the cursor goes to the row's first grade.
  if (current.isValid() && current.column() < kFixedColumns && model()->columnCount() > kFixedColumns) {
    setCurrentIndex(model()->index(current.row(), kFixedColumns));
  }
}

void GradeGridView::keyboardSearch(const QString&) {
  // A typed key is a grade for the current cell, never a search: jumping to
  // a cell of another student that begins with it would send the rest of
  // the typing there.
}

// Has to run before the cells are read or reverted, since text in an open editor has not reached
// the model yet.
void GradeGridView::commit_open_editor() {
  // Moving off the current cell and back commits a cell still being typed in.
  const QModelIndex current = currentIndex();
  if (state() != EditingState) return;
  // Giving up the current cell makes the view commit and close its editor; the index saved above
  // then brings the cursor back to the same cell.
  setCurrentIndex(QModelIndex());
  setCurrentIndex(current);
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
    // activated is emitted for a choice by the user and not for setCurrentIndex, so
    // selector_chosen can put the old selection back without being called again.
    connect(combo, &QComboBox::activated, this, &EvaluacionFrame::selector_chosen);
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
    auto* label = new QLabel(columns[i].first, this);
    label->setBuddy(columns[i].second);
    // chopped(1) drops the colon, so "Grado:" gives the accessible name "Grado".
    columns[i].second->setAccessibleName(columns[i].first.chopped(1));
    filters->addWidget(label, 0, i);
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
  grid_ = new GradeGridView(table_area_);
  grid_->setObjectName(QStringLiteral("grade_grid"));
  grid_->setAccessibleName(QStringLiteral("Tabla de Calificaciones"));
  grid_->setModel(model_);
  empty_label_ = new QLabel(table_area_);
  empty_label_->setObjectName(QStringLiteral("empty_grid_label"));
  empty_label_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  empty_label_->setMargin(10);
  // The viewport is watched rather than the frame because its width is the space the columns
  // really have.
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

// The header sheets are built anew and the cells asked for their colours again, since both depend
// on the current appearance.
void EvaluacionFrame::apply_theme() {
  grid_->apply_theme();
  model_->refresh_backgrounds();
  restyle_status(status_label_);
  restyle_status(empty_label_);
}

// Asking has a side effect: an open cell is closed and its text goes into the model, so that it is
// counted too.
bool EvaluacionFrame::holds_unsaved_work() {
  // A value still being typed counts as typed.
  grid_->commit_open_editor();
  return model_->has_unsaved_changes();
}

// The open editor is committed first even though its text is about to go; left open, it could
// still write to the cell after the revert.
void EvaluacionFrame::discard_unsaved_work() {
  grid_->commit_open_editor();
  model_->revert_typed();
}

bool EvaluacionFrame::confirm_discard() {
  if (!holds_unsaved_work()) return true;
  return app_.dialogs().ask_yes_no(this, QStringLiteral("Calificaciones sin guardar"),
                                   QStringLiteral("Hay calificaciones sin guardar. ¿Descartarlas?"));
}

// When this runs the selectors already show the new choice, so a refusal to discard has to bring
// back the texts kept in loaded_selection_.
void EvaluacionFrame::selector_chosen() {
  if (confirm_discard()) {
    load_evaluation_grid();
    return;
  }
  // Kept: the selectors show again what the grid on screen belongs to.
  for (auto& [combo, text] : loaded_selection_) combo->setCurrentIndex(combo->findText(text));
  grid_->setFocus();
}

// Replaces the whole grid without asking about unsaved cells, so callers settle that first. The
// selection is recorded before the store is read, so it matches the selectors even when the load
// fails.
void EvaluacionFrame::load_evaluation_grid() {
  loaded_selection_.clear();
  for (QComboBox* combo : {grade_selector_, group_selector_, shift_selector_, period_selector_}) {
    loaded_selection_.emplace_back(combo, combo->currentText());
  }
  const QString grade = grade_selector_->currentText();
  // The group code is the first character of the grade followed by the letter: a grade beginning
  // with 3 and the letter B give 3B.
  const QString group = (grade.isEmpty() ? QString() : grade.left(1)) + group_selector_->currentText();
  const int period = period_selector_->currentText().toInt();
  try {
    const auto subjects = evaluacion_.obtener_asignaturas_por_grado(to_utf8(grade));
    const auto roster = control_.obtener_estudiantes_por_grupo(to_utf8(group));
    if (roster.empty() || subjects.empty()) {
      // Emptying the model keeps the previous group's cells from being counted as unsaved or saved
      // under the new selection.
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
    std::vector<std::int64_t> ids;
    ids.reserve(roster.size());
    for (const Estudiante& student : roster) ids.push_back(student.id_estudiante);
    // Fetches the whole group in one call. The loop below pairs grades[k] with roster[k], so it
    // relies on one answer per id, in the order of ids.
    const std::vector<CalificacionesExistentes> grades = evaluacion_.obtener_calificaciones_de(ids, ciclo);
    for (std::size_t k = 0; k < roster.size(); ++k) {
      const Estudiante& student = roster[k];
      const CalificacionesExistentes& existing = grades[k];
      GradeGridModel::Row row{student.id_estudiante, to_qstring(student.nombre_completo), {}};
      row.cells.reserve(subjects.size());
      for (const auto& subject : subjects) {
        // Without a stored grade for this subject and period, text and prefill stay equal, so a
        // cell left alone does not count as changed.
        GradeGridModel::Cell cell;
        cell.id_asignatura = subject.id_asignatura;
        if (const auto s = existing.find(subject.id_asignatura); s != existing.end()) {
          if (const auto p = s->second.find(period); p != s->second.end() && p->second) {
            // stored keeps the value itself, while text and prefill hold its written form with one
            // decimal. The save sends all three.
            cell.stored = *p->second;
            cell.prefill = cell.text = to_qstring(texto_fijo(*p->second, 1));
          }
        }
        row.cells.push_back(std::move(cell));
      }
      rows.push_back(std::move(row));
    }
    model_->reset(headers, std::move(rows));
    // The widths are set after the reset, because the columns they belong to come into being with
    // it.
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->setColumnWidth(0, 30);
    // 50 px, or wider when a header line needs it: a clipped subject name helps no one.
    QFont header_font = grid_->horizontalHeader()->font();
    // Size and weight repeat those in header_style; if the two differ, the widths are measured for
    // the wrong font.
    header_font.setPixelSize(11);
    header_font.setBold(true);
    const QFontMetrics metrics(header_font);
    for (int c = kFixedColumns; c < model_->columnCount(); ++c) {
      int width = 50;
      // Each line of a header is measured by itself and the widest decides: 62 px of text gives a
      // column of 72, while 30 px gives 40 and the minimum of 50 holds.
      for (const QString& line : headers.at(c - kFixedColumns).split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(line) + 10);
      }
      grid_->setColumnWidth(c, width);
    }
    // Comes after the subject columns, since the name gets what they leave over.
    fit_name_column();
    table_area_->setCurrentWidget(grid_);
    grid_->horizontalScrollBar()->setValue(0);
    // Roster and subjects are known not to be empty here, so this cell exists. Making it current
    // also marks the first student through currentChanged.
    grid_->setCurrentIndex(model_->index(0, kFixedColumns));
    set_status(status_label_,
               QStringLiteral("Cargados %1 estudiantes. Calificaciones de 5.0 a 10.0.").arg(roster.size()),
               StatusKind::Info);
  } catch (const std::exception& e) {
    // A half-finished load leaves an empty grid, not the former rows under selectors that already
    // show something else.
    model_->reset({}, {});
    set_status(status_label_,
               QStringLiteral("Error al cargar la tabla: %1").arg(QString::fromStdString(texto_error(e))),
               StatusKind::Error);
  }
}

// With a viewport of 900 px, 30 for the number and five subjects of 50, the others take 280 and
// the name gets 620. In 400 px only 120 would be left, so it gets 250 and the grid scrolls
// sideways.
void EvaluacionFrame::fit_name_column() {
  // The name column takes the spare width, but never less than 250 px.
  if (model_->columnCount() <= 1) return;
  int others = 0;
  for (int c = 0; c < model_->columnCount(); ++c) {
    if (c != 1) others += grid_->columnWidth(c);
  }
  grid_->setColumnWidth(1, std::max(250, grid_->viewport()->width() - others));
}

// Looks on without consuming: the resize still goes to the base class and on to the viewport.
bool EvaluacionFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) fit_name_column();
  return Frame::eventFilter(watched, event);
}

// Judges the whole grid, writes the valid grades, settles conflicts with the user and reloads. The
// early returns leave the grid unreloaded, so the typed texts stay on screen.
void EvaluacionFrame::save_grades_event() {
  grid_->commit_open_editor();
  bool period_ok = false;
  const int period = period_selector_->currentText().toInt(&period_ok);
  if (!period_ok || period < 1 || period > 3) {
    set_status(status_label_, QStringLiteral("Error: Período no válido."), StatusKind::Error);
    return;
  }
  // The grade book judges the cells; the screen only marks what it refused.
  std::vector<CeldaCalificacion> celdas;
  // Filled in step with celdas, so an index from rechazadas fits both. The pointers lead into the
  // model's rows and are valid until the reload below replaces them.
  std::vector<GradeGridModel::Cell*> cells;
  for (auto& row : model_->rows()) {
    for (auto& cell : row.cells) {
      celdas.push_back({row.id_estudiante, cell.id_asignatura, to_utf8(cell.text), to_utf8(cell.prefill), cell.stored});
      cells.push_back(&cell);
      // Marks from an earlier save are cleared, so that the red cells afterwards are those refused
      // this time.
      cell.error = false;
    }
  }
  // Each cell goes in with its typed text, its prefill and the stored value; back come the valid
  // grades and the positions of the refused ones.
  const LecturaCalificaciones lectura = Evaluacion::leer_calificaciones(celdas, period);
  for (std::size_t i : lectura.rechazadas) cells[i]->error = true;
  // The flags were set through pointers, without setData, so the views have to be told. Doing it
  // here shows the marks on the early returns too.
  model_->refresh_backgrounds();
  const auto errors = lectura.rechazadas.size();
  if (lectura.validas.empty()) {
    set_status(status_label_, QStringLiteral("Advertencia: No se encontraron calificaciones válidas para guardar."),
               StatusKind::Warning);
    return;
  }
  GuardadoCalificaciones guardado;
  try {
    // An exception is turned into an answer text, so that it goes through the same test below as
    // an answer returned by the store.
    guardado = evaluacion_.guardar_calificaciones(lectura.validas, app_.acting_user_id());
  } catch (const std::exception& e) {
    // Whatever went wrong, the typed grid stays as it is, to be saved again.
    guardado.respuesta = "Error SQL al cargar calificaciones: " + texto_error(e);
  }
  if (kind_of_answer(guardado.respuesta) != StatusKind::Success) {
    set_status(status_label_,
               QStringLiteral("Error DB: %1 | Errores de formato/rango: %2")
                   .arg(to_qstring(guardado.respuesta))
                   .arg(errors),
               StatusKind::Error);
    return;
  }
  // Of 20 valid grades with 3 conflicts and 2 left to the other user, 15 count as saved. If the
  // user then insists on the 3, the total becomes 18.
  std::size_t saved = lectura.validas.size() - guardado.conflictos.size() - guardado.dejadas_al_otro;
  QString conflicts_note;
  if (!guardado.conflictos.empty()) {
    // Another desk changed these cells after this grid was loaded, and so did
    // the user here: neither value is lost without the user choosing.
    const bool keep_mine = app_.dialogs().ask_yes_no(
        this, QStringLiteral("Calificaciones cambiadas por otro usuario"),
        conflict_lines(guardado.conflictos).join(QLatin1Char('\n')) +
            QStringLiteral("\n\n¿Guardar sus valores en lugar de los del otro usuario? Con «No» quedan los valores "
                           "que guardó el otro usuario."));
    // This second write covers just the conflicting cells and passes the typed values without the
    // earlier ones, as the user has already decided between the two.
    if (keep_mine) {
      std::vector<CalificacionEntrada> mine;
      for (const ConflictoCalificacion& c : guardado.conflictos) {
        mine.emplace_back(c.id_estudiante, c.id_asignatura, c.periodo, c.tecleada);
      }
      std::string answer;
      try {
        answer = evaluacion_.cargar_calificaciones(mine, app_.acting_user_id());
      } catch (const std::exception& e) {
        answer = "Error SQL al cargar calificaciones: " + texto_error(e);
      }
      if (kind_of_answer(answer) != StatusKind::Success) {
        // The grid is not reloaded: what was typed is still on screen.
        set_status(status_label_,
                   QStringLiteral("Error DB: %1 | Calificación cambiada por otro usuario: %2. No se guardaron sus "
                                  "valores en esas celdas.")
                       .arg(to_qstring(answer))
                       .arg(guardado.conflictos.size()),
                   StatusKind::Error);
        return;
      }
      saved += guardado.conflictos.size();
      conflicts_note = QStringLiteral(" Calificación cambiada por otro usuario: %1; se guardaron sus valores.")
                           .arg(guardado.conflictos.size());
    } else {
      conflicts_note = QStringLiteral(" Calificación cambiada por otro usuario: %1; quedaron los valores del otro "
                                      "usuario.")
                           .arg(guardado.conflictos.size());
    }
  }
  if (guardado.dejadas_al_otro > 0) {
    conflicts_note += QStringLiteral(" %1 sin cambios aquí ya tenían un valor nuevo de otro usuario, que se conservó.")
                          .arg(guardado.dejadas_al_otro);
  }
  // The refused texts outlive the reload, still marked, so they can be found and mended.
  std::vector<CeldaCalificacion> rechazadas;
  // Copied from celdas, which holds its own texts; the cells in the model are about to be
  // replaced.
  for (std::size_t i : lectura.rechazadas) rechazadas.push_back(celdas[i]);
  // The reload makes the stored values the new prefill, so saved cells no longer count as changed,
  // and values kept from the other user appear.
  load_evaluation_grid();
  for (const CeldaCalificacion& celda : rechazadas) {
    model_->restore_rejected(celda.id_estudiante, celda.id_asignatura, to_qstring(celda.texto));
  }
  // Comes after the reload, which writes its own message to the same label and would cover this
  // one.
  set_status(status_label_,
             QStringLiteral("Guardado exitoso: %1 calificaciones. (%2 errores de formato/rango).")
                     .arg(saved)
                     .arg(errors) +
                 conflicts_note,
             StatusKind::Success);
}

// One line per cell changed here and by another desk, with both values.
QStringList EvaluacionFrame::conflict_lines(const std::vector<ConflictoCalificacion>& conflictos) const {
  // Names are looked up in the rows on screen, so this has to run before the reload. A student or
  // subject not found there is shown by its id.
  QStringList lines;
  for (const ConflictoCalificacion& c : conflictos) {
    QString name = QString::number(c.id_estudiante);
    QString subject = QString::number(c.id_asignatura);
    for (const GradeGridModel::Row& row : model_->rows()) {
      if (row.id_estudiante != c.id_estudiante) continue;
      name = row.nombre;
      for (std::size_t k = 0; k < row.cells.size(); ++k) {
        if (row.cells[k].id_asignatura != c.id_asignatura) continue;
        // Takes the subject as shown in the header, with the line break put in by
        // format_subject_name turned back into a space to keep the message on one line.
        subject = model_->headerData(static_cast<int>(k) + GradeGridModel::kFixedColumns, Qt::Horizontal, Qt::DisplayRole)
                      .toString()
                      .replace(QLatin1Char('\n'), QLatin1Char(' '));
      }
    }
    // The other user may have removed the grade, in which case there is no value to write out.
    const QString other = c.guardada ? to_qstring(texto_decimal(*c.guardada)) : QStringLiteral("(vacía)");
    lines << QStringLiteral("Calificación cambiada por otro usuario: %1 (%2, periodo %3): usted escribió %4; el otro "
                            "usuario guardó %5.")
                 .arg(name, subject)
                 .arg(c.periodo)
                 .arg(to_qstring(texto_decimal(c.tecleada)), other);
  }
  return lines;
}

}  // namespace tivoran
