#pragma once
// ConfigFrame: the administrators' form for the school's name, CCT,
// principal, current cycle and the four dates of the cycle. Every showing
// reloads the stored values; a save writes all eight at once.
#include "core/respaldo.h"
#include "modules/cambio_ciclo.h"
#include "modules/control_escolar.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tivoran {

// What the backup tab asks of the window that holds it.
struct RespaldoHooks {
  std::function<QString()> automatic_status;  // the automatic backups' line; empty: folder and count only
  std::function<void()> stop_automatic;       // before a restore replaces the store
  std::function<void()> back_to_login;        // after a restore
  // Before a restore replaces the data: typed work elsewhere may be
  // discarded (asked); false keeps the data as it is. Empty: nothing to ask.
  std::function<bool()> may_replace_data;
};

class ConfigFrame : public Frame {
  Q_OBJECT

 public:
  ConfigFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar);

  void refresh() override {
    load_config();
    refresh_backup_tab();
  }

  void load_config();
  void save_config();

  // The "Respaldo" tab.
  void set_respaldo_hooks(RespaldoHooks hooks);
  void create_backup_event();
  void restore_backup_event();
  // "Deshacer el cambio de ciclo": restores the safety backup taken before
  // the last new cycle, after saying what will be lost.
  void undo_cycle_event();
  void refresh_backup_tab();

  // "Iniciar nuevo ciclo escolar…": the request dialog, a last question,
  // then the backup and the promotion behind a progress dialog.
  void new_cycle_event();

 private:
  ShellServices& app_;
  ControlEscolar& control_escolar_;
  std::vector<std::pair<std::string, QLineEdit*>> entries_;  // in form order
  QTabWidget* tabs_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* new_cycle_button_ = nullptr;
  CambioCiclo cambio_ciclo_;
  // The last new-cycle request not carried out (its repeaters ticked), shown
  // again when the dialog opens next.
  std::optional<SolicitudCambioCiclo> pending_cycle_request_;
  QLabel* status_label_ = nullptr;
  // Set while the stored values could not be read: saving the form then
  // would overwrite the school's settings with whatever the entries hold.
  bool load_failed_ = false;

  QWidget* build_backup_tab();
  // Verifies the backup, asks, and replaces the data with it. With `undo`,
  // the backup is the one taken before the last new cycle.
  void restore_file(const std::filesystem::path& file, const DeshacerCiclo* undo);
  UbicacionDatos backup_data_;
  RespaldoHooks respaldo_hooks_;
  QPushButton* backup_button_ = nullptr;
  QPushButton* restore_button_ = nullptr;
  QLabel* backup_status_ = nullptr;
  QLabel* auto_status_ = nullptr;
  QPushButton* undo_cycle_button_ = nullptr;
};

}  // namespace tivoran
