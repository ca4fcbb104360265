#pragma once
// DashboardFrame: the indicator cards and the chart of averages per subject
// and group, narrowed by grade, shift and period. It computes nothing: the
// figures come from Estadistica.
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QScrollArea;
class QBarSet;
class QLineSeries;

namespace tivoran {

class ValueAxisWidget;

class DashboardFrame : public Frame {
  Q_OBJECT
 public:
  DashboardFrame(QWidget* parent, ShellServices& app, Estadistica& estadistica_logic, ControlEscolar& control_escolar);
  void refresh() override { update_dashboard(); }
  // Whether the chart facility really can be used in this build; asked once
  // at start-up, after the application object exists.
  static bool plotting_facility_available();
  void update_dashboard();
  // The handler of the three selectors; the chosen value itself is not needed.
  void _set_filters_y_redraw(const QString& value);

  const QString& current_periodo() const { return current_periodo_; }

 private:
  void _update_key_indicators(std::int64_t matricula, const RegistroBajas& bajas, double promedio);
  void _create_indicator_card(int column, const QString& title, const QString& value, const QColor& color);
  void _draw_performance_chart(const ReportePorGrupo& reporte);
  // Shows a text instead of the chart (the empty report, a store error).
  void show_chart_message(const QString& text, bool error);
  // Puts the chart in the view and deletes the one it showed before.
  void replace_chart(QChart* chart);
  void style_chart_panel();
  // Our colours and fonts over the chart theme of the current appearance.
  static void style_chart(QChart* chart);
  static QString card_style(const QString& name);
  static QString card_value_style();
  // The chart's frame: title above, value axis at the left, the bars in a
  // sideways-scrolling area, the legend at the right.
  void build_chart_box();
  void fill_legend(QLineSeries* pass_line, const std::vector<QBarSet*>& sets);
  // Sizes the bars' chart to its groups and lines the two plot areas up.
  void fit_chart();
  bool eventFilter(QObject* watched, QEvent* event) override;

  static constexpr int kMinBarWidth = 8;
  static constexpr int kMinGroupWidth = 44;
  static constexpr int kAxisWidth = 80;
  static constexpr int kPlotSideMargin = 30;  // the chart's own margins around its plot
  void apply_theme() override;

  ShellServices& app_;
  Estadistica& estadistica_;
  ControlEscolar& control_escolar_;

  QString current_periodo_ = QStringLiteral("1");
  QComboBox* grade_selector_ = nullptr;
  QComboBox* shift_selector_ = nullptr;
  QComboBox* period_selector_ = nullptr;
  QGridLayout* indicator_layout_ = nullptr;
  std::vector<QFrame*> cards_;
  QFrame* chart_panel_ = nullptr;
  QWidget* chart_area_ = nullptr;
  QWidget* message_box_ = nullptr;
  QLabel* chart_message_ = nullptr;
  QChartView* chart_view_ = nullptr;  // made at the first chart, then reused
  QWidget* chart_box_ = nullptr;
  QLabel* chart_title_ = nullptr;
  ValueAxisWidget* axis_view_ = nullptr;
  QScrollArea* chart_scroll_ = nullptr;
  QWidget* legend_box_ = nullptr;
  int group_count_ = 0;
  int subject_count_ = 0;
};

}  // namespace tivoran
