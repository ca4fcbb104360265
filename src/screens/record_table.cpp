/*
 * Keeps a table's rows and their record ids side by side, and turns a double click or Enter on a
 * row into a signal carrying that row's id. The view owns the model and hands it each new set of
 * rows; the model picks texts and colours when the view asks for them. Column widths are worked
 * out again on every resize and, once a stretch column is set, after every change of rows.
 */
#include "screens/record_table.h"

#include "screens/theme.h"

#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>
#include <numeric>

namespace tivoran {

RecordTableModel::RecordTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

// `ids` must run parallel to `rows`, one id for each row in the same order, because rows are
// matched to ids by position. The highlight is held as an id, so it survives the reset and follows
// its record to a new row.
void RecordTableModel::set_rows(std::vector<QStringList> rows, std::vector<std::int64_t> ids) {
  beginResetModel();
  rows_ = std::move(rows);
  ids_ = std::move(ids);
  endResetModel();
}

void RecordTableModel::set_highlighted_id(std::optional<std::int64_t> id) {
  if (id == highlighted_) return;
  highlighted_ = id;
  // With no rows the last index would be row -1, so nothing is announced; the id is kept and takes
  // effect when its row arrives.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int RecordTableModel::row_of(std::int64_t id) const {
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) return static_cast<int>(i);
  }
  // No row has this id. Callers must check for -1 before using the result, as id_at() throws on
  // it.
  return -1;
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent has none; columnCount() follows the same rule.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto& row = rows_.at(static_cast<std::size_t>(index.row()));
  const bool highlighted = highlighted_ && ids_.at(static_cast<std::size_t>(index.row())) == *highlighted_;
  // Answered before the switch so that the highlight wins over the striped background and the
  // normal text colour; the other roles carry on below.
  if (highlighted && role == Qt::BackgroundRole) return theme::kNavActive;
  if (highlighted && role == Qt::ForegroundRole) return QColor(Qt::white);
  switch (role) {
    case Qt::DisplayRole:
    // A row with fewer texts than there are headers shows blanks in the missing columns. The
    // tooltip gives the whole text when the column is too narrow for it.
    case Qt::ToolTipRole: return index.column() < row.size() ? row.at(index.column()) : QString();
    case Qt::BackgroundRole:
      // First, third, ... rows darker; second, fourth, ... lighter.
      return index.row() % 2 == 0 ? theme::pick({theme::x11_gray(85), theme::x11_gray(15)})
                                  : theme::pick({theme::x11_gray(90), theme::x11_gray(10)});
    case Qt::ForegroundRole: return theme::pick(theme::text_color());
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= headers_.size()) return {};
  return headers_.at(section);
}

RecordTableView::RecordTableView(QStringList headers, std::vector<int> relative_widths, QString empty_text,
                                 QWidget* parent)
    : QTableView(parent), model_(new RecordTableModel(std::move(headers), this)), widths_(std::move(relative_widths)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(25);
  // Users cannot drag the columns, so the widths set by fit_columns() hold.
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // A child of the viewport, so it lies over the row area, below the header.
  empty_label_ = new QLabel(std::move(empty_text), viewport());
  empty_label_->setObjectName(QStringLiteral("empty_table_label"));
  empty_label_->setAlignment(Qt::AlignCenter);
  empty_label_->hide();

  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) emit record_activated(model_->id_at(index.row()));
  });
  apply_theme();
}

void RecordTableView::set_rows(std::vector<QStringList> rows, std::vector<std::int64_t> ids) {
  // Read before the move below, which leaves `rows` without a dependable content.
  const bool empty = rows.empty();
  model_->set_rows(std::move(rows), std::move(ids));
  empty_label_->setVisible(empty);
  if (stretch_column_ >= 0) fit_columns();  // the widths follow the texts shown
}

void RecordTableView::apply_theme() {
  const QColor header = theme::pick({theme::x11_gray(70), theme::x11_gray(30)});
  horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView::section { background-color: %1; color: %2; font-weight: bold; border: none;"
                     " border-radius: 4px; margin: 0 1px; padding: 4px 3px; }")
          .arg(theme::css(header), theme::css(theme::pick(theme::text_color()))));
  // Row colours are picked in data() at painting time, so a repaint is enough to renew them.
  viewport()->update();
}

void RecordTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The base class goes first, so that the widths are worked out with the viewport already laid
  // out.
  fit_columns();
  empty_label_->setGeometry(0, 0, viewport()->width(), 30);
}

void RecordTableView::set_stretch_column(int column, int minimum) {
  stretch_column_ = column;
  stretch_minimum_ = minimum;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fit_columns();
}

void RecordTableView::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && currentIndex().isValid()) {
    emit record_activated(model_->id_at(currentIndex().row()));
    event->accept();
    // Enter stops here; without a current row it goes to the base class like any other key.
    return;
  }
  QTableView::keyPressEvent(event);
}

void RecordTableView::fit_columns() {
  const int total = std::accumulate(widths_.begin(), widths_.end(), 0);
  // Guards the divisions by `total` below, and covers an empty list of widths.
  if (total <= 0) return;
  const int available = viewport()->width();
  if (stretch_column_ >= 0) {
    // Each column at least as wide as its header and its longest text, its
    // share of the width when that is more; the stretch column the rest.
    QFont bold = horizontalHeader()->font();
    // The header's style sheet draws it bold, so measuring with the plain font would come out too
    // narrow.
    bold.setBold(true);
    const QFontMetrics header_metrics(bold);
    const QFontMetrics cell_metrics(font());
    std::vector<int> sizes(widths_.size());
    int used = 0;
    for (std::size_t i = 0; i < widths_.size(); ++i) {
      const int c = static_cast<int>(i);
      if (c == stretch_column_) continue;
      int needed =
          header_metrics.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 12;
      for (int r = 0; r < model_->rowCount(); ++r) {
        needed = std::max(needed, cell_metrics.horizontalAdvance(model_->index(r, c).data().toString()) + 10);
      }
      sizes[i] = needed;
      used += needed;
    }
    // Room to spare is shared out in the given proportions.
    const int spare = available - used - stretch_minimum_;
    // The share is capped so that no column grows past its proportion of the full width. With
    // widths 1, 2, 1, the middle one stretching with a minimum of 200, 800 available and needs of
    // 60 and 100, `spare` is 440: the first gains min(110, 140) = 110, the last min(110, 100) =
    // 100, and the middle one takes the remaining 430.
    if (spare > 0) {
      for (std::size_t i = 0; i < widths_.size(); ++i) {
        if (static_cast<int>(i) == stretch_column_) continue;
        const int extra = std::max(0, std::min(spare * widths_[i] / total, available * widths_[i] / total - sizes[i]));
        sizes[i] += extra;
        used += extra;
      }
    }
    for (std::size_t i = 0; i < widths_.size(); ++i) {
      const int c = static_cast<int>(i);
      // When the needs and the minimum exceed the view, the stretch column keeps its minimum and
      // the table scrolls: needs of 160 and a minimum of 200 in 300 pixels overflow by 60.
      setColumnWidth(c, c == stretch_column_ ? std::max(stretch_minimum_, available - used) : sizes[i]);
    }
    return;
  }
  int used = 0;
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    const bool last = i + 1 == widths_.size();
    // The last column takes the remainder, so rounding down leaves no gap: 100 pixels over widths
    // 1, 1, 1 give 33, 33 and 34.
    const int width = last ? available - used : available * widths_[i] / total;
    setColumnWidth(static_cast<int>(i), width);
    used += width;
  }
}

}  // namespace tivoran
