#pragma once
// A read-only table of records as the screens show them: a bold grey header,
// rows 25 px high on alternating backgrounds, columns in fixed proportions,
// a line of its own when there is nothing to show, and a double click that
// names the record's id.
#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <optional>
#include <vector>

class QLabel;

namespace tivoran {

class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit RecordTableModel(QStringList headers, QObject* parent = nullptr);

  void set_rows(std::vector<QStringList> rows, std::vector<std::int64_t> ids);
  std::int64_t id_at(int row) const { return ids_.at(static_cast<std::size_t>(row)); }
  // The record whose row is drawn highlighted, whatever the view's selection.
  void set_highlighted_id(std::optional<std::int64_t> id);
  std::optional<std::int64_t> highlighted_id() const { return highlighted_; }
  int row_of(std::int64_t id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  std::vector<QStringList> rows_;
  std::vector<std::int64_t> ids_;
  std::optional<std::int64_t> highlighted_;
};

class RecordTableView : public QTableView {
  Q_OBJECT
 public:
  RecordTableView(QStringList headers, std::vector<int> relative_widths, QString empty_text, QWidget* parent = nullptr);

  RecordTableModel* records() const { return model_; }
  void set_rows(std::vector<QStringList> rows, std::vector<std::int64_t> ids);
  QLabel* empty_label() const { return empty_label_; }
  // Restyles the header for the current light or dark appearance.
  void apply_theme();
  // Columns as wide as their texts need, and this one (at least `minimum`
  // pixels) taking what is left; wider than the view, the table scrolls
  // sideways instead of cutting texts. Without it, the relative widths rule.
  void set_stretch_column(int column, int minimum);

 signals:
  void record_activated(std::int64_t id);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Enter on a row names it, as a double click does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fit_columns();

  RecordTableModel* model_;
  std::vector<int> widths_;
  int stretch_column_ = -1;
  int stretch_minimum_ = 0;
  QLabel* empty_label_;
};

}  // namespace tivoran
