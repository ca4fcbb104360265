#pragma once
// EvaluacionFrame: the grade capture screen. A grid of a group's enrolled
// students by the subjects of their grade, prefilled with the stored grades
// of the chosen period, validated cell by cell and saved at once.
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QStackedWidget;
class QTableView;

namespace tivoran {

// A subject header: two words on two lines; more words, the first on the
// first line and the rest on the second; one word with "CIENTÍFICO" short.
QString format_subject_name(const QString& name);

// The grid's cells: "#", "Estudiante", then one editable cell per subject.
class GradeGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Cell {
    std::int64_t id_asignatura = 0;
    QString text;
    QString prefill;                 // the text the cell was loaded with
    std::optional<double> stored;    // the stored value behind that text
    bool error = false;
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

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  std::vector<Row> rows_;
};

class EvaluacionFrame : public Frame {
  Q_OBJECT

 public:
  EvaluacionFrame(QWidget* parent, ShellServices& app, Evaluacion& evaluacion_logic, ControlEscolar& control_logic);

  void refresh() override { load_evaluation_grid(); }
  void load_evaluation_grid();
  void save_grades_event();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit_name_column();
  void show_status(const QString& text, int kind);

  ShellServices& app_;
  Evaluacion& evaluacion_;
  ControlEscolar& control_;

  QComboBox* grade_selector_ = nullptr;
  QComboBox* group_selector_ = nullptr;
  QComboBox* shift_selector_ = nullptr;
  QComboBox* period_selector_ = nullptr;
  QStackedWidget* table_area_ = nullptr;
  QTableView* grid_ = nullptr;
  GradeGridModel* model_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QLabel* status_label_ = nullptr;
};

}  // namespace tivoran
