// The student screen's workbook buttons through the dialog and opener
// seams: importing a list (with and without failures, a file that is not a
// workbook, a cancelled dialog) and writing the import template.
#include "modules/control_escolar.h"
#include "modules/reportes.h"
#include "screens/control_escolar_frame.h"
#include "screens/record_table.h"
#include "support/fake_shell.h"
#include "support/test_store.h"
#include "support/widgets.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace tivoran;
using testing::FakeShell;
using testing::TestStore;
namespace fs = std::filesystem;

namespace {

// Row and column indexes map straight onto the sheet, so rows[0] is the header on sheet row 1 and
// rows[2] lands on row 3, the number the log messages quote.
void write_workbook(const fs::path& path, const std::vector<std::vector<const char*>>& rows) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // A blank cell is passed as "" and never written, so the importer meets an absent cell. The
      // pointer is dereferenced here, so a null entry is not allowed.
      if (*rows[r][c])
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), rows[r][c], nullptr);
    }
  }
  // Closing is what writes the file to disk and frees the book with its sheet, so an import may
  // only follow this call.
  workbook_close(book);
}

}  // namespace

// Qt Test runs init before each private slot and cleanup after it, so no test sees another's rows,
// files or dialogs. Within one test the shell keeps recording: shown and opened grow with each
// click, and the checks index into them by position.
class ImportacionFrameTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<testing::WorkingDirectory> cwd_;
  std::unique_ptr<ControlEscolar> registro_;
  std::unique_ptr<Reportes> reportes_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<ControlEscolarFrame> frame_;

  // Looks the widget up by object name under the current frame on each call, so no pointer is kept
  // from a frame that init has since replaced.
  template <typename T>
  T* find(const char* name) {
    return tivoran::testing::find<T>(frame_.get(), QLatin1String(name));
  }
  QLabel* status() { return find<QLabel>("reg_status"); }
  // The kind is a dynamic property on the label; if it was never set, this gives an empty string
  // and the comparison fails.
  QString kind() { return status()->property("status_kind").toString(); }
  // The tests read the status right after this returns, so the button's work has to finish inside
  // the click.
  void click(const char* name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }

 private slots:
  // The order matters: the store comes first because the modules are built on it, and the frame
  // last because it takes the shell and both modules.
  void init() {
    store_ = std::make_unique<TestStore>();
    cwd_ = std::make_unique<testing::WorkingDirectory>(store_->dir());
    // The kReemplazar text is joined to the end of the statement, so the literal must not end in a
    // semicolon.
    store_->exec(
        "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027'), "
        "('CCT_INSTITUCION', '09DST0012K')" +
        std::string(tivoran::testing::kReemplazar));
    registro_ = std::make_unique<ControlEscolar>(store_->store());
    reportes_ = std::make_unique<Reportes>(store_->store());
    shell_ = std::make_unique<FakeShell>();
    frame_ = std::make_unique<ControlEscolarFrame>(nullptr, *shell_, *registro_, *reportes_);
    // The simulated click aims at the centre of a button, so the frame gets a size and is shown
    // before any test clicks.
    frame_->resize(1100, 700);
    frame_->show();
    frame_->refresh();
  }
  // Tears down in reverse of init: the frame before the store its modules use, and the working
  // directory before the store whose directory it was given.
  void cleanup() {
    frame_.reset();
    cwd_.reset();
    store_.reset();
  }

  void import_with_failures_opens_the_log_and_refreshes_the_table() {
    const fs::path book = store_->dir() / "lista.xlsx";
    // Row 2 is valid apart from its lower-case CURP; row 3 has no name and must fail alone,
    // without undoing row 2.
    write_workbook(book, {{"CURP", "NOMBRE", "GRUPO", "TURNO"},
                          {"goma080512hdfrrna1", "Ana Gómez", "1A", "Matutino"},
                          {"PELJ090101HDFRRN05", "", "1A", "Matutino"}});
    // The fake file dialog answers with this path, so it has to be set before the click.
    shell_->fake_dialogs.next_file = QString::fromStdString(book.string());
    click("import_button");
    QCOMPARE(status()->text(), QStringLiteral("Importación completada con errores."));
    QCOMPARE(kind(), QStringLiteral("warning"));
    const QStringList shown = shell_->fake_dialogs.shown;
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0), QStringLiteral("open_file|Seleccionar Archivo Excel (.xlsx)|Archivos Excel (*.xlsx)"));
    // "Fila 3" counts the header as row 1: Ana is row 2 and the nameless student row 3.
    QCOMPARE(shown.at(1),
             QStringLiteral("text|Log de Errores de Importación|Resultado: Importación finalizada. Éxito: 1. "
                            "Fallidos: 1.\n\n--- DETALLE DE ERRORES ---\nFila 3: Datos incompletos."));
    auto* table = find<RecordTableView>("student_table");
    // The test never calls refresh after the import, so a count of 1 shows that the frame reloaded
    // the table itself.
    QCOMPARE(table->records()->rowCount(), 1);
    bool curp_shown = false;
    // Searches every column, so moving the CURP column does not break the test. The expected value
    // is upper case although the workbook held it in lower case.
    for (int c = 0; c < table->records()->columnCount(); ++c) {
      curp_shown |= table->records()->index(0, c).data().toString() == QStringLiteral("GOMA080512HDFRRNA1");
    }
    QVERIFY(curp_shown);
  }

  // The cases share one frame and one shell, so their order counts: the cancelled dialog is
  // checked against the status left by the missing column.
  void import_outcomes_without_a_log() {
    // Header only: a green summary and no window.
    const fs::path book = store_->dir() / "vacia.xlsx";
    write_workbook(book, {{"CURP", "NOMBRE_COMPLETO", "GRUPO", "TURNO"}});
    shell_->fake_dialogs.next_file = QString::fromStdString(book.string());
    click("import_button");
    QCOMPARE(status()->text(), QStringLiteral("Importación finalizada. Éxito: 0. Fallidos: 0."));
    QCOMPARE(kind(), QStringLiteral("success"));

    // Not a workbook: the reading error in red, no window.
    std::ofstream(store_->dir() / "notas.xlsx") << "no soy un libro";
    // The stream above is a temporary, closed at the end of its statement, so the text is on disk
    // before the import opens it.
    shell_->fake_dialogs.next_file = QString::fromStdString((store_->dir() / "notas.xlsx").string());
    click("import_button");
    // Only the prefix is compared; the detail after it is left open.
    QVERIFY(status()->text().startsWith(QStringLiteral("Error fatal al leer el archivo Excel: ")));
    QCOMPARE(kind(), QStringLiteral("error"));

    // A missing column names it.
    write_workbook(book, {{"CURP", "NOMBRE_COMPLETO", "GRUPO"}});
    shell_->fake_dialogs.next_file = QString::fromStdString(book.string());
    click("import_button");
    // There are no data rows here either, yet the result is an error and not "Éxito: 0", so the
    // header is checked even when nothing follows it.
    QCOMPARE(status()->text(), QStringLiteral("Error: El archivo Excel debe contener la columna 'TURNO'."));

    // Cancelled dialog: nothing happens.
    shell_->fake_dialogs.next_file.clear();
    // An empty next_file is how the fake dialog reports a cancel.
    click("import_button");
    QCOMPARE(status()->text(), QStringLiteral("Error: El archivo Excel debe contener la columna 'TURNO'."));
    // The list was not cleared between cases, so this loop covers all four imports at once.
    for (const QString& entry : shell_->fake_dialogs.shown) QVERIFY(!entry.startsWith(QStringLiteral("text|")));
  }

  void values_outside_the_lists_are_registered_and_named_in_the_log() {
    const fs::path book = store_->dir() / "lista.xlsx";
    // "1a" and " matutino " differ from the listed values only in case and spaces and are
    // corrected to "1A" and "Matutino"; "Nocturno" matches no shift and is kept as typed.
    write_workbook(book, {{"CURP", "NOMBRE", "GRUPO", "TURNO"},
                          {"GOMA080512HDFRRNA1", "Ana Gómez", "1a", " matutino "},
                          {"PELJ090101HDFRRN05", "Juan Pérez", "2B", "Nocturno"}});
    shell_->fake_dialogs.next_file = QString::fromStdString(book.string());
    click("import_button");
    // With no failed row the text says "advertencias" instead of "errores", while the kind stays
    // "warning" for both.
    QCOMPARE(status()->text(), QStringLiteral("Importación completada con advertencias."));
    QCOMPARE(kind(), QStringLiteral("warning"));
    QCOMPARE(shell_->fake_dialogs.shown.size(), 2);
    // Both rows count as successes. Only row 3 is named, so correcting case and spaces in row 2
    // raises no warning.
    QCOMPARE(
        shell_->fake_dialogs.shown.at(1),
        QStringLiteral("text|Log de Errores de Importación|Resultado: Importación finalizada. Éxito: 2. Fallidos: 0."
                       "\n\n--- ADVERTENCIAS ---\nFila 3 (PELJ090101HDFRRN05): el turno \"Nocturno\" no es "
                       "Matutino ni Vespertino; se guardó como está y el alumno no aparecerá al filtrar por turno."));
    // The table shows the fixed values the first row meant.
    auto* table = find<RecordTableView>("student_table");
    QCOMPARE(table->records()->rowCount(), 2);
    QStringList shown;
    // Reads the first table row, which has to be Ana's. The check below compares whole cells, so
    // an untrimmed " matutino " would not pass.
    for (int c = 0; c < table->records()->columnCount(); ++c) shown << table->records()->index(0, c).data().toString();
    QVERIFY(shown.contains(QStringLiteral("1A")) && shown.contains(QStringLiteral("Matutino")));
  }

  void template_is_written_and_its_folder_opened() {
    click("template_button");
    QCOMPARE(shell_->fake_dialogs.shown.size(), 1);
    QCOMPARE(shell_->fake_dialogs.shown.at(0),
             QStringLiteral("info|Plantilla Generada|La plantilla se guardó exitosamente en:\n"
                            "assets/templates/Plantilla_Importacion_Estudiantes.xlsx"));
    QVERIFY(fs::exists("assets/templates/Plantilla_Importacion_Estudiantes.xlsx"));
    QCOMPARE(shell_->opened.size(), 1u);
    // The opener receives the folder, not the workbook inside it.
    QCOMPARE(shell_->opened.at(0), fs::path("assets/templates"));

    // A folder that cannot be made: the error box, nothing opened.
    fs::remove_all("assets/templates");
    // A plain file now holds the folder's name, so the folder cannot be created. The real folder
    // has to be removed first, or this stream could not open.
    std::ofstream("assets/templates") << "un archivo donde va la carpeta";
    click("template_button");
    // Index 1, because the information box from the first click is still at index 0.
    QVERIFY(shell_->fake_dialogs.shown.at(1).startsWith(QStringLiteral("error|Error|Fallo al generar la plantilla: ")));
    QCOMPARE(shell_->opened.size(), 1u);
  }
};

// Supplies main with a QApplication and runs the slots. The .moc include below is needed because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ImportacionFrameTest)
#include "importacion_frame_test.moc"
