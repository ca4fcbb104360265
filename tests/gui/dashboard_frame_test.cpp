// The dashboard driven offscreen: the cards after seeding the store, the
// chart read back from its Qt Charts objects, the selectors, the empty
// message, a missing chart facility and a store that cannot be read.
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "screens/dashboard_frame.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QApplication>
#include <QValueAxis>

#include <algorithm>
#include <memory>
#include <string>

using namespace tivoran;
using testing::FakeShell;
using testing::TestStore;

// Drives a real DashboardFrame against a fresh TestStore and a FakeShell, then reads the result
// back from its labels, selectors and chart objects. A test fills the store through student() and
// grade(), calls open() to build and refresh the frame, changes filters with choose(), and
// compares what the readers below find by object name. Data or shell settings meant for the first
// drawing must be in place before open(), because open() already refreshes. The chart is replaced
// when the screen redraws, so the helpers look it up again at each call instead of keeping a
// pointer.
class DashboardFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<Estadistica> estadistica_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<DashboardFrame> frame_;
  // Qt Test runs the slots on one object, so this keeps counting from test to test. Only its being
  // different for each student matters, as ids are read back from the store.
  int curps_ = 0;

  // The frame is shown before it is refreshed because the tests ask isVisible(), which is false
  // for children of a hidden window. The fixed size gives the scrolling test a known width to
  // overflow. frame_ keeps ownership of the returned pointer.
  DashboardFrame* open() {
    frame_ = std::make_unique<DashboardFrame>(nullptr, *shell_, *estadistica_, *registro_);
    frame_->resize(1100, 700);
    frame_->show();
    frame_->refresh();
    return frame_.get();
  }

  // Adds one student and returns the new id. Folio and CURP both come from the counter, such as
  // FCURP1 and CURP1, so two students never share them. The arguments go into the SQL text as they
  // are and must contain no single quote.
  std::int64_t student(const char* grupo, const char* turno = "Matutino", const char* estatus = "Inscrito") {
    const std::string curp = "CURP" + std::to_string(++curps_);
    store_->exec(
        "INSERT INTO Estudiantes (folio, curp, nombre_completo, fecha_nacimiento, grupo, turno, cct, estatus,"
        " ciclo_escolar, ruta_foto_qr) VALUES ('F" +
        curp + "', '" + curp + "', 'Alumno', '2012-01-01', '" + grupo + "', '" + turno + "', '00DES0000Z', '" +
        estatus + "', '2026-2027', '')");
    // The highest id is taken as the new row's, which holds as long as ids grow with each insert.
    return store_->scalar_int("SELECT MAX(id_estudiante) FROM Estudiantes");
  }
  void grade_of(std::int64_t id, int asignatura, double valor) { grade(id, asignatura, 1, valor); }
  void grade(std::int64_t id, int asignatura, int periodo, double valor) {
    // No column list is given, so the values must follow the table's own order: student, subject,
    // period, grade, cycle.
    store_->exec("INSERT INTO Calificaciones VALUES (" + std::to_string(id) + ", " + std::to_string(asignatura) + ", " +
                 std::to_string(periodo) + ", " + std::to_string(valor) + ", '2026-2027')");
  }

  // 1A: two students with ESPAÑOL, INGLÉS and MATEMÁTICAS in period 1 and
  // ESPAÑOL in period 2; 1B (evening): ESPAÑOL only; and one drop-out.
  void seed_school() {
    const auto a1 = student("1A");
    const auto a2 = student("1A");
    const auto b1 = student("1B", "Vespertino");
    // The drop-out gets no grades, so it changes the drop-out count and percentage but not the
    // average.
    student("1A", "Matutino", "Baja");
    grade(a1, 1, 1, 5.0);
    grade(a2, 1, 1, 6.0);
    grade(a1, 4, 1, 9.0);
    grade(a2, 2, 1, 8.0);
    grade(b1, 1, 1, 9.0);
    grade(a1, 1, 2, 10.0);
  }

  template <typename T>
  T* find(const QString& name) {
    // The qualified name is needed because this member hides the free function of the same name.
    return tivoran::testing::find<T>(frame_.get(), name);
  }
  // Reads the cards by column number, so the values come in screen order whatever the order of the
  // child widgets.
  QStringList card_values() {
    QStringList values;
    for (int column = 0; column < 4; ++column) {
      values << tivoran::testing::find<QLabel>(find<QFrame>(QStringLiteral("indicator_card_%1").arg(column)),
                                               QStringLiteral("card_value"))
                    ->text();
    }
    return values;
  }
  QStringList card_titles() {
    QStringList titles;
    for (QFrame* card : cards()) titles << tivoran::testing::find<QLabel>(card, QStringLiteral("card_title"))->text();
    return titles;
  }
  // Every card the screen holds, in column order.
  QList<QFrame*> cards() {
    QList<QFrame*> found = frame_->findChildren<QFrame*>(QRegularExpression(QStringLiteral("^indicator_card_")));
    std::sort(found.begin(), found.end(), [](QFrame* a, QFrame* b) { return a->objectName() < b->objectName(); });
    return found;
  }
  QChart* chart() { return find<QChartView>(QStringLiteral("chart_view"))->chart(); }
  // The chart also holds the pass line as a series, so the bars are picked by type and not by
  // position.
  QBarSeries* bars() {
    for (QAbstractSeries* series : chart()->series()) {
      if (auto* bar = qobject_cast<QBarSeries*>(series)) return bar;
    }
    return nullptr;
  }
  // Gives an empty list when the horizontal axis is absent or of another type, so a comparison
  // fails with a readable message instead of a crash.
  QStringList categories() {
    const auto axes = chart()->axes(Qt::Horizontal);
    auto* axis = axes.isEmpty() ? nullptr : qobject_cast<QBarCategoryAxis*>(axes.first());
    return axis ? axis->categories() : QStringList();
  }
  QStringList set_labels() {
    QStringList labels;
    for (QBarSet* set : bars()->barSets()) labels << set->label();
    return labels;
  }
  QLabel* message() { return find<QLabel>(QStringLiteral("chart_message")); }

  // Acts as a user picking an entry. Qt emits textActivated only for user choices, so setting the
  // index is not enough and the signal is sent by hand, after the index so that a handler reads
  // the new selection. Choosing the entry already selected still emits it, which can force a
  // redraw. A failed check here leaves only this helper, not the calling test.
  void choose(const char* selector, const QString& text) {
    auto* box = find<QComboBox>(QString::fromLatin1(selector));
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->textActivated(text);
  }

 private slots:
  // Runs before each test and each data row, so no row sees students or grades from another.
  void init() {
    store_ = std::make_unique<TestStore>();
    estadistica_ = std::make_unique<Estadistica>(store_->store());
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    shell_ = std::make_unique<FakeShell>();
  }

  // The frame goes first because it works on services built over the store.
  void cleanup() {
    frame_.reset();
    store_.reset();
  }

  // Asks about the real build; the case without charts is simulated through shell_->charts
  // instead.
  void chart_facility_is_usable_in_this_build() { QVERIFY(DashboardFrame::plotting_facility_available()); }

  // The store is left empty, so the entries offered cannot come from enrolled students or grades.
  void selectors_start_at_every_grade_every_shift_first_period() {
    open();
    auto items = [this](const char* name) {
      QStringList texts;
      auto* box = find<QComboBox>(QString::fromLatin1(name));
      for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
      return texts;
    };
    QCOMPARE(items("grade_selector"), (QStringList{"TODOS", "1er Grado", "2do Grado", "3er Grado"}));
    QCOMPARE(items("shift_selector"), (QStringList{"TODOS", "Matutino", "Vespertino"}));
    QCOMPARE(items("period_selector"), (QStringList{"1", "2", "3"}));
    QCOMPARE(frame_->current_periodo(), QStringLiteral("1"));
  }

  // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
  // row.
  void cards_follow_the_filters_data() {
    QTest::addColumn<QString>("grado");
    QTest::addColumn<QString>("turno");
    QTest::addColumn<QStringList>("values");
    // Three active students and one drop-out give 1 / 4 = 25.0%. The average takes the six grades
    // of both periods: (5 + 6 + 9 + 8 + 9 + 10) / 6 = 7.83.
    QTest::newRow("whole cycle") << "TODOS"
                                 << "TODOS" << QStringList{"3", "1", "25.0%", "7.83"};
    // Without 1B there are two active students and one drop-out, 1 / 3 = 33.33%, and five grades:
    // 38 / 5 = 7.6.
    QTest::newRow("first grade, morning") << "1er Grado"
                                          << "Matutino" << QStringList{"2", "1", "33.33%", "7.6"};
    QTest::newRow("evening") << "TODOS"
                             << "Vespertino" << QStringList{"1", "0", "0.0%", "9.0"};
    // With no students there is nothing to divide by, and both the percentage and the average must
    // read as zero.
    QTest::newRow("nobody") << "2do Grado"
                            << "TODOS" << QStringList{"0", "0", "0.0%", "0.0"};
  }
  void cards_follow_the_filters() {
    QFETCH(QString, grado);
    QFETCH(QString, turno);
    QFETCH(QStringList, values);
    seed_school();
    open();
    QCOMPARE(card_titles(),
             (QStringList{"Matrícula Activa", "Total Bajas (Ciclo)", "% Bajas vs Total", "Promedio General Ciclo"}));
    // Each choice redraws the cards, so by the count below they have been built again after the
    // first refresh.
    choose("grade_selector", grado);
    choose("shift_selector", turno);
    QCOMPARE(card_values(), values);
    QCOMPARE(cards().size(), 4);  // rebuilt, never piled up
  }

  void chart_has_one_series_per_subject_with_zero_bars_where_a_group_lacks_it() {
    seed_school();
    open();
    QCOMPARE(find<QLabel>(QStringLiteral("chart_title"))->text(),
             QStringLiteral("Promedio por Asignatura y Grupo (Periodo 1)"));
    QCOMPARE(categories(), (QStringList{"1A", "1B"}));
    QCOMPARE(set_labels(), (QStringList{"ESPAÑOL", "INGLÉS", "MATEMÁTICAS"}));
    const QList<QBarSet*> sets = bars()->barSets();
    // One row per subject, one column per group. ESPAÑOL in 1A is (5 + 6) / 2 = 5.5; INGLÉS and
    // MATEMÁTICAS have one grade each in 1A and none in 1B, hence 0.0. The period 2 grade of 10
    // must not enter.
    const QList<QList<qreal>> heights = {{5.5, 9.0}, {8.0, 0.0}, {9.0, 0.0}};
    const QStringList colours = {"#1f77b4", "#ff7f0e", "#2ca02c"};
    for (int j = 0; j < sets.size(); ++j) {
      QCOMPARE(sets[j]->count(), 2);
      QCOMPARE(sets[j]->at(0), heights[j][0]);
      QCOMPARE(sets[j]->at(1), heights[j][1]);
      QCOMPARE(sets[j]->color().name(), colours[j]);
    }

    // The pass line: first in the legend, red, dashed, at 6.0 across the plot.
    const QList<QLegendMarker*> markers = chart()->legend()->markers();
    // A bar series contributes one marker per set, so three subjects and the pass line make four.
    QCOMPARE(markers.size(), 4);
    QCOMPARE(markers[0]->label(), QStringLiteral("Mínimo Aprobatorio (6.0)"));
    QCOMPARE(markers[1]->label(), QStringLiteral("ESPAÑOL"));
    auto* line = qobject_cast<QLineSeries*>(markers[0]->series());
    QVERIFY(line);
    QCOMPARE(line->pen().color().name(), QStringLiteral("#ff0000"));
    QCOMPARE(line->pen().style(), Qt::DashLine);
    const QList<QPointF> points = line->points();
    QCOMPARE(points.size(), 2);
    // Categories sit at 0, 1 and so on, each reaching half a unit to both sides. Two groups
    // therefore span -0.5 to 1.5, and the line must cover that whole width.
    QCOMPARE(points[0], QPointF(-0.5, 6.0));
    QCOMPARE(points[1], QPointF(1.5, 6.0));
    QCOMPARE(chart()->legend()->alignment(), Qt::AlignRight);
    // The screen also has a legend of its own made of labels, which must list the same entries in
    // the same order as the chart's markers.
    QStringList legend;
    for (auto* entry :
         find<QWidget>(QStringLiteral("chart_legend"))->findChildren<QLabel*>(QStringLiteral("legend_entry"))) {
      legend << entry->text();
    }
    QCOMPARE(legend, (QStringList{"Mínimo Aprobatorio (6.0)", "ESPAÑOL", "INGLÉS", "MATEMÁTICAS"}));

    auto* groups = qobject_cast<QBarCategoryAxis*>(chart()->axes(Qt::Horizontal).first());
    QCOMPARE(groups->labelsAngle(), -45);
    auto* scale = qobject_cast<QValueAxis*>(chart()->axes(Qt::Vertical).first());
    QVERIFY(scale);
    QCOMPARE(scale->min(), 0.0);
    QCOMPARE(scale->max(), 10.0);
    QCOMPARE(scale->titleText(), QStringLiteral("Promedio (0 - 10)"));
    QVERIFY(!message()->isVisible());
  }

  // One grade per subject is enough to give it a bar set. Ten colours are used in turn, so index 9
  // has the tenth and index 10 returns to the one at index 0.
  void eleventh_subject_takes_the_first_colour_again() {
    const auto id = student("2C");
    for (int asignatura = 1; asignatura <= 11; ++asignatura) grade(id, asignatura, 1, 8.0);
    open();
    const QList<QBarSet*> sets = bars()->barSets();
    QCOMPARE(sets.size(), 11);
    QCOMPARE(sets[9]->color().name(), QStringLiteral("#17becf"));
    QCOMPARE(sets[10]->color().name(), sets[0]->color().name());
  }

  void period_change_redraws_only_the_chart() {
    seed_school();
    open();
    // The average on the cards covers the whole cycle, so a change of period must leave these
    // values as they are.
    const QStringList before = card_values();
    // QPointer turns null when its object is destroyed, which lets the test see that the old chart
    // was deleted and not merely hidden.
    QPointer<QChart> first = chart();
    choose("period_selector", QStringLiteral("2"));
    QCOMPARE(frame_->current_periodo(), QStringLiteral("2"));
    QCOMPARE(card_values(), before);
    QCOMPARE(find<QLabel>(QStringLiteral("chart_title"))->text(),
             QStringLiteral("Promedio por Asignatura y Grupo (Periodo 2)"));
    // Only one student of 1A has a grade in period 2, so 1B drops out of the axis instead of
    // showing empty bars.
    QCOMPARE(categories(), QStringList{"1A"});
    QCOMPARE(set_labels(), QStringList{"ESPAÑOL"});
    QCOMPARE(bars()->barSets().first()->at(0), 10.0);
    // The replaced chart is gone, and one view shows the new one.
    QVERIFY(first.isNull());
    QCOMPARE(frame_->findChildren<QChartView*>().size(), 1);

    // Another selector keeps the chosen period.
    choose("shift_selector", QStringLiteral("Matutino"));
    QCOMPARE(find<QLabel>(QStringLiteral("chart_title"))->text(),
             QStringLiteral("Promedio por Asignatura y Grupo (Periodo 2)"));
  }

  void repeated_refreshes_replace_the_chart() {
    seed_school();
    open();
    for (int i = 0; i < 5; ++i) {
      QPointer<QChart> shown = chart();
      frame_->refresh();
      // The old chart must be gone by the time refresh() returns, since no event loop turn follows
      // in which a deferred deletion could happen.
      QVERIFY(shown.isNull());
    }
    QCOMPARE(frame_->findChildren<QChartView*>().size(), 1);
    QCOMPARE(cards().size(), 4);
  }

  void empty_report_shows_the_orange_message() {
    seed_school();
    open();
    choose("period_selector", QStringLiteral("3"));
    QVERIFY(message()->isVisible());
    QCOMPARE(message()->text(),
             QStringLiteral("No hay calificaciones cargadas para el Periodo 3 con los filtros seleccionados."));
    QCOMPARE(message()->property("status_kind").toString(), QStringLiteral("warning"));
    // The view was created for period 1 and stays in the frame, only hidden, ready for the next
    // period with grades.
    QVERIFY(!find<QChartView>(QStringLiteral("chart_view"))->isVisible());
    QCOMPARE(card_values(), (QStringList{"3", "1", "25.0%", "7.83"}));

    // Back to a period with grades: the chart returns and the message goes.
    choose("period_selector", QStringLiteral("1"));
    QVERIFY(!message()->isVisible());
    QVERIFY(find<QChartView>(QStringLiteral("chart_view"))->isVisible());
  }

  void empty_store_shows_zeros_and_the_message() {
    open();
    QCOMPARE(card_values(), (QStringList{"0", "0", "0.0%", "0.0"}));
    QCOMPARE(message()->text(),
             QStringLiteral("No hay calificaciones cargadas para el Periodo 1 con los filtros seleccionados."));
    // Here nothing was ever drawn, so there is no view at all, unlike the hidden one left after a
    // chart has been shown.
    QVERIFY(!frame_->findChild<QChartView*>());
  }

  void missing_chart_facility_shows_the_error_box_at_every_refresh() {
    seed_school();
    // Must be set before open(), whose own refresh already shows the first of the two boxes
    // expected below.
    shell_->charts = false;
    open();
    frame_->refresh();
    const QString box =
        QStringLiteral("error|Error Qt Charts|Qt Charts y Qt OpenGL no instalados. No se pueden mostrar las gráficas.");
    QCOMPARE(shell_->fake_dialogs.shown, (QStringList{box, box}));
    QVERIFY(cards().isEmpty());
    QVERIFY(!frame_->findChild<QChartView*>());
  }

  void unreadable_store_is_reported_and_keeps_the_cards() {
    seed_school();
    open();
    // Renaming the table makes the next read of the grades fail while the screen is already
    // showing good values.
    store_->exec("ALTER TABLE Calificaciones RENAME TO CalificacionesPerdidas");
    choose("period_selector", QStringLiteral("2"));
    QVERIFY(message()->isVisible());
    // Only the prefix is compared, because the rest of the text depends on the database's own
    // error.
    QVERIFY(message()->text().startsWith(QStringLiteral("Error al cargar los indicadores: ")));
    QCOMPARE(message()->property("status_kind").toString(), QStringLiteral("error"));
    // A failed read must not clear the cards or turn them to zeros; the error goes to the message
    // label and no dialog opens.
    QCOMPARE(card_values(), (QStringList{"3", "1", "25.0%", "7.83"}));
    QVERIFY(shell_->fake_dialogs.shown.isEmpty());
  }

  // A thin bar says on hover which subject, group and average it is.
  void hovering_a_bar_names_it() {
    seed_school();
    open();
    QBarSet* espanol = bars()->barSets().at(set_labels().indexOf(QStringLiteral("ESPAÑOL")));
    // The signal is sent by hand in place of a mouse movement. Index 0 is the first category, 1A,
    // whose ESPAÑOL average is 5.5.
    emit bars()->hovered(true, 0, espanol);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("ESPAÑOL\nGrupo 1A\nPromedio: 5.5"));
  }

  // Every bar keeps a readable width and every group its label, however many
  // there are: the bars scroll sideways, the title, value axis and legend stay.
  void a_large_school_scrolls_its_bars_sideways() {
    const int groups_per_grade = 11;
    for (char grade : {'1', '2', '3'}) {
      for (int g = 0; g < groups_per_grade; ++g) {
        // Letters run from A to K, so three grades give 33 groups ending in 3K. The temporary
        // string lives until the call returns, long enough because student() copies its text.
        const auto id = student((std::string(1, grade) + static_cast<char>('A' + g)).c_str());
        // The remainder keeps the grades between 5.0 and 10.0: subject 5 gets 10.0 and subject 6
        // gets 5.0. None is zero, so each of the 13 subjects has a bar with height.
        for (int asignatura = 1; asignatura <= 13; ++asignatura) grade_of(id, asignatura, 5.0 + (asignatura % 6));
      }
    }
    open();
    QCOMPARE(categories().size(), 33);
    QCOMPARE(categories().last(), QStringLiteral("3K"));
    auto* scroll = find<QScrollArea>(QStringLiteral("chart_scroll"));
    auto* view = find<QChartView>(QStringLiteral("chart_view"));
    QVERIFY(view->width() > scroll->viewport()->width());
    QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    // Divides the plot among 33 groups and 0.8 of each group among 13 subjects. Eight pixels per
    // bar need a plot at least 8 * 13 / 0.8 * 33 = 4290 wide, far beyond the 1100 of the frame.
    const double bar = chart()->plotArea().width() / 33 * 0.8 / 13;
    QVERIFY2(bar >= 8.0, qPrintable(QString::number(bar)));
    // Scrolled to the end, the fixed parts are where they were.
    const auto fixed = {find<QWidget>(QStringLiteral("chart_title")), find<QWidget>(QStringLiteral("chart_axis")),
                        find<QWidget>(QStringLiteral("chart_legend"))};
    QList<QPoint> before;
    // Positions are taken relative to the frame, so a part that moved with the scrolled content
    // would show a different point afterwards.
    for (QWidget* w : fixed) before << w->mapTo(frame_.get(), QPoint());
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    int i = 0;
    for (QWidget* w : fixed) {
      QCOMPARE(w->mapTo(frame_.get(), QPoint()), before[i++]);
      QVERIFY(w->isVisible());
    }
    // One group of an ordinary school fits without scrolling.
    choose("grade_selector", QStringLiteral("1er Grado"));
    // Leaves grades only for the first student, in 1A. The delete bypasses the screen, so choosing
    // period 1 again, though already selected, is what makes it read the store anew.
    store_->exec("DELETE FROM Calificaciones WHERE id_estudiante > 1");
    choose("period_selector", QStringLiteral("1"));
    QCOMPARE(categories(), QStringList{QStringLiteral("1A")});
    // The view pointer taken before the redraws is still used here, so the view must survive them
    // while only its chart is replaced.
    QCOMPARE(view->width(), scroll->viewport()->width());
  }
};

// Supplies main(), which creates the QApplication and runs the private slots. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DashboardFrameTest)
#include "dashboard_frame_test.moc"
