/*
 * Lists the user accounts and edits them in a form beside the list. The whole screen turns on
 * selected_user_id: empty means that saving creates an account, set means that it updates that
 * one. A double click runs load_user_for_edit, which resets the form and fills it; save_user_event
 * validates, calls Usuarios, resets the form and reloads the list. The constructor reads no
 * accounts, so the table stays empty until update_user_list is called.
 */
#include "screens/usuarios_frame.h"

#include "core/errors.h"
#include "core/text.h"
#include "modules/configuracion.h"
#include "screens/labels.h"
#include "screens/record_table.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tivoran {
namespace {

// A person's name and a login name: room for any real one, not for a paste.
constexpr std::size_t kLargoMaximoNombre = 120;
constexpr std::size_t kLargoMaximoUsername = 60;

const QString kPasswordPlaceholder = QStringLiteral("Dejar vacío para mantener la contraseña actual.");
// Must be one of kRoles: on a combo that is not editable, setCurrentText ignores a text it cannot
// find and leaves the selection as it was.
const QString kDefaultRole = QStringLiteral("Docente");

QString error_text(const std::exception& e) { return to_qstring(texto_error(e)); }

}  // namespace

UsuariosFrame::UsuariosFrame(QWidget* parent, ShellServices& app, Usuarios& usuarios)
    : Frame(parent), app_(app), usuarios_(usuarios) {
  auto* grid = new QGridLayout(this);
  // The list takes what the form leaves: at 1100 px an even split would cut
  // the names and the status column.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 0);
  // Only the row with the list and the form grows, so the title keeps its height.
  grid->setRowStretch(1, 1);
  grid->setContentsMargins(20, 10, 10, 10);

  auto* title = heading(QStringLiteral("MÓDULO DE USUARIOS Y SEGURIDAD"), 20, this);
  title->setContentsMargins(0, 10, 0, 10);
  grid->addWidget(title, 0, 0, 1, 2, Qt::AlignLeft);

  // The list.
  auto* list_panel = new QWidget(this);
  auto* list_layout = new QVBoxLayout(list_panel);
  list_layout->setContentsMargins(0, 10, 10, 10);
  list_layout->addWidget(heading(QStringLiteral("LISTADO DE USUARIOS"), 14, list_panel));
  list_layout->addWidget(heading(QStringLiteral("Doble clic para editar"), 12, list_panel, true));
  // The headers set the column order that update_user_list must follow when it builds its rows.
  table_ = new RecordTableView({QStringLiteral("ID"), QStringLiteral("NOMBRE"), QStringLiteral("ROL"),
                                QStringLiteral("USERNAME"), QStringLiteral("ESTATUS")},
                               {1, 3, 2, 2, 1}, QString(), list_panel);
  table_->setObjectName(QStringLiteral("user_table"));
  table_->setAccessibleName(QStringLiteral("Listado de usuarios"));
  // Only a double click picks an account; the highlight then always shows
  // the account the form edits, never a row merely clicked.
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  // Every column as wide as its text, the name taking the rest: at 1100 px
  // fixed proportions would cut the status column.
  table_->set_stretch_column(1, 150);
  list_layout->addWidget(table_, 1);
  list_status_ = new QLabel(list_panel);
  list_status_->setObjectName(QStringLiteral("user_list_status"));
  list_layout->addWidget(list_status_);
  grid->addWidget(list_panel, 1, 0);
  // The signal carries the account's id rather than a row number, so loading does not depend on
  // the order of the rows.
  connect(table_, &RecordTableView::record_activated, this, &UsuariosFrame::load_user_for_edit);

  // The form.
  auto* form_panel = new QWidget(this);
  form_panel->setObjectName(QStringLiteral("user_form"));
  auto* form = new QGridLayout(form_panel);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(5);
  form->setColumnStretch(1, 1);
  form->addWidget(heading(QStringLiteral("CREAR / EDITAR USUARIO"), 16, form_panel), 0, 0, 1, 2);
  int row = 1;
  // Places a label and its field in the next grid row. "row" is captured by reference and moves on
  // with each call, so the order of the calls is the order on screen and, by default, the Tab
  // order follows creation.
  auto add_row = [&](const QString& label_text, QWidget* field, Qt::Alignment alignment = {}) {
    auto* label = new QLabel(label_text, form_panel);
    label->setBuddy(field);
    // Cuts the final colon, "Rol:" to "Rol", so label texts passed in must end with one.
    field->setAccessibleName(label_text.chopped(1));
    form->addWidget(label, row, 0, Qt::AlignLeft);
    form->addWidget(field, row, 1, alignment);
    ++row;
  };
  auto text_entry = [&](const QString& name) {
    auto* entry = new QLineEdit(form_panel);
    entry->setObjectName(name);
    entry->setMinimumWidth(200);
    return entry;
  };
  id_entry_ = text_entry(QStringLiteral("user_id"));
  // The id is display only: it cannot be typed over, and Tab or a click does not stop on it.
  id_entry_->setReadOnly(true);
  id_entry_->setFocusPolicy(Qt::NoFocus);
  add_row(QStringLiteral("ID (Auto):"), id_entry_);
  nombre_entry_ = text_entry(QStringLiteral("user_nombre"));
  add_row(QStringLiteral("Nombre:"), nombre_entry_);
  rol_combo_ = new QComboBox(form_panel);
  rol_combo_->setObjectName(QStringLiteral("user_rol"));
  rol_combo_->setMinimumWidth(200);
  // A fixed list: a role typed with a stray blank or another case would make
  // an account the side bar does not recognise.
  rol_combo_->setEditable(false);
  for (const auto& rol : kRoles) rol_combo_->addItem(to_qstring(rol));
  rol_combo_->setCurrentText(kDefaultRole);
  add_row(QStringLiteral("Rol:"), rol_combo_);
  username_entry_ = text_entry(QStringLiteral("user_username"));
  add_row(QStringLiteral("Username:"), username_entry_);
  password_entry_ = text_entry(QStringLiteral("user_password"));
  password_entry_->setEchoMode(QLineEdit::Password);
  // 42 is the character code of the asterisk, shown in place of each typed character.
  password_entry_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  // Wide enough for the edit-mode hint to be read whole.
  password_entry_->setMinimumWidth(
      std::max(200, password_entry_->fontMetrics().horizontalAdvance(kPasswordPlaceholder) + 16));
  add_row(QStringLiteral("Contraseña:"), password_entry_);
  activo_switch_ = new QCheckBox(QStringLiteral("Habilitado"), form_panel);
  activo_switch_->setObjectName(QStringLiteral("user_activo"));
  activo_switch_->setChecked(true);
  add_row(QStringLiteral("Activo:"), activo_switch_, Qt::AlignLeft);

  auto* buttons = new QHBoxLayout;
  save_button_ = new QPushButton(QStringLiteral("Guardar Cambios / Crear"), form_panel);
  save_button_->setObjectName(QStringLiteral("save_user_button"));
  clear_button_ = new QPushButton(QStringLiteral("Limpiar Formulario"), form_panel);
  clear_button_->setObjectName(QStringLiteral("clear_user_button"));
  // These colours are fixed and do not follow the light or dark appearance.
  clear_button_->setStyleSheet(
      theme::button_style(QColor(0xBE, 0xBE, 0xBE), QColor(0x66, 0x66, 0x66), QColor(Qt::black)));
  buttons->addWidget(save_button_, 1);
  buttons->addWidget(clear_button_, 1);
  form->addLayout(buttons, row++, 0, 1, 2);
  form_status_ = new QLabel(form_panel);
  form_status_->setObjectName(QStringLiteral("user_form_status"));
  form_status_->setWordWrap(true);
  form->addWidget(form_status_, row++, 0, 1, 2);
  // The first unused row takes the spare height and keeps the form at the top. The fields use rows
  // 1 to 6, the buttons 7 and the status 8, so this is row 9.
  form->setRowStretch(row, 1);
  grid->addWidget(form_panel, 1, 1);

  connect(save_button_, &QPushButton::clicked, this, &UsuariosFrame::save_user_event);
  connect(clear_button_, &QPushButton::clicked, this, &UsuariosFrame::clear_form);
  // Enter in any of these fields does the same as the save button.
  for (QLineEdit* entry : {nombre_entry_, username_entry_, password_entry_}) {
    connect(entry, &QLineEdit::returnPressed, this, &UsuariosFrame::save_user_event);
  }
}

// Reads the accounts into a local first and touches the table only after the read has succeeded.
// Failures are reported on the list's own status line and do not leave this method through that
// read.
void UsuariosFrame::update_user_list() {
  clear_status(list_status_);
  std::vector<CuentaUsuario> cuentas;
  try {
    cuentas = usuarios_.obtener_usuarios();
  } catch (const std::exception& e) {
    // The rows shown before stay: they are the last good reading.
    set_status(list_status_, QStringLiteral("Error al cargar usuarios: %1").arg(error_text(e)), StatusKind::Error);
    return;
  }
  // Parallel lists: ids[i] belongs to rows[i], so both must get one entry per account in the same
  // pass.
  std::vector<QStringList> rows;
  std::vector<std::int64_t> ids;
  for (const auto& cuenta : cuentas) {
    // The cells follow the header order given in the constructor. Only an activo of exactly 1
    // reads "Activo".
    rows.push_back({QString::number(cuenta.id_usuario), to_qstring(cuenta.nombre), to_qstring(cuenta.rol),
                    to_qstring(cuenta.username),
                    cuenta.activo == 1 ? QStringLiteral("Activo") : QStringLiteral("Inactivo")});
    ids.push_back(cuenta.id_usuario);
  }
  table_->set_rows(std::move(rows), std::move(ids));
  // Tests cuentas because rows has just been moved from.
  if (cuentas.empty()) set_status(list_status_, QStringLiteral("No hay usuarios registrados."), StatusKind::Warning);
  // Applied again after the rows are replaced, so that a reload during an edit keeps the edited
  // account marked.
  mark_edited_row();
}

// Passes the optional id on as it is, so callers must change selected_user_id before calling this.
void UsuariosFrame::mark_edited_row() { table_->records()->set_highlighted_id(selected_user_id); }

// Puts the form in create mode. It also writes its own status message, so load_user_for_edit and
// save_user_event set theirs after calling it.
void UsuariosFrame::clear_form() {
  selected_user_id.reset();
  id_entry_->clear();
  nombre_entry_->clear();
  username_entry_->clear();
  // Undoes the lock that load_user_for_edit puts on the user name; without this a new account
  // could not be given one.
  username_entry_->setReadOnly(false);
  username_entry_->setToolTip(QString());
  password_entry_->clear();
  rol_combo_->setCurrentText(kDefaultRole);
  activo_switch_->setChecked(true);
  set_status(form_status_, QStringLiteral("Listo para crear un nuevo usuario."), StatusKind::Success);
  password_entry_->setEchoMode(QLineEdit::Password);
  password_entry_->setPlaceholderText(QString());
  save_button_->setText(QStringLiteral("Crear Nuevo Usuario"));
  mark_edited_row();
}

void UsuariosFrame::load_user_for_edit(std::int64_t id) {
  try {
    // Reads the accounts again instead of using the table's cells, so the form starts from the
    // stored values even if the list is out of date.
    const auto cuentas = usuarios_.obtener_usuarios();
    const auto it =
        std::find_if(cuentas.begin(), cuentas.end(), [id](const CuentaUsuario& c) { return c.id_usuario == id; });
    // Leaves before clear_form, so the form and any edit in progress stay as they were.
    if (it == cuentas.end()) {
      set_status(form_status_, QStringLiteral("Error: Usuario no encontrado."), StatusKind::Error);
      return;
    }
    // Has to come before the fields are filled: it empties them, unlocks the user name and resets
    // selected_user_id.
    clear_form();
    selected_user_id = it->id_usuario;
    id_entry_->setText(QString::number(it->id_usuario));
    nombre_entry_->setText(to_qstring(it->nombre));
    username_entry_->setText(to_qstring(it->username));
    // A user name never changes; shown read-only so nobody believes it did.
    username_entry_->setReadOnly(true);
    username_entry_->setToolTip(QStringLiteral("El nombre de usuario no se puede cambiar."));
    // A stored role outside the list loads as no choice: saving then asks
    // for one rather than guessing.
    rol_combo_->setCurrentIndex(rol_combo_->findText(to_qstring(it->rol)));
    // The stored password is not loaded; the field stays empty and shows this hint instead.
    password_entry_->setPlaceholderText(kPasswordPlaceholder);
    activo_switch_->setChecked(it->activo == 1);
    save_button_->setText(QStringLiteral("Guardar Cambios"));
    set_status(form_status_, QStringLiteral("Editando: %1").arg(to_qstring(it->username)), StatusKind::Info);
    mark_edited_row();
  } catch (const std::exception& e) {
    set_status(form_status_, QStringLiteral("Error al cargar usuarios: %1").arg(error_text(e)), StatusKind::Error);
  }
}

// Runs the checks in order and stops at the first failure, leaving the typed values in place for a
// correction.
void UsuariosFrame::save_user_event() {
  try {
    // Outer blanks are dropped, so a name of blanks alone counts as empty. The password below is
    // taken exactly as typed.
    const QString nombre = nombre_entry_->text().trimmed();
    const QString username = username_entry_->text().trimmed();
    // An index of -1 means no choice, as when load_user_for_edit met a role outside the list.
    const QString rol = rol_combo_->currentIndex() < 0 ? QString() : rol_combo_->currentText();
    const QString password = password_entry_->text();
    const bool activo = activo_switch_->isChecked();

    // A missing role is caught here only when creating. When editing, it falls through to the next
    // check, whose message asks for that one thing.
    if (nombre.isEmpty() || username.isEmpty() || (rol.isEmpty() && !selected_user_id)) {
      set_status(form_status_, QStringLiteral("Error: Nombre, Rol y Username son obligatorios."), StatusKind::Error);
      return;
    }
    if (rol.isEmpty()) {
      set_status(form_status_, QStringLiteral("Error: Elija el rol de la cuenta en la lista."), StatusKind::Error);
      return;
    }
    // revisar_largo answers with a message when a value breaks the limit. The name is checked
    // before the user name, and only the first problem is shown.
    for (const auto& [label, value, maximo] :
         {std::tuple{"Nombre", nombre, kLargoMaximoNombre}, std::tuple{"Username", username, kLargoMaximoUsername}}) {
      if (auto problema = revisar_largo(label, to_utf8(value), maximo)) {
        set_status(form_status_, to_qstring(*problema), StatusKind::Error);
        return;
      }
    }

    std::int64_t saved_id = 0;
    QString action;
    // Only creation demands a password; an update passes an empty one on as it is.
    if (!selected_user_id) {
      if (password.isEmpty()) {
        set_status(form_status_, QStringLiteral("Error: Se requiere una contraseña para nuevos usuarios."),
                   StatusKind::Error);
        return;
      }
      // A new account is always active, whatever the switch shows.
      const auto answer = usuarios_.crear_usuario(to_utf8(nombre), to_utf8(rol), to_utf8(username), to_utf8(password),
                                                  app_.acting_user_id());
      // The answer holds one of two things: a text is a refusal, a number is the id of the new
      // account.
      if (const auto* message = std::get_if<std::string>(&answer)) {
        set_status(form_status_, failure_text(QStringLiteral("Error: "), to_qstring(*message)), StatusKind::Error);
        return;
      }
      saved_id = std::get<std::int64_t>(answer);
      action = QStringLiteral("creado");
    } else {
      // The user name is not among the arguments, in line with the field being read-only while
      // editing.
      const std::string answer = usuarios_.actualizar_usuario(*selected_user_id, to_utf8(nombre), to_utf8(rol),
                                                              to_utf8(password), activo, app_.acting_user_id());
      // Success is recognised by this phrase alone, so the wording of actualizar_usuario's answer
      // must keep it; any other text is shown as a failure.
      if (answer.find("actualizado exitosamente") == std::string::npos) {
        set_status(form_status_, failure_text(QStringLiteral("Error: "), to_qstring(answer)), StatusKind::Error);
        return;
      }
      // Copied now because clear_form resets selected_user_id before the message below is built.
      saved_id = *selected_user_id;
      action = QStringLiteral("actualizado");
    }
    // The order counts: clear_form would overwrite the success message if it came later. The
    // reload reports on the list's status line, so a failed read there does not hide that the
    // account was saved.
    clear_form();
    set_status(form_status_, QStringLiteral("Usuario %1 %2 exitosamente.").arg(saved_id).arg(action),
               StatusKind::Success);
    update_user_list();
  } catch (const std::exception& e) {
    set_status(form_status_, QStringLiteral("Error: %1").arg(error_text(e)), StatusKind::Error);
  }
}

}  // namespace tivoran
