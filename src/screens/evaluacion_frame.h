#pragma once
// EvaluacionFrame: the grade capture screen. A grid of a group's enrolled
// students by the subjects of their grade, prefilled with the stored grades
// of the chosen period, checked by the grade book and saved at once. Typed
// grades are never thrown away without asking.
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QStackedWidget;

namespace tivoran {

// A subject header: two words on two lines; more words, the first on the
// first line and the rest on the second; one word with "CIENTÍFICO" short.
QString format_subject_name(const QString& name);

// The grid's cells: "#", "Estudiante", then one editable cell per subject.
class GradeGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kFixedColumns = 2;  // "#" and "Estudiante"
  // A grade cell's text was refused at the last save (bool).
  static constexpr int kRefusedRole = Qt::UserRole + 1;

  struct Cell {
    std::int64_t id_asignatura = 0;
    QString text;
    QString prefill;               // the text the cell was loaded with
    std::optional<double> stored;  // the stored value behind that text
    bool error = false;            // refused at the last save, not edited since
  };
  struct Row {
    std::int64_t id_estudiante = 0;
    QString nombre;
    std::vector<Cell> cells;
  };

  using QAbstractTableModel::QAbstractTableModel;

  void reset(QStringList subject_headers, std::vector<Row> rows);
  std::vector<Row>& rows() { return rows_; }
  void refresh_backgrounds();
  // Typed and not saved: a changed text, or a refused one still on screen.
  bool has_unsaved_changes() const;
  // Every cell back to the text it was loaded with, unmarked.
  void revert_typed();
  // Puts a refused text back in its cell, marked.
  void restore_rejected(std::int64_t id_estudiante, std::int64_t id_asignatura, const QString& text);
  // The row whose "#" and name are marked as the one being typed in.
  void set_marked_row(int row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  std::vector<Row> rows_;
  int marked_row_ = -1;
};

// The grade grid as a spreadsheet: Enter goes down the subject, Tab and
// Shift+Tab go through the grade cells only (wrapping to the next or previous
// student), and "#" and "Estudiante" stay at the left while subjects scroll.
class GradeGridView : public QTableView {
  Q_OBJECT
 public:
  explicit GradeGridView(QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;
  QTableView* frozen_view() const { return frozen_; }
  // Writes a cell still being typed in into the model.
  void commit_open_editor();
  // Repaints the header for the current light or dark appearance.
  void apply_theme();
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void keyboardSearch(const QString& search) override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void resizeEvent(QResizeEvent* event) override;
  void updateGeometries() override;

 private:
  QModelIndex cell_below(const QModelIndex& index) const;
  int frozen_width() const;
  void update_frozen_geometry();

  QTableView* frozen_ = nullptr;
};

class EvaluacionFrame : public Frame {
  Q_OBJECT

 public:
  EvaluacionFrame(QWidget* parent, ShellServices& app, Evaluacion& evaluacion_logic, ControlEscolar& control_logic);

  void refresh() override { load_evaluation_grid(); }
  bool may_leave() override { return confirm_discard(); }
  bool holds_unsaved_work() override;
  void discard_unsaved_work() override;
  void load_evaluation_grid();
  void save_grades_event();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void apply_theme() override;

 private:
  QStringList conflict_lines(const std::vector<ConflictoCalificacion>& conflictos) const;
  void fit_name_column();
  // A selector was chosen: reload, unless typed grades would be lost and the
  // user keeps them, in which case the selectors go back to the loaded grid.
  void selector_chosen();
  bool confirm_discard();

  ShellServices& app_;
  Evaluacion& evaluacion_;
  ControlEscolar& control_;

  QComboBox* grade_selector_ = nullptr;
  QComboBox* group_selector_ = nullptr;
  QComboBox* shift_selector_ = nullptr;
  QComboBox* period_selector_ = nullptr;
  std::vector<std::pair<QComboBox*, QString>> loaded_selection_;  // what the grid on screen was loaded with
  QStackedWidget* table_area_ = nullptr;
  GradeGridView* grid_ = nullptr;
  GradeGridModel* model_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QLabel* status_label_ = nullptr;
};

}  // namespace tivoran
