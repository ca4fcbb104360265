#pragma once
// UsuariosFrame: the administrators' list of staff accounts and the one form
// that creates an account or edits the one picked from the list.
#include "modules/usuarios.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tivoran {

class RecordTableView;

class UsuariosFrame : public Frame {
  Q_OBJECT

 public:
  UsuariosFrame(QWidget* parent, ShellServices& app, Usuarios& usuarios);

  void refresh() override { update_user_list(); }

  void update_user_list();
  void load_user_for_edit(std::int64_t id);
  void save_user_event();
  void clear_form();

  std::optional<std::int64_t> selected_user_id;

 private:
  void mark_edited_row();

  ShellServices& app_;
  Usuarios& usuarios_;
  RecordTableView* table_ = nullptr;
  QLabel* list_status_ = nullptr;
  QLineEdit* id_entry_ = nullptr;
  QLineEdit* nombre_entry_ = nullptr;
  QComboBox* rol_combo_ = nullptr;
  QLineEdit* username_entry_ = nullptr;
  QLineEdit* password_entry_ = nullptr;
  QCheckBox* activo_switch_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* clear_button_ = nullptr;
  QLabel* form_status_ = nullptr;
};

}  // namespace tivoran
