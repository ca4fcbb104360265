#pragma once
// ControlEscolarFrame: the student control screen. Registration form with
// CURP auto-fill, the filtered student table, the edit form and the status
// buttons. It reads widgets, calls the registry, and shows the answers.
#include "modules/control_escolar.h"
#include "modules/historial_ciclos.h"
#include "modules/reportes.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tivoran {

class RecordTableView;
class Reportes;

class ControlEscolarFrame : public Frame {
  Q_OBJECT

 public:
  ControlEscolarFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar, Reportes& reportes);

  void refresh() override;

  void update_curp_data_reg();
  void update_group_filter(const QString& grade);
  void register_student();
  void import_students_event();
  void download_template_event();
  void update_student_list();
  void select_student(std::int64_t id);
  // The cycle filter: the current cycle first (the default), then every
  // past cycle; the choice is kept while it still exists.
  void update_cycle_filter();

  void update_curp_data_edit();
  void show_edit_form(std::optional<std::int64_t> id = std::nullopt);
  // A student's record in a past cycle, read-only, as the past-cycle list
  // shows it; a student who left then can be enrolled again from it.
  void show_past_record(std::int64_t id, const std::string& cycle);
  void re_enrol_event();
  void show_register_form();
  void save_edit();
  void set_status_selected(const QString& status);

  // Documents of the selected student: report card, photo, credential.
  void generate_boleta_event();
  void upload_photo_event();
  void generate_credential_event();

  const std::vector<Estudiante>& current_student_list() const { return current_student_list_; }
  std::optional<std::int64_t> selected_student_id() const { return selected_student_id_; }

 protected:
  void apply_theme() override;

 private:
  QWidget* build_register_form();
  QWidget* build_edit_form();
  QWidget* build_past_form();
  QWidget* build_table_panel();
  // Every action starts by clearing both status lines, so the line on
  // screen always speaks of the last action.
  void begin_action();
  void filter_chosen();
  // The highlighted row and the line above the actions name the selected student.
  void show_selection();
  // Writes a document of the selected student and says on the status line
  // where it went.
  void write_document(DatosBoleta datos, const std::string& archivo, const std::string& tipo);
  QLabel* visible_status_label() const;
  // Fills birth date, sex and age from a CURP field; answers the decoder's
  // error, if any.
  std::optional<QString> fill_from_curp(QLineEdit* curp, QLineEdit* birth, QLineEdit* sex, QLineEdit* age);

  ShellServices& app_;
  ControlEscolar& control_escolar_;
  Reportes& reportes_;
  HistorialCiclos historial_;
  std::optional<std::string> current_cycle_;  // as read by the last cycle-filter refresh

  std::vector<Estudiante> current_student_list_;
  std::optional<std::int64_t> selected_student_id_;
  QString selected_name_;

  std::map<QString, QLineEdit*> reg_entries_;
  QComboBox* reg_grupo_ = nullptr;
  QComboBox* reg_turno_ = nullptr;
  QLabel* reg_status_label_ = nullptr;

  std::map<QString, QLineEdit*> edit_entries_;
  QComboBox* edit_grupo_ = nullptr;
  QComboBox* edit_turno_ = nullptr;
  QComboBox* edit_estatus_ = nullptr;
  QLabel* edit_status_label_ = nullptr;
  std::map<QString, QLineEdit*> past_entries_;
  QLabel* past_title_ = nullptr;
  QLabel* past_note_ = nullptr;
  QLabel* past_now_label_ = nullptr;
  QWidget* re_enrol_box_ = nullptr;
  QComboBox* past_grupo_ = nullptr;
  QComboBox* past_turno_ = nullptr;
  QLabel* past_status_label_ = nullptr;
  QWidget* past_form_ = nullptr;
  std::string past_cycle_;  // the cycle the past form shows

  QStackedWidget* form_area_ = nullptr;
  QWidget* register_form_ = nullptr;
  QWidget* edit_form_ = nullptr;
  QComboBox* grade_filter_ = nullptr;
  QComboBox* group_filter_ = nullptr;
  QComboBox* shift_filter_ = nullptr;
  QComboBox* cycle_filter_ = nullptr;
  QLineEdit* search_box_ = nullptr;
  QTimer* search_timer_ = nullptr;  // runs the search after a pause in the typing
  RecordTableView* table_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* table_hint_ = nullptr;
  QLabel* selected_label_ = nullptr;
};

}  // namespace tivoran
