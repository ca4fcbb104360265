/*
 * Shows the school's key figures as four cards above a bar chart of subject averages per group,
 * filtered by grade, shift and period. Choosing a filter leads to update_dashboard, which makes
 * one call to the statistics and hands the answer first to the cards, then to the chart. The chart
 * area holds either a message or the chart box, which is built when there is first something to
 * draw. Title, value scale and legend are separate widgets around a scrolling chart view, and
 * fit_chart keeps the sizes in step. Without the Qt Charts headers the drawing code compiles to
 * nothing.
 */
#include "screens/dashboard_frame.h"

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "screens/labels.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QCursor>
#include <QToolTip>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <algorithm>
#include <cmath>

#include <array>
#include <set>

#if __has_include(<QtCharts/QChartView>)
// Defined as 1 or 0, so it has to be tested with #if; an #ifdef would be true in both builds.
#define TIVORAN_HAS_CHARTS 1
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#else
#define TIVORAN_HAS_CHARTS 0
#endif

namespace tivoran {
namespace {

// A value as well as a label: update_dashboard passes the selected text to the statistics
// unchanged.
const QString kTodos = QStringLiteral("TODOS");

// The ten-colour categorical palette; the eleventh subject starts it again.
const std::array<QColor, 10> kPalette{QColor(0x1F, 0x77, 0xB4), QColor(0xFF, 0x7F, 0x0E), QColor(0x2C, 0xA0, 0x2C),
                                      QColor(0xD6, 0x27, 0x28), QColor(0x94, 0x67, 0xBD), QColor(0x8C, 0x56, 0x4B),
                                      QColor(0xE3, 0x77, 0xC2), QColor(0x7F, 0x7F, 0x7F), QColor(0xBC, 0xBD, 0x22),
                                      QColor(0x17, 0xBE, 0xCF)};

QComboBox* selector(const QStringList& items, const QString& name, int width, QWidget* parent) {
  auto* combo = drop_down(items, name, parent);
  combo->setFixedWidth(width);
  return combo;
}

}  // namespace

// The 0 to 10 scale with its title, drawn at the heights of the bars' plot.
class ValueAxisWidget : public QWidget {
 public:
  using QWidget::QWidget;
  // The plot comes in chart coordinates and is used as this widget's own. That works because the
  // scale shares a grid row with the frameless chart view, so both start at the same height.
  void set_plot(const QRectF& plot) {
    top_ = static_cast<int>(std::lround(plot.top()));
    height_ = static_cast<int>(std::lround(plot.height()));
    update();
  }
  int plot_top() const { return top_; }
  int plot_height() const { return height_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Until a plot has been given the height is 0 and there is no scale to draw.
    if (height_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Picked at each paint, so a theme switch needs no more than an update().
    const QColor ink = theme::pick(theme::text_color());
    painter.setPen(ink);
    const int x = width() - 1;
    painter.drawLine(x, top_, x, top_ + height_);
    const QFontMetrics metrics(font());
    for (int value = 0; value <= 10; value += 2) {
      // Multiplying before dividing keeps the integer arithmetic exact enough: with a height of
      // 200, value 4 lies 4 * 200 / 10 = 80 px above the bottom. Dividing first would give 4 / 10
      // = 0 and put the ticks below 10 on the baseline.
      const int y = top_ + height_ - value * height_ / 10;
      painter.drawLine(x - 5, y, x, y);
      const QString text = QString::number(value);
      // The number ends 8 px left of the axis line, clear of the 5 px tick, and is lowered by
      // about half its ascent to centre it on the tick.
      painter.drawText(x - 8 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2 - 1, text);
    }
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.save();
    // The origin moves to the middle of the plot's height before the turn. After it the text runs
    // upwards, so starting at minus half its length centres it there.
    painter.translate(QFontMetrics(bold).ascent() + 2, top_ + height_ / 2);
    painter.rotate(-90);
    const QString title = QStringLiteral("Promedio (0 - 10)");
    painter.drawText(-QFontMetrics(bold).horizontalAdvance(title) / 2, 0, title);
    painter.restore();
  }

 private:
  int top_ = 0;
  int height_ = 0;
};

// Lays out the title, the card panel and the chart panel with its filters. No figures are asked
// for here: the card panel stays empty until update_dashboard runs.
DashboardFrame::DashboardFrame(QWidget* parent, ShellServices& app, Estadistica& estadistica_logic,
                               ControlEscolar& control_escolar)
    : Frame(parent), app_(app), estadistica_(estadistica_logic), control_escolar_(control_escolar) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(2, 1);

  auto* title = new QLabel(QStringLiteral("DASHBOARD PRINCIPAL"), this);
  title->setObjectName(QStringLiteral("dashboard_title"));
  title->setFont(pixel_font(24, true));
  // Style sheet padding: a label's contents margins are reset when it is polished.
  title->setStyleSheet(QStringLiteral("padding: 20px 20px 10px 20px;"));
  grid->addWidget(title, 0, 0, Qt::AlignLeft);

  // The cards' own 10 px and 5 px of space are folded into the panel's
  // margins and spacing, as the panel has no background of its own.
  auto* indicator_panel = new QWidget(this);
  indicator_panel->setObjectName(QStringLiteral("indicator_panel"));
  indicator_layout_ = new QGridLayout(indicator_panel);
  indicator_layout_->setContentsMargins(30, 15, 30, 15);
  indicator_layout_->setHorizontalSpacing(20);
  for (int column = 0; column < 4; ++column) indicator_layout_->setColumnStretch(column, 1);
  grid->addWidget(indicator_panel, 1, 0);

  auto* chart_holder = new QWidget(this);
  auto* holder_layout = new QVBoxLayout(chart_holder);
  holder_layout->setContentsMargins(20, 10, 20, 10);
  auto* chart_panel = new QFrame(chart_holder);
  // Set before style_chart_panel, which works through this member.
  chart_panel_ = chart_panel;
  chart_panel->setObjectName(QStringLiteral("chart_panel"));
  style_chart_panel();
  holder_layout->addWidget(chart_panel);
  grid->addWidget(chart_holder, 2, 0);

  auto* panel_layout = new QGridLayout(chart_panel);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  panel_layout->setSpacing(0);
  panel_layout->setColumnStretch(0, 1);
  panel_layout->setRowStretch(1, 1);

  QStringList grades{kTodos};
  QString grades_error;
  try {
    for (const std::string& grado : control_escolar_.obtener_grados_disponibles()) grades << to_qstring(grado);
  } catch (const std::exception& e) {
    grades_error = QStringLiteral("Error al leer los grados: %1").arg(QString::fromStdString(texto_error(e)));
  }
  auto* filter_bar = new QWidget(chart_panel);
  filter_bar->setObjectName(QStringLiteral("filter_bar"));
  auto* filters = new QGridLayout(filter_bar);
  filters->setContentsMargins(15, 10, 15, 5);
  filters->setSpacing(10);
  grade_selector_ = selector(grades, QStringLiteral("grade_selector"), 120, filter_bar);
  shift_selector_ = selector({kTodos, QStringLiteral("Matutino"), QStringLiteral("Vespertino")},
                             QStringLiteral("shift_selector"), 120, filter_bar);
  period_selector_ = selector({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
                              QStringLiteral("period_selector"), 70, filter_bar);
  const std::array<std::pair<QString, QComboBox*>, 3> cells{{{QStringLiteral("Grado:"), grade_selector_},
                                                             {QStringLiteral("Turno:"), shift_selector_},
                                                             {QStringLiteral("Periodo:"), period_selector_}}};
  // Each label and its selector take columns 2i and 2i + 1, so the third pair sits in columns 4
  // and 5 and the stretch in column 6 pushes all of them to the left.
  for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
    filters->addWidget(new QLabel(cells[i].first, filter_bar), 0, 2 * i, Qt::AlignLeft);
    filters->addWidget(cells[i].second, 0, 2 * i + 1);
    // textActivated answers to the user's choice and not to changes made by code, so setting a
    // selector from the program does not redraw.
    connect(cells[i].second, &QComboBox::textActivated, this, &DashboardFrame::_set_filters_y_redraw);
  }
  filters->setColumnStretch(6, 1);
  panel_layout->addWidget(filter_bar, 0, 0);

  chart_area_ = new QWidget(chart_panel);
  chart_area_->setObjectName(QStringLiteral("chart_area"));
  auto* area_layout = new QVBoxLayout(chart_area_);
  area_layout->setContentsMargins(10, 10, 10, 10);
  // The message sits in a box of its own: its colour comes from a style
  // sheet, so its spacing cannot.
  message_box_ = new QWidget(chart_area_);
  auto* message_layout = new QVBoxLayout(message_box_);
  message_layout->setContentsMargins(20, 50, 20, 50);
  chart_message_ = new QLabel(message_box_);
  chart_message_->setObjectName(QStringLiteral("chart_message"));
  chart_message_->setWordWrap(true);
  chart_message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_layout->addWidget(chart_message_);
  message_layout->addStretch(1);
  message_box_->hide();
  area_layout->addWidget(message_box_);
  panel_layout->addWidget(chart_area_, 1, 0);

  // Has to come after the message box and label are created, as show_chart_message uses both.
  if (!grades_error.isEmpty()) show_chart_message(grades_error, true);
}

// The rule names the object because labels are QFrames too; a bare QFrame rule would also give the
// background and rounded corners to those inside the panel.
void DashboardFrame::style_chart_panel() {
  chart_panel_->setStyleSheet(QStringLiteral("QFrame#chart_panel { background-color: %1; border-radius: 6px; }")
                                  .arg(theme::css(theme::pick(theme::frame_background()))));
}

void DashboardFrame::apply_theme() {
  style_chart_panel();
  restyle_status(chart_message_);
  // Restyled in place: this runs while Qt is telling every widget about the
  // switch, when none may be deleted.
  for (QFrame* card : cards_) {
    // The style is built from the object name, the same way as when the card was created. The
    // title's colour does not depend on the theme, so just the background and the value are set
    // again.
    card->setStyleSheet(card_style(card->objectName()));
    if (auto* value = card->findChild<QLabel*>(QStringLiteral("card_value"))) value->setStyleSheet(card_value_style());
  }
#if TIVORAN_HAS_CHARTS
  // Both pointers stay null until the first chart is drawn, and the theme can change before that.
  if (chart_view_) style_chart(chart_view_->chart());
  if (axis_view_) axis_view_->update();
#endif
}

// The name goes into the selector so that the background applies to the card itself and not to the
// labels in it, which are QFrames as well.
QString DashboardFrame::card_style(const QString& name) {
  return QStringLiteral("QFrame#%1 { background-color: %2; border-radius: 10px; }")
      .arg(name, theme::css(theme::pick({theme::x11_gray(90), theme::x11_gray(15)})));
}

QString DashboardFrame::card_value_style() {
  return QStringLiteral("color: %1; padding: 5px 10px 10px 10px;").arg(theme::css(theme::pick(theme::text_color())));
}

// Runs for every new chart and again at a theme switch. It must come after the series have been
// added, since it finds them through the chart, and before fill_legend, which copies the bar
// colours.
void DashboardFrame::style_chart(QChart* chart) {
#if TIVORAN_HAS_CHARTS
  // A chart theme resets every colour and font, so ours are set after it.
  chart->setTheme(theme::dark_appearance() ? QChart::ChartThemeDark : QChart::ChartThemeLight);
  QFont title_font = chart->titleFont();
  title_font.setPointSize(12);
  chart->setTitleFont(title_font);
  QFont legend_font = chart->legend()->font();
  legend_font.setPointSize(8);
  chart->legend()->setFont(legend_font);
  chart->legend()->detachFromChart();
  chart->legend()->setVisible(false);  // drawn beside the scrolling bars instead
  chart->setBackgroundRoundness(0);
  for (QAbstractSeries* series : chart->series()) {
    if (auto* line = qobject_cast<QLineSeries*>(series)) line->setPen(QPen(QColor(0xFF, 0x00, 0x00), 1, Qt::DashLine));
    if (auto* bars = qobject_cast<QBarSeries*>(series)) {
      // Colours follow the position of the set and not the theme, so the legend's squares still
      // match after a switch without being rebuilt.
      const auto sets = bars->barSets();
      for (qsizetype j = 0; j < sets.size(); ++j)
        sets[j]->setColor(kPalette[static_cast<std::size_t>(j) % kPalette.size()]);
    }
  }
#else
  (void)chart;
#endif
}

// The three selectors share this slot, so the text received could be from any of them and is
// ignored. The period is stored because the chart's title and the empty message name it; grade and
// shift are read when the figures are calculated.
void DashboardFrame::_set_filters_y_redraw(const QString& /*value*/) {
  current_periodo_ = period_selector_->currentText();
  update_dashboard();
}

// Cards and chart come from a single answer, so they describe the same filters. Without plotting,
// the method leaves before calculating and the cards are not renewed either.
void DashboardFrame::update_dashboard() {
  if (!app_.plotting_available()) {
    app_.dialogs().show_error(
        this, QStringLiteral("Error Qt Charts"),
        QStringLiteral("Qt Charts y Qt OpenGL no instalados. No se pueden mostrar las gráficas."));
    return;
  }
  const std::string grado = to_utf8(grade_selector_->currentText());
  const std::string turno = to_utf8(shift_selector_->currentText());
  IndicadoresTablero indicadores;
  try {
    indicadores = estadistica_.calcular_indicadores_tablero(to_utf8(current_periodo_), grado, turno);
  } catch (const std::exception& e) {
    // The cards keep their last figures rather than showing made-up zeros.
    show_chart_message(
        QStringLiteral("Error al cargar los indicadores: %1").arg(QString::fromStdString(texto_error(e))), true);
    // Leaving here also skips the chart, whose place is already taken by the error message.
    return;
  }
  _update_key_indicators(indicadores.matricula_activa, indicadores.bajas, indicadores.aprovechamiento_general);
  _draw_performance_chart(indicadores.promedios);
}

void DashboardFrame::_update_key_indicators(std::int64_t matricula, const RegistroBajas& bajas, double promedio) {
  // The cards are made anew at each update. Deleting a widget also takes it out of its layout,
  // which frees the columns, and the list is cleared because apply_theme walks it and would meet
  // dangling pointers.
  for (QFrame* card : cards_) delete card;
  cards_.clear();
  const QColor blue(0x3B, 0x8E, 0xD0);
  const QColor orange_red(0xFF, 0x45, 0x00);
  const QColor lime_green(0x32, 0xCD, 0x32);
  _create_indicator_card(0, QStringLiteral("Matrícula Activa"), QString::number(matricula), blue);
  _create_indicator_card(1, QStringLiteral("Total Bajas (Ciclo)"), QString::number(bajas.total_bajas), orange_red);
  _create_indicator_card(2, QStringLiteral("% Bajas vs Total"),
                         to_qstring(texto_decimal(bajas.porcentaje_bajas)) + QStringLiteral("%"), orange_red);
  _create_indicator_card(3, QStringLiteral("Promedio General Ciclo"), to_qstring(texto_decimal(promedio)), lime_green);
}

void DashboardFrame::_create_indicator_card(int column, const QString& title, const QString& value,
                                            const QColor& color) {
  auto* card = new QFrame(indicator_layout_->parentWidget());
  // Named before it is styled: card_style puts this name in its selector, and an empty one would
  // match no card.
  card->setObjectName(QStringLiteral("indicator_card_%1").arg(column));
  card->setStyleSheet(card_style(card->objectName()));
  // Equal columns whatever the texts' widths.
  card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title_label = new QLabel(title, card);
  title_label->setObjectName(QStringLiteral("card_title"));
  title_label->setFont(pixel_font(14, true));
  title_label->setStyleSheet(QStringLiteral("color: %1; padding: 10px 10px 5px 10px;").arg(theme::css(color)));
  title_label->setAlignment(Qt::AlignCenter);
  title_label->setWordWrap(true);  // a narrow window wraps the title rather than cutting it
  auto* value_label = new QLabel(value, card);
  // apply_theme finds the value label by this name to recolour it.
  value_label->setObjectName(QStringLiteral("card_value"));
  value_label->setFont(pixel_font(28, true));
  value_label->setStyleSheet(card_value_style());
  value_label->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_label);
  layout->addWidget(value_label);

  indicator_layout_->addWidget(card, 0, column);
  card->show();  // a child added to a shown screen stays hidden until told
  cards_.push_back(card);
}

// Takes the place of the chart, whose box is hidden, until _draw_performance_chart has data again.
// It also works before the first drawing, when there is no chart box yet.
void DashboardFrame::show_chart_message(const QString& text, bool error) {
  set_status(chart_message_, text, error ? StatusKind::Error : StatusKind::Warning);
  message_box_->show();
#if TIVORAN_HAS_CHARTS
  // The view and its box are created together in build_chart_box, so testing one pointer covers
  // both.
  if (chart_view_) {
    chart_box_->hide();
    replace_chart(new QChart);  // frees the bars of the last drawing
  }
#endif
}

// Needs the view to exist already. Deleting the old chart also frees its series, bar sets and
// axes, and with them their signal connections, so no caller may keep pointers into it.
void DashboardFrame::replace_chart(QChart* chart) {
#if TIVORAN_HAS_CHARTS
  // The view gives up the old chart without deleting it.
  QChart* old = chart_view_->chart();
  chart_view_->setChart(chart);
  delete old;
#else
  (void)chart;
#endif
}

// Builds a complete new chart and swaps it in at the end. The order matters: series first, then
// axes, then styling, and the legend after that.
void DashboardFrame::_draw_performance_chart(const ReportePorGrupo& reporte) {
  if (reporte.empty()) {
    show_chart_message(
        QStringLiteral("No hay calificaciones cargadas para el Periodo %1 con los filtros seleccionados.")
            .arg(current_periodo_),
        false);
    return;
  }
#if TIVORAN_HAS_CHARTS
  // Subjects of any group, in character-code order; a group without one of
  // them keeps a zero-height bar in its place.
  std::set<std::string> asignaturas;
  // The set sorts and removes repeats, so a subject taught in three groups gives one bar set with
  // three values.
  for (const auto& [grupo, filas] : reporte) {
    for (const PromedioAsignatura& fila : filas) asignaturas.insert(fila.asignatura);
  }
  // Bars find their label by position: the nth value of a set belongs to the nth category. This
  // loop and the one that fills the sets both walk reporte, which keeps them in step.
  QStringList grupos;
  for (const auto& entry : reporte) {
    // An empty category would be dropped by the axis and shift every label.
    grupos << (entry.first.empty() ? QStringLiteral("(sin grupo)") : to_qstring(entry.first));
  }

  auto* chart = new QChart;

  // Added first so that the legend lists it first.
  auto* pass_line = new QLineSeries;
  pass_line->setName(QStringLiteral("Mínimo Aprobatorio (%1)").arg(kMinimoAprobatorio, 0, 'f', 1));
  // With 3 groups the line runs from -0.5 to 2.5, the full width of the axis, and not just between
  // the centres of the outer groups.
  const double last = static_cast<double>(grupos.size()) - 0.5;
  pass_line->append(-0.5, kMinimoAprobatorio);  // the category axis spans -0.5 .. n - 0.5
  pass_line->append(last, kMinimoAprobatorio);
  chart->addSeries(pass_line);

  auto* bars = new QBarSeries;
  std::vector<QBarSet*> sets;
  for (const std::string& asignatura : asignaturas) {
    auto* set = new QBarSet(to_qstring(asignatura));
    for (const auto& [grupo, filas] : reporte) {
      // A group without the subject still appends a value, since a skipped one would move the
      // later groups' bars one place to the left. If a subject came twice in a group, the last
      // average would count.
      double altura = 0.0;
      for (const PromedioAsignatura& fila : filas) {
        if (fila.asignatura == asignatura) altura = fila.promedio;
      }
      set->append(altura);
    }
    bars->append(set);
    sets.push_back(set);
  }
  chart->addSeries(bars);
  // Bars can be thin: the pointer tells which subject, group and average each one is.
  connect(bars, &QBarSeries::hovered, this, [this, grupos](bool over, int index, QBarSet* set) {
    if (!over || index < 0 || index >= grupos.size()) {
      QToolTip::hideText();
      return;
    }
    QToolTip::showText(QCursor::pos(),
                       QStringLiteral("%1\nGrupo %2\nPromedio: %3")
                           .arg(set->label(), grupos.at(index), to_qstring(texto_decimal(set->at(index)))),
                       chart_view_);
  });
  // After adding: the theme colours series as they join the chart.

  auto* axis_x = new QBarCategoryAxis;
  axis_x->append(grupos);
  axis_x->setLabelsAngle(-45);  // rising to the right, ending under its group
  auto* axis_y = new QValueAxis;
  axis_y->setRange(0.0, 10.0);
  // Six ticks from 0 to 10 fall on 0, 2, 4, 6, 8 and 10, the same steps ValueAxisWidget paints, so
  // the grid lines meet its numbers.
  axis_y->setTickCount(6);
  axis_y->setLabelFormat(QStringLiteral("%.0f"));
  axis_y->setTitleText(QStringLiteral("Promedio (0 - 10)"));
  chart->addAxis(axis_x, Qt::AlignBottom);
  chart->addAxis(axis_y, Qt::AlignLeft);
  // An axis must belong to the chart before a series can attach to it. Sharing both axes puts the
  // pass line on the same scale as the bars.
  for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(pass_line), static_cast<QAbstractSeries*>(bars)}) {
    series->attachAxis(axis_x);
    series->attachAxis(axis_y);
  }

  // The title, the value axis and the legend are drawn outside the bars'
  // chart, so that they stay in place while wide charts scroll sideways.
  QLegend* legend = chart->legend();
  legend->setAlignment(Qt::AlignRight);
  legend->setVisible(false);
  axis_y->setLabelsVisible(false);
  axis_y->setTitleVisible(false);
  style_chart(chart);

  if (!chart_view_) build_chart_box();
  chart_title_->setText(QStringLiteral("Promedio por Asignatura y Grupo (Periodo %1)").arg(current_periodo_));
  // The painted scale follows wherever the chart's layout puts the plot.
  connect(chart, &QChart::plotAreaChanged, axis_view_, &ValueAxisWidget::set_plot);
  replace_chart(chart);
  // Kept as members because fit_chart runs again on later resizes, when the report is no longer at
  // hand.
  group_count_ = static_cast<int>(grupos.size());
  subject_count_ = static_cast<int>(sets.size());
  fill_legend(pass_line, sets);
  message_box_->hide();
  clear_status(chart_message_);
  chart_box_->show();
  fit_chart();
#endif
}

// Runs once, from the first drawing that has data; later drawings reuse these widgets and change
// the chart, the title and the legend. The grid has the title across the top, then scale,
// scrolling bars and legend side by side.
void DashboardFrame::build_chart_box() {
#if TIVORAN_HAS_CHARTS
  chart_box_ = new QWidget(chart_area_);
  chart_box_->setObjectName(QStringLiteral("chart_box"));
  auto* box = new QGridLayout(chart_box_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  chart_title_ = new QLabel(chart_box_);
  chart_title_->setObjectName(QStringLiteral("chart_title"));
  chart_title_->setAlignment(Qt::AlignCenter);
  QFont title_font = chart_title_->font();
  title_font.setPointSize(12);
  chart_title_->setFont(title_font);
  box->addWidget(chart_title_, 0, 0, 1, 3);

  // The value axis, painted level with the bars' plot area, outside the scrolling part.
  axis_view_ = new ValueAxisWidget(chart_box_);
  axis_view_->setObjectName(QStringLiteral("chart_axis"));
  axis_view_->setFixedWidth(kAxisWidth);
  box->addWidget(axis_view_, 1, 0);

  chart_scroll_ = new QScrollArea(chart_box_);
  chart_scroll_->setObjectName(QStringLiteral("chart_scroll"));
  chart_scroll_->setFrameShape(QFrame::NoFrame);
  // fit_chart gives the view exactly the viewport's height, so there is nothing to scroll
  // vertically.
  chart_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chart_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The view's size is set by fit_chart; a resizable widget would be sized by the scroll area
  // instead.
  chart_scroll_->setWidgetResizable(false);
  chart_view_ = new QChartView(chart_scroll_);
  chart_view_->setObjectName(QStringLiteral("chart_view"));
  chart_view_->setRenderHint(QPainter::Antialiasing);
  chart_view_->setFrameShape(QFrame::NoFrame);
  chart_view_->setAccessibleName(QStringLiteral("Gráfica de promedios por asignatura y grupo"));
  chart_view_->setAccessibleDescription(
      QStringLiteral("Barras agrupadas por grupo, una por asignatura, con el promedio de 0 a 10 y la línea del "
                     "mínimo aprobatorio en %1. Pase el puntero sobre una barra para leer su valor.")
          .arg(kMinimoAprobatorio, 0, 'f', 1));
  chart_scroll_->setWidget(chart_view_);
  // The space for the chart is the viewport's, so its resizes are the ones to follow; eventFilter
  // answers them.
  chart_scroll_->viewport()->installEventFilter(this);
  box->addWidget(chart_scroll_, 1, 1);
  box->setColumnStretch(1, 1);
  box->setRowStretch(1, 1);

  legend_box_ = new QWidget(chart_box_);
  legend_box_->setObjectName(QStringLiteral("chart_legend"));
  auto* legend_layout = new QVBoxLayout(legend_box_);
  legend_layout->setContentsMargins(8, 10, 8, 10);
  legend_layout->setSpacing(2);
  box->addWidget(legend_box_, 1, 2, Qt::AlignTop);
  chart_area_->layout()->addWidget(chart_box_);
#endif
}

void DashboardFrame::fill_legend(QLineSeries* pass_line, const std::vector<QBarSet*>& sets) {
#if TIVORAN_HAS_CHARTS
  QLayout* layout = legend_box_->layout();
  // A taken item belongs to the caller and does not own its widget, so both are deleted. takeAt
  // gives null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QFont font = legend_box_->font();
  font.setPointSize(8);
  const auto entry = [&](const QPixmap& mark, const QString& text) {
    auto* row = new QWidget(legend_box_);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(5);
    auto* icon = new QLabel(row);
    icon->setPixmap(mark);
    auto* name = new QLabel(text, row);
    name->setObjectName(QStringLiteral("legend_entry"));
    name->setFont(font);
    row_layout->addWidget(icon);
    row_layout->addWidget(name, 1);
    layout->addWidget(row);
  };
  QPixmap line_mark(16, 10);
  line_mark.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is handed on to a label.
    QPainter painter(&line_mark);
    painter.setPen(QPen(QColor(0xFF, 0x00, 0x00), 1.5, Qt::DashLine));
    painter.drawLine(0, 5, 16, 5);
  }
  entry(line_mark, pass_line->name());
  for (QBarSet* set : sets) {
    QPixmap square(10, 10);
    // The colour is read from the set, so style_chart must have run by now.
    square.fill(set->color());
    entry(square, set->label());
  }
#else
  (void)pass_line;
  (void)sets;
#endif
}

// Sizes view, chart and scene alike, then moves the painted scale to the new plot. Called after
// each drawing and whenever the viewport changes size.
void DashboardFrame::fit_chart() {
#if TIVORAN_HAS_CHARTS
  if (!chart_view_ || group_count_ == 0) return;
  // Every bar at least kMinBarWidth wide (bars fill 0.8 of their group's
  // slot) and room for each group's turned label; wider than the view, the
  // chart scrolls.
  const int slot = std::max(kMinGroupWidth, (kMinBarWidth * std::max(1, subject_count_) * 5 + 3) / 4 + 2);
  const QSize view = chart_scroll_->viewport()->size();
  // A few groups spread over the whole view; when their slots and the side margins need more, the
  // view grows past the viewport and the scroll bar appears.
  const int width = std::max(view.width(), group_count_ * slot + 2 * kPlotSideMargin);
  chart_view_->resize(width, view.height());
  // A view that kept its size sends no resize to a newly set chart.
  chart_view_->chart()->resize(QSizeF(width, view.height()));
  // With the scene as large as the view, chart coordinates can serve as widget coordinates, which
  // the painted scale relies on.
  chart_view_->setSceneRect(QRectF(0, 0, width, view.height()));
  // Passed on directly as well, because plotAreaChanged is silent when the plot stays where it
  // was.
  axis_view_->set_plot(chart_view_->chart()->plotArea());
#endif
}

// The event goes on to the base class, so the scroll area still handles its own resize. If fitting
// brings up the horizontal bar, the lower viewport sends one more resize; the width does not
// depend on the height, so this settles.
bool DashboardFrame::eventFilter(QObject* watched, QEvent* event) {
  if (chart_scroll_ && watched == chart_scroll_->viewport() && event->type() == QEvent::Resize) fit_chart();
  return Frame::eventFilter(watched, event);
}

bool DashboardFrame::plotting_facility_available() {
#if TIVORAN_HAS_CHARTS
  // A chart is a graphics widget: without a widget application there is
  // nothing to draw it on.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  try {
    // Tries a real chart with one empty bar set. The set passes to the series and the series to
    // the chart, so the local chart frees them all on leaving.
    QChart probe;
    auto* series = new QBarSeries;
    series->append(new QBarSet(QStringLiteral("probe")));
    probe.addSeries(series);
    return probe.series().size() == 1;
  } catch (...) {
    return false;
  }
#else
  return false;
#endif
}

}  // namespace tivoran
