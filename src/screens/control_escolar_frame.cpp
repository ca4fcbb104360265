/*
 * Runs the enrolment screen: a filterable student table on the right and, on the left, a stack of
 * three forms that register a student, edit one, or show a past year's record. The filters and
 * search box feed one list query, and a double click loads the student into the form that suits
 * the chosen cycle. That choice is held in selected_student_id_ and selected_name_, which the
 * action buttons use and a failed read leaves untouched. Actions clear the old messages first, so
 * a result has to be written after any call that clears them again.
 */
#include "screens/control_escolar_frame.h"

#include "core/dates.h"
#include "core/errors.h"
#include "core/text.h"
#include "documents/pdf_generator.h"
#include "modules/reportes.h"
#include "screens/labels.h"
#include "screens/record_table.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>

namespace tivoran {
namespace {

// On screen this word means "no restriction"; update_student_list turns it into an empty string
// before querying. It also labels the cycle filter's first item while the current cycle is
// unknown.
const QString kTodos = QStringLiteral("TODOS");
// The CURP field has no limit, so that a 19th character can still be
// warned about; the name field takes what the registry takes.
constexpr int kLimiteLista = 30;
// A pause this long in the search box's typing runs the search.
constexpr std::chrono::milliseconds kPausaBusqueda{250};

// Three grades by eleven letters give 33 codes, "1A" to "1K", then "2A" up to "3K". The drop-downs
// offer them in this order, so index 0, the fallback for an unknown group in the past form, is
// "1A".
QStringList group_codes() {
  QStringList codes;
  for (QChar grade : {QChar('1'), QChar('2'), QChar('3')}) {
    for (char letter = 'A'; letter <= 'K'; ++letter) codes << QString(grade) + QChar(letter);
  }
  return codes;
}

QStringList to_qstrings(const std::vector<std::string>& values) {
  QStringList list;
  for (const auto& v : values) list << to_qstring(v);
  return list;
}

// The text colour follows the resting colour's lightness on Qt's 0 to 255 scale, the mean of the
// strongest and weakest channel. Gray BE BE BE gives 190, above 160, so its text is black; dark
// green 00 64 00 gives 50, so its text is white. The hover colour takes no part in the choice.
QPushButton* colored_button(const QString& text, const QString& name, QColor color, QColor hover, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setStyleSheet(theme::button_style(color, hover, color.lightness() > 160 ? Qt::black : Qt::white));
  return button;
}

const QColor kGray(0xBE, 0xBE, 0xBE);  // X11 "gray"
const QColor kGrayHover(0x66, 0x66, 0x66);
const QColor kDarkGreen(0x00, 0x64, 0x00);
const QColor kDarkGreenHover(0x00, 0x4D, 0x00);

// Widgets of a label-and-field form, one row each.
struct FormBuilder {
  QGridLayout* grid;
  QWidget* parent;
  // Next free grid row. A field takes two rows, one for its label and one for itself; callers that
  // place their own widgets must advance it with row++ or the next widget lands on the same cell.
  int row = 0;

  // The returned field belongs to its Qt parent, so the caller keeps the pointer without deleting
  // it. The object name is how the field can be found from outside the form.
  QLineEdit* text_field(const QString& label, const QString& name, bool read_only = false) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFixedWidth(200);
    field->setReadOnly(read_only);
    // What the CURP fills in, and the ID, can be read and copied after a
    // click, but Tab goes past them to the next field that takes typing.
    if (read_only) field->setFocusPolicy(Qt::ClickFocus);
    add(label, field);
    return field;
  }
  void add(const QString& label, QWidget* field) {
    // A screen reader names the field after its label, and Alt with the
    // label's underlined letter moves the cursor into it.
    auto* caption = new QLabel(label, parent);
    caption->setBuddy(field);
    // Drops the shortcut mark and the last character, so "Est&atus:" becomes "Estatus". Labels
    // passed in must therefore end in a single punctuation mark, or a letter of the name is lost.
    field->setAccessibleName(QString(label).remove(QLatin1Char('&')).chopped(1));
    // Label above its field: the form column stays narrow and the student
    // table gets the width its CURPs need.
    grid->addWidget(caption, row++, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(field, row++, 0, 1, 2, Qt::AlignLeft);
  }
};

}  // namespace

// The history reader is built on the registry's own store, so current and past lists come from the
// same data. The forms are built before the table panel and the first queries, because those
// queries report errors on labels that the forms create.
ControlEscolarFrame::ControlEscolarFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar,
                                         Reportes& reportes)
    : Frame(parent),
      app_(app),
      control_escolar_(control_escolar),
      reportes_(reportes),
      historial_(control_escolar.store()) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);
  auto* title = heading(QStringLiteral("MÓDULO DE CONTROL ESCOLAR: GESTIÓN DE MATRÍCULA"), 20, this);
  grid->addWidget(title, 0, 0, 1, 2, Qt::AlignLeft);

  // The widget on top of this stack doubles as the screen's state: visible_status_label,
  // re_enrol_event, set_status_selected and generate_boleta_event compare it with the form
  // pointers to learn what the user is looking at.
  form_area_ = new QStackedWidget(this);
  form_area_->setObjectName(QStringLiteral("form_area"));
  register_form_ = build_register_form();
  edit_form_ = build_edit_form();
  form_area_->addWidget(register_form_);
  form_area_->addWidget(edit_form_);
  past_form_ = build_past_form();
  form_area_->addWidget(past_form_);
  form_area_->setCurrentWidget(register_form_);
  // The width of the empty forms: a long message wraps instead of taking
  // width from the student table.
  form_area_->setFixedWidth(std::max(register_form_->sizeHint().width(), edit_form_->sizeHint().width()));
  // The whole column's height: a status line that wraps to several lines
  // is never cut by a height taken from the form's first layout.
  grid->addWidget(form_area_, 1, 0);
  grid->addWidget(build_table_panel(), 1, 1);

  // The cycle box is filled first because the list query reads its current item.
  // update_group_filter then ends in update_student_list, which gives the opening list with one
  // query.
  update_cycle_filter();
  update_group_filter(kTodos);
}

// Birth date, sex and age are read-only here and are filled from the CURP by update_curp_data_reg.
// register_student later takes the birth date from that field instead of decoding the CURP again.
QWidget* ControlEscolarFrame::build_register_form() {
  auto* form = new QWidget(this);
  form->setObjectName(QStringLiteral("register_form"));
  auto* grid = new QGridLayout(form);
  grid->setVerticalSpacing(3);
  auto* form_title = heading(QStringLiteral("REGISTRO DE ESTUDIANTE"), 16, form);
  form_title->setWordWrap(true);  // two lines rather than a wider form column
  grid->addWidget(form_title, 0, 0, 1, 2);
  // Starts at row 1 because the title holds row 0.
  FormBuilder rows{grid, form, 1};
  reg_entries_["curp"] = rows.text_field(QStringLiteral("&CURP:"), QStringLiteral("reg_curp"));
  reg_entries_["nombre_completo"] =
      rows.text_field(QStringLiteral("&Nombre Completo:"), QStringLiteral("reg_nombre_completo"));
  reg_entries_["fecha_nacimiento"] =
      rows.text_field(QStringLiteral("&Fecha Nacimiento:"), QStringLiteral("reg_fecha_nacimiento"), true);
  reg_entries_["sexo"] = rows.text_field(QStringLiteral("&Sexo:"), QStringLiteral("reg_sexo"), true);
  reg_entries_["edad"] = rows.text_field(QStringLiteral("&Edad:"), QStringLiteral("reg_edad"), true);
  reg_grupo_ = drop_down(group_codes(), QStringLiteral("reg_grupo"), form);
  reg_grupo_->setFixedWidth(200);
  rows.add(QStringLiteral("&Grado/Grupo:"), reg_grupo_);
  reg_turno_ = drop_down(to_qstrings(kTurnos), QStringLiteral("reg_turno"), form);
  reg_turno_->setFixedWidth(200);
  rows.add(QStringLiteral("&Turno:"), reg_turno_);

  // Made in the order they stand on screen, which is the order Tab takes.
  auto* register_button = new QPushButton(QStringLiteral("Registrar Estudiante"), form);
  register_button->setObjectName(QStringLiteral("register_button"));
  auto* import_button = colored_button(QStringLiteral("Importar desde Excel"), QStringLiteral("import_button"),
                                       kDarkGreen, kDarkGreenHover, form);
  // An empty row with a minimum height serves as the gap between the fields and the buttons; the
  // increment reserves it so that no widget is put there.
  grid->setRowMinimumHeight(rows.row++, 6);
  grid->addWidget(register_button, rows.row++, 0, 1, 2);
  grid->addWidget(import_button, rows.row++, 0, 1, 2);
  grid->setRowMinimumHeight(rows.row++, 15);
  auto* template_button = colored_button(QStringLiteral("Descargar Plantilla Excel"), QStringLiteral("template_button"),
                                         kGray, kGrayHover, form);
  grid->addWidget(template_button, rows.row++, 0, 1, 2);
  reg_status_label_ = new QLabel(form);
  reg_status_label_->setObjectName(QStringLiteral("reg_status"));
  reg_status_label_->setWordWrap(true);
  grid->addWidget(reg_status_label_, rows.row++, 0, 1, 2);
  // The row is not advanced: this is the first one after the last widget, and being the sole row
  // with a stretch factor it takes up the spare height.
  grid->setRowStretch(rows.row, 1);  // the form stays at the top of its column

  reg_entries_["nombre_completo"]->setMaxLength(kMaximoCaracteresNombre);
  // Checked at every change the user makes (typing, deleting, pasting),
  // never at a key that changes nothing: the release of the Enter that
  // registered lands in this emptied field and would put the warning of an
  // empty CURP over the line that says the student was registered.
  connect(reg_entries_["curp"], &QLineEdit::textEdited, this, &ControlEscolarFrame::update_curp_data_reg);
  connect(register_button, &QPushButton::clicked, this, &ControlEscolarFrame::register_student);
  // Enter anywhere in the form registers, as the button does.
  for (QLineEdit* field :
       {reg_entries_["curp"], reg_entries_["nombre_completo"], reg_grupo_->lineEdit(), reg_turno_->lineEdit()}) {
    // lineEdit() is null for a combo box that cannot be typed in, so the group and shift boxes of
    // this form must stay editable for these connections to work.
    connect(field, &QLineEdit::returnPressed, this, &ControlEscolarFrame::register_student);
  }
  connect(import_button, &QPushButton::clicked, this, &ControlEscolarFrame::import_students_event);
  connect(template_button, &QPushButton::clicked, this, &ControlEscolarFrame::download_template_event);
  return form;
}

// The ID field is more than a display: save_edit reads the student to change from it. Enter is not
// connected to saving here, unlike in the registration form, so a change is stored only through
// the button.
QWidget* ControlEscolarFrame::build_edit_form() {
  auto* form = new QWidget(this);
  form->setObjectName(QStringLiteral("edit_form"));
  auto* grid = new QGridLayout(form);
  grid->setVerticalSpacing(3);
  auto* form_title = heading(QStringLiteral("EDICIÓN DE ESTUDIANTE"), 16, form);
  form_title->setWordWrap(true);  // two lines rather than a wider form column
  grid->addWidget(form_title, 0, 0, 1, 2);
  FormBuilder rows{grid, form, 1};
  edit_entries_["id_estudiante"] =
      rows.text_field(QStringLiteral("&ID Estudiante:"), QStringLiteral("edit_id_estudiante"), true);
  edit_entries_["curp"] = rows.text_field(QStringLiteral("&CURP:"), QStringLiteral("edit_curp"));
  edit_entries_["nombre_completo"] =
      rows.text_field(QStringLiteral("&Nombre Completo:"), QStringLiteral("edit_nombre_completo"));
  edit_entries_["fecha_nacimiento"] =
      rows.text_field(QStringLiteral("&Fecha Nacimiento:"), QStringLiteral("edit_fecha_nacimiento"), true);
  edit_entries_["sexo"] = rows.text_field(QStringLiteral("&Sexo:"), QStringLiteral("edit_sexo"), true);
  edit_entries_["edad"] = rows.text_field(QStringLiteral("&Edad:"), QStringLiteral("edit_edad"), true);
  edit_grupo_ = drop_down(group_codes(), QStringLiteral("edit_grupo"), form);
  edit_grupo_->setFixedWidth(200);
  rows.add(QStringLiteral("&Grado/Grupo:"), edit_grupo_);
  edit_turno_ = drop_down(to_qstrings(kTurnos), QStringLiteral("edit_turno"), form);
  edit_turno_->setFixedWidth(200);
  rows.add(QStringLiteral("&Turno:"), edit_turno_);
  // Only the four statuses exist: a typed status would drop the student out
  // of every list and figure.
  edit_estatus_ = drop_down(to_qstrings(kEstatus), QStringLiteral("edit_estatus"), form, false);
  edit_estatus_->setFixedWidth(200);
  rows.add(QStringLiteral("Est&atus:"), edit_estatus_);

  grid->setRowMinimumHeight(rows.row++, 10);
  grid->addWidget(heading(QStringLiteral("DOCUMENTOS"), 14, form), rows.row++, 0, 1, 2);
  auto* photo_button = new QPushButton(QStringLiteral("Subir Foto"), form);
  photo_button->setObjectName(QStringLiteral("photo_button"));
  auto* credential_button = new QPushButton(QStringLiteral("Generar Credencial PDF"), form);
  credential_button->setObjectName(QStringLiteral("credential_button"));
  grid->addWidget(photo_button, rows.row++, 0, 1, 2);
  grid->addWidget(credential_button, rows.row++, 0, 1, 2);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(4);
  auto* save_button = colored_button(QStringLiteral("Guardar Cambios"), QStringLiteral("save_button"), kDarkGreen,
                                     kDarkGreenHover, form);
  auto* back_button =
      colored_button(QStringLiteral("Volver a Registro"), QStringLiteral("back_button"), kGray, kGrayHover, form);
  for (QPushButton* button : {save_button, back_button}) {
    // Side by side within the form's width: a narrower padding keeps both texts whole.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 6px 2px; }"));
    bar->addWidget(button, 1);
  }
  grid->addLayout(bar, rows.row++, 0, 1, 2);
  edit_status_label_ = new QLabel(form);
  edit_status_label_->setObjectName(QStringLiteral("edit_status"));
  edit_status_label_->setWordWrap(true);
  grid->addWidget(edit_status_label_, rows.row++, 0, 1, 2);
  grid->setRowStretch(rows.row, 1);

  edit_entries_["nombre_completo"]->setMaxLength(kMaximoCaracteresNombre);
  connect(edit_entries_["curp"], &QLineEdit::textEdited, this, &ControlEscolarFrame::update_curp_data_edit);
  connect(save_button, &QPushButton::clicked, this, &ControlEscolarFrame::save_edit);
  connect(back_button, &QPushButton::clicked, this, &ControlEscolarFrame::show_register_form);
  connect(photo_button, &QPushButton::clicked, this, &ControlEscolarFrame::upload_photo_event);
  connect(credential_button, &QPushButton::clicked, this, &ControlEscolarFrame::generate_credential_event);
  return form;
}

// The form is built once and refilled by show_past_record for each student. The fields are kept in
// past_entries_ under the same keys that method uses, so a key renamed here has to be renamed
// there too.
QWidget* ControlEscolarFrame::build_past_form() {
  auto* form = new QWidget(this);
  form->setObjectName(QStringLiteral("past_form"));
  auto* grid = new QGridLayout(form);
  grid->setVerticalSpacing(3);
  past_title_ = heading(QString(), 16, form);
  past_title_->setObjectName(QStringLiteral("past_title"));
  past_title_->setWordWrap(true);
  grid->addWidget(past_title_, 0, 0, 1, 2);
  past_note_ = new QLabel(form);
  past_note_->setObjectName(QStringLiteral("past_note"));
  set_status(past_note_, QStringLiteral("Ciclo pasado: solo lectura."), StatusKind::Warning);
  grid->addWidget(past_note_, 1, 0, 1, 2);
  // Label and value side by side: the whole record fits above the actions
  // at the usual window size.
  int row = 2;
  for (const auto& [key, label] :
       {std::pair{"id_estudiante", "ID:"}, std::pair{"folio", "Folio:"}, std::pair{"curp", "CURP:"},
        std::pair{"nombre_completo", "Nombre:"}, std::pair{"grupo", "Grupo:"}, std::pair{"turno", "Turno:"},
        std::pair{"estatus", "Estatus:"}}) {
    auto* field = new QLineEdit(form);
    field->setObjectName(QStringLiteral("past_") + QString::fromLatin1(key));
    field->setReadOnly(true);
    // Same rule as for the read-only fields of the other forms: a click allows copying, while Tab
    // skips the field.
    field->setFocusPolicy(Qt::ClickFocus);
    field->setFixedWidth(160);
    field->setAccessibleName(QString::fromUtf8(label).chopped(1));
    grid->addWidget(new QLabel(QString::fromUtf8(label), form), row, 0, Qt::AlignLeft);
    grid->addWidget(field, row++, 1, Qt::AlignLeft);
    past_entries_[QString::fromLatin1(key)] = field;
  }
  // Used just as a row counter from here on. The title and the note take rows 0 and 1 and the
  // seven fields rows 2 to 8, so it starts at 9.
  FormBuilder rows{grid, form, row};
  past_now_label_ = new QLabel(form);
  past_now_label_->setObjectName(QStringLiteral("past_now"));
  past_now_label_->setWordWrap(true);
  grid->addWidget(past_now_label_, rows.row++, 0, 1, 2);

  // Shown only for a student who left in that cycle and is in no later one.
  re_enrol_box_ = new QWidget(form);
  // The re-enrolment controls sit in a widget with a grid of its own, so show_past_record can show
  // or hide labels, boxes and button with one call. The second builder counts that inner grid's
  // rows from 0.
  auto* box = new QGridLayout(re_enrol_box_);
  box->setContentsMargins(0, 6, 0, 0);
  box->setVerticalSpacing(3);
  FormBuilder choose{box, re_enrol_box_, 0};
  // Not editable, so the text handed to the re-enrolment is one of the listed codes, and
  // preselecting the old group has to go through findText and an index.
  past_grupo_ = drop_down(group_codes(), QStringLiteral("re_enrol_grupo"), re_enrol_box_, false);
  past_grupo_->setFixedWidth(200);
  choose.add(QStringLiteral("&Grado/Grupo en el ciclo actual:"), past_grupo_);
  past_turno_ = drop_down(to_qstrings(kTurnos), QStringLiteral("re_enrol_turno"), re_enrol_box_, false);
  past_turno_->setFixedWidth(200);
  choose.add(QStringLiteral("&Turno en el ciclo actual:"), past_turno_);
  auto* re_enrol = colored_button(QStringLiteral("Reinscribir en el ciclo actual"), QStringLiteral("re_enrol_button"),
                                  kDarkGreen, kDarkGreenHover, re_enrol_box_);
  box->addWidget(re_enrol, choose.row++, 0, 1, 2);
  grid->addWidget(re_enrol_box_, rows.row++, 0, 1, 2);

  auto* back_button =
      colored_button(QStringLiteral("Volver a Registro"), QStringLiteral("past_back_button"), kGray, kGrayHover, form);
  grid->setRowMinimumHeight(rows.row++, 6);
  grid->addWidget(back_button, rows.row++, 0, 1, 2);
  past_status_label_ = new QLabel(form);
  past_status_label_->setObjectName(QStringLiteral("past_status"));
  past_status_label_->setWordWrap(true);
  grid->addWidget(past_status_label_, rows.row++, 0, 1, 2);
  grid->setRowStretch(rows.row, 1);

  connect(re_enrol, &QPushButton::clicked, this, &ControlEscolarFrame::re_enrol_event);
  connect(back_button, &QPushButton::clicked, this, &ControlEscolarFrame::show_register_form);
  return form;
}

// Creates the filters, search box, table and action buttons and connects their signals. No student
// is queried here: the list stays empty until the constructor calls update_group_filter.
QWidget* ControlEscolarFrame::build_table_panel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(heading(QStringLiteral("FILTROS"), 14, panel));

  auto* filters = new QGridLayout;
  QStringList grades{kTodos};
  // The grades are read once, when the screen is built; refresh reloads the cycles and the list
  // but not this box.
  grades << to_qstrings(control_escolar_.obtener_grados_disponibles());
  grade_filter_ = drop_down(grades, QStringLiteral("filter_grado"), panel);
  // Offers no group until a grade is picked; update_group_filter then adds that grade's groups.
  group_filter_ = drop_down({kTodos}, QStringLiteral("filter_grupo"), panel);
  shift_filter_ = drop_down(QStringList{kTodos} << to_qstrings(kTurnos), QStringLiteral("filter_turno"), panel);
  // Past cycles are listed only from the ones on record: no typed cycle.
  cycle_filter_ = drop_down({}, QStringLiteral("filter_ciclo"), panel, false);
  cycle_filter_->setAccessibleName(QStringLiteral("Ciclo escolar"));
  const QList<QPair<QString, QComboBox*>> columns = {{QStringLiteral("Grado:"), grade_filter_},
                                                     {QStringLiteral("Grupo:"), group_filter_},
                                                     {QStringLiteral("Turno:"), shift_filter_},
                                                     {QStringLiteral("Ciclo:"), cycle_filter_}};
  for (int i = 0; i < columns.size(); ++i) {
    filters->addWidget(new QLabel(columns[i].first, panel), 0, i);
    filters->addWidget(columns[i].second, 1, i);
    filters->setColumnStretch(i, 1);
  }
  layout->addLayout(filters);
  search_box_ = new QLineEdit(panel);
  search_box_->setObjectName(QStringLiteral("search_box"));
  search_box_->setPlaceholderText(QStringLiteral("Buscar por nombre o CURP"));
  search_box_->setAccessibleName(QStringLiteral("Buscar por nombre o CURP"));
  search_box_->setClearButtonEnabled(true);
  layout->addWidget(search_box_);
  search_timer_ = new QTimer(this);
  search_timer_->setObjectName(QStringLiteral("search_timer"));
  // Single shot, so one pause in the typing gives one query and the timer then rests until the
  // next edit.
  search_timer_->setSingleShot(true);
  search_timer_->setInterval(kPausaBusqueda);

  layout->addWidget(heading(QStringLiteral("LISTADO DE MATRÍCULA"), 14, panel));
  table_hint_ = heading(QStringLiteral("Doble clic para editar"), 12, panel, true);
  table_hint_->setObjectName(QStringLiteral("table_hint"));
  layout->addWidget(table_hint_);
  table_ = new RecordTableView(
      {QStringLiteral("ID"), QStringLiteral("FOLIO"), QStringLiteral("CURP"), QStringLiteral("NOMBRE COMPLETO"),
       QStringLiteral("GRUPO"), QStringLiteral("TURNO"), QStringLiteral("ESTATUS"), QStringLiteral("CICLO")},
      {1, 2, 3, 5, 1, 2, 2, 2}, QStringLiteral("No se encontraron estudiantes con los filtros seleccionados."), panel);
  table_->setObjectName(QStringLiteral("student_table"));
  table_->setAccessibleName(QStringLiteral("Listado de matrícula"));
  // Only a double click (or Enter) selects: a single click moves the focus
  // and leaves the highlight on the student the actions act on.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  // A little smaller than the forms' text: whole CURPs, groups and statuses
  // side by side with the form at the usual window size.
  QFont table_font = table_->font();
  table_font.setPixelSize(11);
  table_->setFont(table_font);
  table_->horizontalHeader()->setFont(table_font);
  table_->set_stretch_column(3, 170);
  layout->addWidget(table_, 1);
  count_label_ = new QLabel(panel);
  count_label_->setObjectName(QStringLiteral("count_label"));
  count_label_->hide();
  layout->addWidget(count_label_);
  selected_label_ = new QLabel(panel);
  selected_label_->setObjectName(QStringLiteral("selected_label"));
  selected_label_->setWordWrap(true);
  layout->addWidget(selected_label_);

  auto* actions = new QHBoxLayout;
  auto* modify = new QPushButton(QStringLiteral("Modificar Seleccionado"), panel);
  modify->setObjectName(QStringLiteral("modify_button"));
  auto* drop = colored_button(QStringLiteral("Dar de Baja"), QStringLiteral("drop_button"), QColor(0xFF, 0x45, 0x00),
                              QColor(0xCC, 0x37, 0x00), panel);
  auto* enroll = colored_button(QStringLiteral("Dar de Alta (Inscrito)"), QStringLiteral("enroll_button"),
                                QColor(0x32, 0xCD, 0x32), QColor(0x27, 0xA8, 0x27), panel);
  auto* report_card = colored_button(QStringLiteral("Generar Boleta PDF"), QStringLiteral("report_card_button"),
                                     QColor(0x1E, 0x90, 0xFF), QColor(0x14, 0x6F, 0xC6), panel);
  int widest = 0;
  for (auto* button : {modify, drop, enroll, report_card}) {
    // The padding is changed before measuring, because sizeHint must reflect the final style. The
    // widths are applied in a second loop since the widest is known only after the four buttons
    // have been measured.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton { padding: 6px 4px; }"));
    widest = std::max(widest, button->sizeHint().width());
  }
  for (auto* button : {modify, drop, enroll, report_card}) {
    // Equal widths, never narrower than the longest text needs.
    button->setMinimumWidth(widest);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    actions->addWidget(button, 1);
  }
  layout->addLayout(actions);

  // The activated signals come from the user's own choice, not from clear(), addItem() or
  // setCurrentIndex(). The methods that refill these boxes can therefore do so without setting off
  // a query for each step.
  connect(grade_filter_, &QComboBox::textActivated, this, [this](const QString& grade) {
    begin_action();
    update_group_filter(grade);
  });
  connect(group_filter_, &QComboBox::textActivated, this, [this] { filter_chosen(); });
  connect(shift_filter_, &QComboBox::textActivated, this, [this] { filter_chosen(); });
  connect(cycle_filter_, &QComboBox::activated, this, [this] { filter_chosen(); });
  // The list follows the box once the typing pauses, or at once on Enter:
  // a query per key would hold every key up on a large roll.
  connect(search_box_, &QLineEdit::textEdited, this, [this] {
    begin_action();
    // Starting a running timer restarts it. Keys at 0, 100 and 200 ms lead to a single query at
    // about 450 ms.
    search_timer_->start();
  });
  // Enter skips the wait. update_student_list stops the timer itself, so the same text is not
  // searched a second time when the pause would have ended.
  connect(search_box_, &QLineEdit::returnPressed, this, &ControlEscolarFrame::update_student_list);
  connect(search_timer_, &QTimer::timeout, this, &ControlEscolarFrame::update_student_list);
  connect(table_, &RecordTableView::record_activated, this, &ControlEscolarFrame::select_student);
  // The lambda drops the checked flag that clicked carries. Connected directly, the flag could
  // convert to the optional ID, and false would ask for student 0 instead of the selected one.
  connect(modify, &QPushButton::clicked, this, [this] { show_edit_form(); });
  connect(drop, &QPushButton::clicked, this, [this] { set_status_selected(QStringLiteral("Baja")); });
  connect(enroll, &QPushButton::clicked, this, [this] { set_status_selected(QStringLiteral("Inscrito")); });
  connect(report_card, &QPushButton::clicked, this, &ControlEscolarFrame::generate_boleta_event);
  return panel;
}

// Brings the screen up to date with changes made elsewhere. Messages are cleared before the reads,
// so that an error from reading the list remains visible afterwards.
void ControlEscolarFrame::refresh() {
  begin_action();
  // Copied before update_cycle_filter overwrites the member; without the copy there would be
  // nothing to compare with and a change of cycle would go unnoticed.
  const std::optional<std::string> cycle_before = current_cycle_;
  update_cycle_filter();
  // A new cycle moved the students: an edit form opened before it shows a
  // group and status that no longer hold, and saving it would undo the move.
  if (cycle_before != current_cycle_ && selected_student_id_) show_register_form();
  update_student_list();
}

// Rebuilds the cycle box and keeps the user's choice where it still exists. The item data, not the
// text, tells the two kinds of list apart: empty means the current cycle, anything else is the
// past cycle to query. With A current and A and B on record, the box holds "A (actual)" with empty
// data, then B.
void ControlEscolarFrame::update_cycle_filter() {
  // Has to be read before clear() empties the box. On the first call the box has no items, the
  // data converts to an empty string, and the first item is selected below.
  const QString chosen = cycle_filter_->currentData().toString();
  std::vector<std::string> cycles;
  // If the first read fails, current_cycle_ keeps its earlier value and no past cycles are listed;
  // the box still gets its first item, so the list query has something to read.
  try {
    current_cycle_ = control_escolar_.obtener_ciclo_escolar_actual();
    cycles = historial_.obtener_ciclos();
  } catch (const std::exception& e) {
    set_status(reg_status_label_,
               QStringLiteral("Error al leer los ciclos escolares: %1").arg(QString::fromStdString(texto_error(e))),
               StatusKind::Error);
  }
  cycle_filter_->clear();
  // Empty data: the listing of the current cycle, as the registry gives it.
  cycle_filter_->addItem(current_cycle_ ? QStringLiteral("%1 (actual)").arg(to_qstring(*current_cycle_)) : kTodos,
                         QString());
  for (const std::string& cycle : cycles) {
    // The current cycle is already the first item, so it is left out here. While current_cycle_ is
    // empty no string equals it, and each recorded cycle is listed.
    if (cycle != current_cycle_) cycle_filter_->addItem(to_qstring(cycle), to_qstring(cycle));
  }
  // findData returns -1 when the chosen cycle is no longer offered, for instance because it has
  // become the current one; the box then falls back to the current cycle at index 0.
  const int keep = chosen.isEmpty() ? 0 : cycle_filter_->findData(chosen);
  cycle_filter_->setCurrentIndex(keep >= 0 ? keep : 0);
}

void ControlEscolarFrame::begin_action() {
  // Whatever the last action said is stale now, on every form.
  clear_status(reg_status_label_);
  clear_status(edit_status_label_);
  clear_status(past_status_label_);
}

void ControlEscolarFrame::filter_chosen() {
  // Clearing is kept apart from update_student_list because that method also runs after a save or
  // a re-enrolment, where it must not wipe the line just written.
  begin_action();
  update_student_list();
}

// These four labels are the ones written through set_status, whose colouring has to be applied
// again when the theme changes.
void ControlEscolarFrame::apply_theme() {
  table_->apply_theme();
  for (QLabel* label : {reg_status_label_, edit_status_label_, past_status_label_, past_note_}) restyle_status(label);
}

// Puts the selection on screen in two places, the table's highlight and the line below it. It
// reads the two selection members, so callers set or clear both before calling it.
void ControlEscolarFrame::show_selection() {
  table_->records()->set_highlighted_id(selected_student_id_);
  selected_label_->setText(
      selected_student_id_
          ? QStringLiteral("Estudiante seleccionado: %1 (ID %2)").arg(selected_name_).arg(*selected_student_id_)
          : QStringLiteral("Ningún estudiante seleccionado (doble clic en la lista)."));
}

// Decodes the CURP into the three read-only fields and returns the error text, or nothing when it
// decoded. Capitals are applied to a copy, so the user's typing is not altered under the cursor.
std::optional<QString> ControlEscolarFrame::fill_from_curp(QLineEdit* curp, QLineEdit* birth, QLineEdit* sex,
                                                           QLineEdit* age) {
  const DatosCurp datos = ControlEscolar::obtener_datos_curp(to_utf8(curp->text().toUpper()));
  birth->clear();
  sex->clear();
  age->clear();
  // The fields were emptied before this return on purpose: a CURP that stops being valid must not
  // leave the former birth date behind, since register_student would take it as the date to store.
  if (datos.error) return to_qstring(*datos.error);
  birth->setText(to_qstring(datos.fecha_nacimiento.value_or("")));
  sex->setText(to_qstring(datos.sexo.value_or("")));
  // The age is worked out against the registry's own date rather than a clock read here, so both
  // go by the same day.
  age->setText(to_qstring(calcular_edad(datos.fecha_nacimiento.value_or(""), control_escolar_.hoy())));
  return std::nullopt;
}

// Runs at each edit, so the warning shows while a CURP is still incomplete and goes away once it
// decodes. It informs only; register_student makes its own checks.
void ControlEscolarFrame::update_curp_data_reg() {
  const auto error = fill_from_curp(reg_entries_["curp"], reg_entries_["fecha_nacimiento"], reg_entries_["sexo"],
                                    reg_entries_["edad"]);
  if (error) {
    set_status(reg_status_label_, QStringLiteral("Advertencia: ") + *error, StatusKind::Warning);
  } else {
    clear_status(reg_status_label_);
  }
}

void ControlEscolarFrame::update_curp_data_edit() {
  const auto error = fill_from_curp(edit_entries_["curp"], edit_entries_["fecha_nacimiento"], edit_entries_["sexo"],
                                    edit_entries_["edad"]);
  if (error) {
    set_status(edit_status_label_, QStringLiteral("Advertencia de CURP: ") + *error, StatusKind::Warning);
  } else {
    clear_status(edit_status_label_);
  }
}

// Resets the group along with the grade, because a group left over from another grade would match
// nobody. The list is reloaded at the end even if the groups could not be read; the box then
// offers just the unrestricted item.
void ControlEscolarFrame::update_group_filter(const QString& grade) {
  group_filter_->clear();
  group_filter_->addItem(kTodos);
  if (grade != kTodos) {
    try {
      group_filter_->addItems(to_qstrings(control_escolar_.obtener_grupos_por_grado(to_utf8(grade))));
    } catch (const std::exception& e) {
      set_status(reg_status_label_,
                 QStringLiteral("Error al leer los grupos: %1").arg(QString::fromStdString(texto_error(e))),
                 StatusKind::Error);
    }
  }
  group_filter_->setCurrentText(kTodos);
  update_student_list();
}

// Runs the one query behind the table and redraws it, with the filters, search text and cycle as
// they stand. It leaves earlier messages alone unless the query fails. In that case the stored
// list is emptied too, so the table does not show students that no longer answer the filters.
void ControlEscolarFrame::update_student_list() {
  // The list built now reads the search box as it stands: a search still
  // waiting for a pause has nothing left to do.
  search_timer_->stop();
  // Turns the on-screen word for "no restriction" into the empty string that both searches receive
  // for an unused filter; other text, typed or chosen, passes through unchanged.
  const auto filter = [](QComboBox* combo) {
    const QString text = combo->currentText();
    return text == kTodos ? std::string() : to_utf8(text);
  };
  std::int64_t total = 0;
  table_hint_->setText(cycle_filter_->currentData().toString().isEmpty()
                           ? QStringLiteral("Doble clic para editar")
                           : QStringLiteral("Doble clic para ver el expediente de ese ciclo"));
  try {
    const QString past_cycle = cycle_filter_->currentData().toString();
    ListaEstudiantes lista =
        past_cycle.isEmpty()
            ? control_escolar_.buscar_estudiantes(filter(grade_filter_), filter(group_filter_), filter(shift_filter_),
                                                  to_utf8(search_box_->text()), kLimiteLista)
            : historial_.buscar_estudiantes_de_ciclo(to_utf8(past_cycle), filter(grade_filter_), filter(group_filter_),
                                                     filter(shift_filter_), to_utf8(search_box_->text()), kLimiteLista);
    // Kept beyond drawing the table: show_past_record looks up the past year's record in this list
    // instead of querying again.
    current_student_list_ = std::move(lista.estudiantes);
    total = lista.total;
  } catch (const std::exception& e) {
    current_student_list_.clear();
    set_status(visible_status_label(),
               QStringLiteral("Error al cargar estudiantes: %1").arg(QString::fromStdString(texto_error(e))),
               StatusKind::Error);
  }
  // The two vectors are filled in step, so ids[i] belongs to rows[i]. The cells follow the order
  // of the table's headings, and a new column needs a change in both places.
  std::vector<QStringList> rows;
  std::vector<std::int64_t> ids;
  rows.reserve(current_student_list_.size());
  for (const Estudiante& e : current_student_list_) {
    rows.push_back({QString::number(e.id_estudiante), to_qstring(e.folio), to_qstring(e.curp),
                    to_qstring(e.nombre_completo), to_qstring(e.grupo), to_qstring(e.turno), to_qstring(e.estatus),
                    to_qstring(e.ciclo_escolar)});
    ids.push_back(e.id_estudiante);
  }
  table_->set_rows(std::move(rows), std::move(ids));
  const auto shown = static_cast<std::int64_t>(current_student_list_.size());
  // The line appears when the limit cut the list: with 30 rows of 412 it reads "Mostrando 30 de
  // 412", with 12 of 12 it stays hidden. After a failed query both numbers are 0 and it is hidden
  // as well.
  count_label_->setVisible(total > shown);
  count_label_->setText(QStringLiteral("Mostrando %1 de %2; use los filtros o la búsqueda").arg(shown).arg(total));
  // Comes after set_rows so that the highlight is set against the new rows.
  show_selection();
}

// Checks the form, registers the student and empties the form for the next one. On any failure it
// returns before the clearing, so the user can correct what was typed.
void ControlEscolarFrame::register_student() {
  begin_action();
  const QString curp = reg_entries_["curp"]->text().toUpper().trimmed();
  const QString nombre = reg_entries_["nombre_completo"]->text();
  const QString fecha = reg_entries_["fecha_nacimiento"]->text();
  const QString grupo = reg_grupo_->currentText();
  const QString turno = reg_turno_->currentText();
  // A name of blanks only is no name.
  if (curp.isEmpty() || nombre.trimmed().isEmpty() || grupo.isEmpty() || turno.isEmpty()) {
    set_status(reg_status_label_, QStringLiteral("Error: Rellena CURP, Nombre, Grupo y Turno."), StatusKind::Error);
    return;
  }
  // A CURP whose positions 5 to 10 are not a calendar date ("081312", a
  // 13th month) decodes, but gives no birth date to store.
  if (fecha.isEmpty() || !parse_fecha(to_utf8(fecha))) {
    set_status(reg_status_label_, QString::fromUtf8(kErrorFechaCurp), StatusKind::Error);
    return;
  }
  // Holds the new ID or an error text. An exception is turned into the same kind of text below, so
  // a refusal and a failure are reported by one branch.
  std::variant<std::int64_t, std::string> answer;
  std::optional<Estudiante> nuevo;
  try {
    answer = control_escolar_.registrar_estudiante(to_utf8(curp), to_utf8(nombre), to_utf8(fecha), to_utf8(grupo),
                                                   to_utf8(turno), app_.acting_user_id());
    // The record is read back because the success line names the status the registry gave the
    // student, which this form does not ask for.
    if (const auto* id = std::get_if<std::int64_t>(&answer)) nuevo = control_escolar_.obtener_estudiante_por_id(*id);
  } catch (const std::exception& e) {
    answer = "Error al registrar estudiante: " + texto_error(e);
  }
  if (const auto* message = std::get_if<std::string>(&answer)) {
    set_status(reg_status_label_, to_qstring(*message), StatusKind::Error);
    return;
  }
  const auto id = std::get<std::int64_t>(answer);
  set_status(
      reg_status_label_,
      QStringLiteral("¡Registro exitoso! ID: %1 | Estatus: %2").arg(id).arg(to_qstring(nuevo ? nuevo->estatus : "")),
      StatusKind::Success);
  // clear() does not emit textEdited, so emptying the CURP field does not run update_curp_data_reg
  // and the success line stays.
  for (const char* key : {"curp", "nombre_completo", "fecha_nacimiento", "sexo", "edad"}) {
    reg_entries_[QString::fromLatin1(key)]->clear();
  }
  reg_grupo_->setCurrentText(QStringLiteral("1A"));
  reg_turno_->setCurrentText(QStringLiteral("Matutino"));
  update_student_list();
  reg_entries_["curp"]->setFocus();  // ready for the next student
}

void ControlEscolarFrame::select_student(std::int64_t id) {
  // The selection changes only once the student could be read and shown.
  // A past cycle's list shows that year's record, not today's.
  const QString past_cycle = cycle_filter_->currentData().toString();
  if (past_cycle.isEmpty()) {
    show_edit_form(id);
  } else {
    show_past_record(id, to_utf8(past_cycle));
  }
}

// Combines two records of one student: the row of that year's list fills the fields, and today's
// record feeds the line below them and decides on re-enrolment. The student must be found in both.
// Every failure returns before the form or the selection is touched.
void ControlEscolarFrame::show_past_record(std::int64_t id, const std::string& cycle) {
  begin_action();
  const auto in_list = std::find_if(current_student_list_.begin(), current_student_list_.end(),
                                    [&](const Estudiante& e) { return e.id_estudiante == id; });
  std::optional<Estudiante> now;
  try {
    now = control_escolar_.obtener_estudiante_por_id(id);
  } catch (const std::exception& e) {
    set_status(visible_status_label(),
               QStringLiteral("Error al leer el estudiante: %1").arg(to_qstring(texto_error(e))), StatusKind::Error);
    return;
  }
  if (in_list == current_student_list_.end() || !now) {
    set_status(visible_status_label(), QStringLiteral("Error: Estudiante ID %1 no encontrado.").arg(id),
               StatusKind::Error);
    return;
  }
  // A reference into current_student_list_, so the list must not be reloaded while it is in use
  // here.
  const Estudiante& then = *in_list;
  past_cycle_ = cycle;
  past_title_->setText(QStringLiteral("EXPEDIENTE DEL CICLO %1").arg(to_qstring(cycle)));
  past_entries_["id_estudiante"]->setText(QString::number(id));
  past_entries_["folio"]->setText(to_qstring(then.folio));
  past_entries_["curp"]->setText(to_qstring(then.curp));
  past_entries_["nombre_completo"]->setText(to_qstring(then.nombre_completo));
  past_entries_["grupo"]->setText(to_qstring(then.grupo));
  past_entries_["turno"]->setText(to_qstring(then.turno));
  past_entries_["estatus"]->setText(to_qstring(then.estatus));
  // Setting a long text leaves the cursor at its end and the start scrolled out of view in these
  // narrow fields; moving it back shows the beginning.
  for (auto& [key, field] : past_entries_) field->setCursorPosition(0);
  // Re-enrolment is offered when the student's latest record is still in the viewed cycle, its
  // status is "Baja", and that cycle is known not to be the current one. A student who left in A
  // but is now in B gets no offer when A is viewed.
  const bool left_then =
      now->estatus == "Baja" && now->ciclo_escolar == cycle && current_cycle_ && *current_cycle_ != cycle;
  past_now_label_->setText(
      now->ciclo_escolar == cycle
          ? QStringLiteral("Hoy sigue en el ciclo %1 con estatus %2.").arg(to_qstring(cycle), to_qstring(now->estatus))
          : QStringLiteral("Hoy está en el ciclo %1, grupo %2 %3, con estatus %4.")
                .arg(to_qstring(now->ciclo_escolar), to_qstring(now->grupo), to_qstring(now->turno),
                     to_qstring(now->estatus)));
  re_enrol_box_->setVisible(left_then);
  if (left_then) {
    // The old group is where the office usually starts from.
    const int group = past_grupo_->findText(to_qstring(now->grupo));
    // An old group that is no longer among the codes gives index -1, which would leave the box
    // blank; the first code is shown instead. The shift is handled the same way.
    past_grupo_->setCurrentIndex(group >= 0 ? group : 0);
    const int shift = past_turno_->findText(to_qstring(now->turno));
    past_turno_->setCurrentIndex(shift >= 0 ? shift : 0);
  }
  selected_student_id_ = id;
  selected_name_ = to_qstring(now->nombre_completo);
  form_area_->setCurrentWidget(past_form_);
  show_selection();
}

// Moves the student on the past form into the current cycle, then redraws both the list and the
// record from what is now stored.
void ControlEscolarFrame::re_enrol_event() {
  begin_action();
  // The group and shift come from the past form's boxes, so without that form on screen they would
  // not belong to the selected student.
  if (!selected_student_id_ || form_area_->currentWidget() != past_form_) return;
  const std::int64_t id = *selected_student_id_;
  std::string answer;
  try {
    answer = control_escolar_.reinscribir_en_ciclo_actual(id, to_utf8(past_grupo_->currentText()),
                                                          to_utf8(past_turno_->currentText()), app_.acting_user_id());
  } catch (const std::exception& e) {
    answer = "Error al reinscribir: " + texto_error(e);
  }
  // A warning stops here just as an error does, keeping the form and the chosen group and shift as
  // they were.
  if (const StatusKind kind = kind_of_answer(answer); kind != StatusKind::Success) {
    set_status(past_status_label_, to_qstring(answer), kind);
    return;
  }
  // The list of that cycle keeps the student, as the history now has it;
  // the record says where the student is today.
  update_student_list();
  // Needs the list just reloaded, where it looks up the student, and clears the messages as it
  // starts. The answer is therefore written after it, or it would be wiped at once.
  show_past_record(id, past_cycle_);
  set_status(past_status_label_, to_qstring(answer), StatusKind::Success);
}

// Methods that can start from any form use this to place their message. While a student is being
// loaded the stack has not switched yet, so an error appears on the form the user is still looking
// at.
QLabel* ControlEscolarFrame::visible_status_label() const {
  // Without a selection the registration form is on screen, and its line is
  // the one the user can read.
  if (form_area_->currentWidget() == edit_form_) return edit_status_label_;
  if (form_area_->currentWidget() == past_form_) return past_status_label_;
  return reg_status_label_;
}

// Loads today's record for editing. A double click passes the ID; the modify button passes none
// and the selection is used, so pressing it on a past record opens the student's present one. The
// stack and the selection change last, after the read has succeeded.
void ControlEscolarFrame::show_edit_form(std::optional<std::int64_t> id) {
  begin_action();
  if (!id) id = selected_student_id_;
  if (!id) {
    set_status(visible_status_label(),
               QStringLiteral("Error: Selecciona un estudiante de la lista (doble clic) primero."), StatusKind::Error);
    return;
  }
  std::optional<Estudiante> estudiante;
  try {
    estudiante = control_escolar_.obtener_estudiante_por_id(*id);
  } catch (const std::exception& e) {
    set_status(visible_status_label(),
               QStringLiteral("Error al leer el estudiante: %1").arg(QString::fromStdString(texto_error(e))),
               StatusKind::Error);
    return;
  }
  if (!estudiante) {
    set_status(visible_status_label(), QStringLiteral("Error: Estudiante ID %1 no encontrado.").arg(*id),
               StatusKind::Error);
    return;
  }
  edit_entries_["id_estudiante"]->setText(QString::number(estudiante->id_estudiante));
  edit_entries_["curp"]->setText(to_qstring(estudiante->curp));
  edit_entries_["nombre_completo"]->setText(to_qstring(estudiante->nombre_completo));
  // setText does not emit textEdited, so the fields that depend on the CURP must be filled by this
  // explicit call. It writes to the same status label, which is why it comes before the "Editando"
  // line is set.
  update_curp_data_edit();
  // The group and shift boxes are editable, so a stored value that is not among their items is
  // still shown as it is. The status box is not, hence the index lookup that follows.
  edit_grupo_->setCurrentText(to_qstring(estudiante->grupo));
  edit_turno_->setCurrentText(to_qstring(estudiante->turno));
  const int status_index = edit_estatus_->findText(to_qstring(estudiante->estatus));
  edit_estatus_->setCurrentIndex(status_index >= 0 ? status_index : 0);
  set_status(edit_status_label_,
             QStringLiteral("Editando ID: %1 - %2...").arg(*id).arg(to_qstring(estudiante->nombre_completo).left(20)),
             StatusKind::Info);
  selected_student_id_ = *id;
  selected_name_ = to_qstring(estudiante->nombre_completo);
  form_area_->setCurrentWidget(edit_form_);
  show_selection();
}

// Drops the selection and returns to registration. It clears the status lines, so a caller that
// wants to leave a message must set it afterwards. Text already typed in the registration form is
// kept.
void ControlEscolarFrame::show_register_form() {
  selected_student_id_.reset();
  selected_name_.clear();
  form_area_->setCurrentWidget(register_form_);
  begin_action();
  show_selection();
}

// Validates the edit form and sends its editable fields as one change. The birth date, sex and age
// on screen are not part of what is sent.
void ControlEscolarFrame::save_edit() {
  begin_action();
  const QString id_text = edit_entries_["id_estudiante"]->text();
  const QString curp = edit_entries_["curp"]->text().toUpper().trimmed();
  const QString nombre = edit_entries_["nombre_completo"]->text();
  const QString grupo = edit_grupo_->currentText();
  const QString turno = edit_turno_->currentText();
  const QString estatus = edit_estatus_->currentText();
  bool ok = false;
  // The ID comes from the form rather than from the selection, so the change goes to the student
  // whose data the form shows. An empty or non-numeric text leaves ok false and nothing is saved.
  const std::int64_t id = id_text.toLongLong(&ok);
  if (id_text.isEmpty() || !ok) {
    set_status(edit_status_label_, QStringLiteral("Error: No hay estudiante seleccionado."), StatusKind::Error);
    return;
  }
  if (curp.isEmpty() || nombre.trimmed().isEmpty() || grupo.isEmpty() || turno.isEmpty() || estatus.isEmpty()) {
    set_status(edit_status_label_, QStringLiteral("Error: Todos los campos editables son obligatorios."),
               StatusKind::Error);
    return;
  }
  CambiosEstudiante cambios;
  cambios.curp = to_utf8(curp);
  cambios.nombre_completo = to_utf8(nombre);
  cambios.grupo = to_utf8(grupo);
  cambios.turno = to_utf8(turno);
  cambios.estatus = to_utf8(estatus);
  const std::string answer = control_escolar_.actualizar_estudiante(id, cambios);
  if (kind_of_answer(answer) == StatusKind::Warning) {
    set_status(edit_status_label_, to_qstring(answer), StatusKind::Warning);
    // A warning reloads the list as a success does, while an error leaves the table as it is.
    update_student_list();
  } else if (kind_of_answer(answer) == StatusKind::Error) {
    set_status(edit_status_label_, failure_text(QStringLiteral("Error al guardar: "), to_qstring(answer)),
               StatusKind::Error);
  } else {
    set_status(edit_status_label_, QStringLiteral("Cambios guardados para ID %1.").arg(id), StatusKind::Success);
    // Updated before the reload because update_student_list ends by rewriting the selection line
    // from this name; the other way round, the line would show the old one.
    if (selected_student_id_ == id) selected_name_ = nombre;
    update_student_list();
  }
}

// Serves both the drop and the enrol button. It refuses students whose record is not in the
// current cycle, asks before a "Baja", and sends a change that carries the status alone.
void ControlEscolarFrame::set_status_selected(const QString& status) {
  begin_action();
  if (!selected_student_id_) {
    set_status(visible_status_label(), QStringLiteral("Error: Selecciona un estudiante para cambiar el estatus."),
               StatusKind::Error);
    return;
  }
  // Copies, because show_register_form resets both members before the closing message, which still
  // needs the ID and the name.
  const std::int64_t id = *selected_student_id_;
  const QString name = selected_name_;
  // A student whose record is in an earlier cycle would change status
  // there and stay out of this year's lists.
  try {
    const auto student = control_escolar_.obtener_estudiante_por_id(id);
    // The check needs a known current cycle; while current_cycle_ is empty it is skipped and the
    // change goes ahead to the registry.
    if (student && current_cycle_ && student->ciclo_escolar != *current_cycle_) {
      const QString past = to_qstring(student->ciclo_escolar);
      // True when the past form already shows the very cycle the student's record is in. The
      // re-enrol button is then within reach, and the shorter message can simply point to it.
      const bool on_its_record = form_area_->currentWidget() == past_form_ && past_cycle_ == student->ciclo_escolar;
      // Three cases: "Baja" with its record on screen points to the button, "Baja" seen from
      // elsewhere explains how to reach that record, and another status says it can no longer be
      // changed. In the second text %3 stands twice, and a single arg() call fills both places.
      set_status(
          visible_status_label(),
          student->estatus == "Baja" && on_its_record
              ? QStringLiteral("Error: %1 (ID %2) está en el ciclo %3, no en el actual; use «Reinscribir en el "
                               "ciclo actual».")
                    .arg(name)
                    .arg(id)
                    .arg(past)
          : student->estatus == "Baja"
              ? QStringLiteral("Error: %1 (ID %2) está en el ciclo %3, no en el actual. Para inscribirlo de nuevo "
                               "elija el ciclo %3 en el filtro «Ciclo:», haga doble clic en el alumno y use "
                               "«Reinscribir en el ciclo actual».")
                    .arg(name)
                    .arg(id)
                    .arg(past)
              : QStringLiteral("Error: %1 (ID %2) quedó en el ciclo %3 con estatus %4; ese estatus ya no se cambia.")
                    .arg(name)
                    .arg(id)
                    .arg(past, to_qstring(student->estatus)),
          StatusKind::Error);
      return;
    }
  } catch (const std::exception&) {
    // The change below meets the same failure and reports it.
  }
  // A student taken off the roll by a slip of the mouse would vanish from
  // every list: the office confirms, seeing who.
  if (status == QLatin1String("Baja") &&
      !app_.dialogs().ask_yes_no(this, QStringLiteral("Dar de Baja"),
                                 QStringLiteral("¿Dar de baja a %1 (ID %2)?").arg(name).arg(id))) {
    return;
  }
  CambiosEstudiante cambios;
  cambios.estatus = to_utf8(status);
  const std::string answer = control_escolar_.actualizar_estudiante(id, cambios);
  if (kind_of_answer(answer) == StatusKind::Warning) {
    set_status(edit_status_label_, to_qstring(answer), StatusKind::Warning);
    update_student_list();
  } else if (kind_of_answer(answer) == StatusKind::Error) {
    set_status(edit_status_label_, failure_text(QStringLiteral("Error al cambiar estatus: "), to_qstring(answer)),
               StatusKind::Error);
  } else {
    // The order matters: the list is reloaded, then the form switches and clears the messages, and
    // the result is written last so that it survives.
    update_student_list();
    show_register_form();
    // Back on the registration form: its line says what was done.
    set_status(reg_status_label_, QStringLiteral("%1 (ID %2) quedó con estatus %3.").arg(name).arg(id).arg(status),
               StatusKind::Success);
  }
}

// Chooses the cycle, gathers the report data and hands them to write_document. A student with
// several cycles brings up a question; dialogs report missing data, and exceptions from any step
// end in the catch below.
void ControlEscolarFrame::generate_boleta_event() {
  begin_action();
  if (!selected_student_id_) {
    app_.dialogs().show_error(this, QStringLiteral("Error de Reporte"),
                              QStringLiteral("Debes seleccionar un estudiante de la lista para generar su boleta."));
    return;
  }
  try {
    // The cycles the student has been in; with more than one, the office
    // picks the year, the one on screen offered first.
    const std::optional<std::string> current = reportes_.ciclo_actual();
    const std::vector<std::string> cycles = historial_.obtener_ciclos_estudiante(*selected_student_id_);
    // With no cycle on record the current one is used, with exactly one that one is taken without
    // asking, and with two or more the dialog decides.
    std::optional<std::string> cycle = current;
    if (cycles.size() == 1) cycle = cycles.front();
    if (cycles.size() > 1) {
      QStringList items;
      for (const std::string& c : cycles) items << to_qstring(c);
      // The year on screen: a past year's record, else the current cycle.
      const std::string shown = form_area_->currentWidget() == past_form_ ? past_cycle_ : current.value_or("");
      // Finds the position to preselect. If the cycle on screen is not among the student's own,
      // the search ends at end() and the first entry is offered.
      const auto at = std::find(cycles.begin(), cycles.end(), shown);
      const QString chosen = app_.dialogs().choose_item(this, QStringLiteral("Boleta de Evaluación"),
                                                        QStringLiteral("Ciclo escolar de la boleta:"), items,
                                                        at == cycles.end() ? 0 : static_cast<int>(at - cycles.begin()));
      // An empty choice means the dialog was left without picking, so no file is written.
      if (chosen.isEmpty()) {
        set_status(visible_status_label(), QStringLiteral("No se generó la boleta."), StatusKind::Info);
        return;
      }
      cycle = to_utf8(chosen);
    }
    // The optionals are compared as a whole: if the current cycle is unknown, any chosen cycle
    // counts as past, and the file name then carries the cycle.
    const bool past = cycle && cycle != current;
    std::optional<DatosBoleta> datos = reportes_.obtener_datos_boleta(*selected_student_id_, cycle);
    if (!datos || !datos->CALIFICACIONES) {
      app_.dialogs().show_warning(
          this, QStringLiteral("Reporte Incompleto"),
          past ? QStringLiteral("No se encontraron datos académicos para este estudiante en el ciclo %1. Asegúrate "
                                "de que tenga calificaciones cargadas.")
                     .arg(to_qstring(*cycle))
               : QStringLiteral("No se encontraron datos académicos para este estudiante en el ciclo "
                                "actual. Asegúrate de que tenga calificaciones cargadas."));
      return;
    }
    // A past year's card keeps its own file beside this year's.
    const std::string archivo = "Boleta_" + datos->INFO_GENERAL.CURP + (past ? "_" + *cycle : std::string()) + ".pdf";
    write_document(std::move(*datos), archivo, "boleta");
  } catch (const std::exception& e) {
    app_.dialogs().show_error(this, QStringLiteral("Error Fatal al Generar PDF"),
                              QStringLiteral("Ocurrió un error: ") + QString::fromStdString(texto_error(e)));
  }
}

// Its messages go to the edit form's line, since the button that starts it stands on that form.
// The file dialog opens only once a student is selected.
void ControlEscolarFrame::upload_photo_event() {
  if (!selected_student_id_) {
    app_.dialogs().show_warning(
        this, QStringLiteral("Selección Requerida"),
        QStringLiteral("Por favor, selecciona un estudiante de la lista primero (doble clic)."));
    return;
  }
  const QString path = app_.dialogs().open_file(this, QStringLiteral("Seleccionar Fotografía"),
                                                QStringLiteral("Archivos de Imagen (*.jpg *.jpeg *.png)"));
  // Cancelling returns before begin_action, so the message that was on screen before the dialog
  // stays.
  if (path.isEmpty()) return;
  begin_action();
  std::string answer;
  try {
    answer = control_escolar_.subir_foto_estudiante(*selected_student_id_, to_utf8(path));
  } catch (const std::exception& e) {
    answer = "Error: " + texto_error(e);
  }
  if (kind_of_answer(answer) == StatusKind::Error) {
    set_status(edit_status_label_, failure_text(QStringLiteral("Error al subir foto: "), to_qstring(answer)),
               StatusKind::Error);
    return;
  }
  set_status(edit_status_label_, QStringLiteral("Foto subida y ruta actualizada exitosamente."), StatusKind::Success);
  update_student_list();
}

// Unlike the report card, this passes no cycle and does not require grades: the student's general
// data are enough for a credential.
void ControlEscolarFrame::generate_credential_event() {
  begin_action();
  if (!selected_student_id_) {
    app_.dialogs().show_error(
        this, QStringLiteral("Error de Reporte"),
        QStringLiteral("Debes seleccionar un estudiante de la lista para generar su credencial."));
    return;
  }
  try {
    std::optional<DatosBoleta> datos = reportes_.obtener_datos_boleta(*selected_student_id_);
    if (!datos) {
      app_.dialogs().show_error(this, QStringLiteral("Error"),
                                QStringLiteral("No se pudieron obtener los datos del estudiante."));
      return;
    }
    // The image paths as stored right now: a photo uploaded a moment ago shows.
    if (const std::optional<Estudiante> estudiante =
            control_escolar_.obtener_estudiante_por_id(*selected_student_id_)) {
      // Both image paths in the report data are replaced by those of the student's record. If that
      // read finds no student, the paths that came with the report data stay in use.
      datos->INFO_GENERAL.Ruta_QR = estudiante->ruta_foto_qr;
      datos->INFO_GENERAL.RUTA_FOTO = estudiante->ruta_foto;
    }
    const std::string archivo = "Credencial_" + datos->INFO_GENERAL.CURP + ".pdf";
    write_document(std::move(*datos), archivo, "credencial");
  } catch (const std::exception& e) {
    app_.dialogs().show_error(
        this, QStringLiteral("Error Fatal al Generar PDF"),
        QStringLiteral("Ocurrió un error al generar la credencial: ") + QString::fromStdString(texto_error(e)));
  }
}

// Shared last step of the report card and the credential. It takes the data by value so that they
// can be moved on into the generator. Exceptions are left to the callers, which show them in a
// dialog.
void ControlEscolarFrame::write_document(DatosBoleta datos, const std::string& archivo, const std::string& tipo) {
  // The written file is named on screen: when no viewer opens, that line is
  // the only sign that the document exists, and where.
  bool opened = false;
  // Wraps the window's opener to note whether the file was opened. The lambda refers to a local
  // variable, so it may be used only during this call; the generator that receives it is local as
  // well and is destroyed before that variable.
  const AbridorArchivos abridor = [this, &opened](const std::filesystem::path& path) {
    const AbridorArchivos& desktop = app_.document_opener();
    // The opener may be unset; testing it first avoids calling an empty std::function, which would
    // throw, and counts as "not opened".
    opened = desktop && desktop(path);
    return opened;
  };
  PDFGenerator generador(std::move(datos), abridor);
  const QString ruta = to_qstring(generador.generate_pdf(archivo, tipo));
  if (opened) {
    // Written to whichever form is on screen, because a report card can be requested with any of
    // the three showing. A file that was saved but not opened is a warning, not an error, and its
    // path is still given.
    set_status(visible_status_label(), QStringLiteral("PDF guardado en %1").arg(ruta), StatusKind::Success);
  } else {
    set_status(visible_status_label(),
               QStringLiteral("PDF guardado en %1 (no se pudo abrir el visor de PDF).").arg(ruta), StatusKind::Warning);
  }
}

}  // namespace tivoran
