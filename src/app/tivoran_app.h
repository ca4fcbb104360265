#pragma once
// TivoranApp: the one window. Owns the logic objects for the whole run, the
// login screen, the side bar allowed by the role, the screen cache, logout
// and exit.
#include "app/respaldo_automatico.h"
#include "core/credentials.h"
#include "core/store.h"
#include "documents/excel_export.h"
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "modules/evaluacion.h"
#include "modules/reportes.h"
#include "modules/usuarios.h"
#include "screens/dialogs.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QMainWindow>
#include <QTimer>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tivoran {

// What the program asks of the desktop's session manager while the session
// ends (QSessionManager), behind a seam so that its answers can be played.
class SessionEnd {
 public:
  virtual ~SessionEnd() = default;
  // Whether the user may be asked now. The desktop hears the answer when
  // the handler returns, so nothing is released before: a release would
  // tell it to go on before the cancel below.
  virtual bool allows_interaction() = 0;
  // The same for a warning about a loss, which some desktops still allow.
  virtual bool allows_error_interaction() = 0;
  // Asks the desktop not to end the session.
  virtual void cancel() = 0;
};

class TivoranApp : public QMainWindow, public ShellServices {
  Q_OBJECT

 public:
  // Reads the store (the current cycle) while creating the logic objects: a
  // store that cannot be read raises here, before any window is shown.
  TivoranApp(const Store& store, Dialogs& dialogs, QWidget* parent = nullptr);

  void show_login_frame();
  void login_event();
  std::optional<Sesion> _verify_credentials(const QString& username, const QString& password);
  void show_main_app();
  void select_frame_by_name(const QString& key);
  void update_title() override;
  void logout_event();
  // On a server: when another desk started the new school year or restored
  // a backup since this session began, says so and goes back to the login
  // window (what was typed belonged to the data as they were). A timer asks
  // every few seconds while a session is open.
  void check_data_replaced_elsewhere();
  void on_exit_app();
  // The desktop session is ending (logout, shutdown): typed work is asked
  // about as at every other way out, and kept by cancelling when the user
  // says no or cannot be asked.
  void commit_session_data(SessionEnd& session);

  Dialogs& dialogs() override { return dialogs_; }
  std::optional<std::int64_t> acting_user_id() const override { return current_user_id; }
  void process_pending_redraws() override;
  bool plotting_available() const override { return plotting_available_; }
  const AbridorArchivos& document_opener() const override { return opener_; }
  // The cached screen of a key, if it has been built since the login.
  Frame* cached_frame(const QString& key) const;
  // Takes the day's backup at the first login of each day, from now on.
  void enable_automatic_backups();
  RespaldoAutomatico* automatic_backups() const { return automatic_backups_.get(); }

 private:
  Store store_;
  Dialogs& dialogs_;

 public:
  // Logic objects, created once in this order and alive until the program ends.
  ControlEscolar control_escolar;
  Estadistica estadistica;
  Evaluacion evaluacion;
  Reportes reportes;
  Usuarios usuarios;
  ExcelExport excel_exporter;

  std::optional<std::int64_t> current_user_id;
  std::optional<std::string> current_user_role;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  Frame* build_frame(const QString& key);
  // Every cached screen agrees to be discarded (logout, exit).
  bool screens_may_close();
  bool screens_hold_unsaved_work();
  void discard_unsaved_work();
  void apply_theme();
  void follow_appearance();
  void style_navigation();
  QWidget* reset_window();
  void install_central(QWidget* central);

  bool plotting_available_ = true;
  AbridorArchivos opener_ = abridor_de_escritorio();
  bool dark_ = false;
  std::map<QString, Frame*> frames_;
  std::map<QString, QPushButton*> nav_buttons_;
  QString active_key_;
  QWidget* sidebar_ = nullptr;
  QWidget* content_area_ = nullptr;
  QPushButton* logout_button_ = nullptr;
  QPushButton* exit_button_ = nullptr;
  QLineEdit* user_entry_ = nullptr;
  QLineEdit* password_entry_ = nullptr;
  QLabel* message_label_ = nullptr;
  std::unique_ptr<RespaldoAutomatico> automatic_backups_;
  QTimer* data_watch_ = nullptr;
  GeneracionDatos data_generation_;
};

}  // namespace tivoran
