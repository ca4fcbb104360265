#include "app/tivoran_app.h"

#include "core/imagenes.h"

#include "core/base_datos.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "screens/config_frame.h"
#include "screens/control_escolar_frame.h"
#include "screens/dashboard_frame.h"
#include "screens/evaluacion_frame.h"
#include "screens/labels.h"
#include "screens/placeholder_frame.h"
#include "screens/reportes_frame.h"
#include "screens/theme.h"
#include "screens/usuarios_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <iostream>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace tivoran {
namespace {

struct ScreenEntry {
  const char* key;
  const char* button_text;
  bool admin_only;
};

constexpr std::array<ScreenEntry, 6> kScreens{{
    {"dashboard", "Dashboard", false},
    {"control_escolar", "Control Escolar", false},
    {"evaluacion", "Evaluación", false},
    {"reportes", "Reportes", false},
    {"usuarios", "Usuarios", true},
    {"configuracion", "Configuración", true},
}};

const ScreenEntry* find_screen(const QString& key) {
  for (const auto& entry : kScreens) {
    if (key == QLatin1String(entry.key)) return &entry;
  }
  return nullptr;
}

const QString kAdminRole = QStringLiteral("Administrador");
const QString kDefaultSchoolName = QStringLiteral("Varn9 Secundarias");

QString path_text(const std::filesystem::path& path) { return to_qstring(path.string()); }

void console(const QString& line) { std::cout << to_utf8(line) << std::endl; }

#if QT_CONFIG(sessionmanager)
class QtSessionEnd final : public SessionEnd {
 public:
  explicit QtSessionEnd(QSessionManager& manager) : manager_(manager) {}
  bool allows_interaction() override { return manager_.allowsInteraction(); }
  bool allows_error_interaction() override { return manager_.allowsErrorInteraction(); }
  void cancel() override { manager_.cancel(); }

 private:
  QSessionManager& manager_;
};
#endif

}  // namespace

TivoranApp::TivoranApp(const Store& store, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent),
      store_(store),
      dialogs_(dialogs),
      control_escolar(store),
      estadistica(store),
      evaluacion(store),
      reportes(store),
      usuarios(store) {
  setObjectName(QStringLiteral("tivoran_app"));
  // Documents read the photos and QR images of the store this window works on.
  usar_imagenes_de(store_);
  dark_ = theme::dark_appearance();
  plotting_available_ = DashboardFrame::plotting_facility_available();
  setWindowTitle(QStringLiteral("Varn9 Secundarias - Sistema de Gestión"));

  const auto icon_path = resource_path(std::filesystem::path("assets") / "images" / "varn9sec.ico");
  if (QFile::exists(path_text(icon_path))) {
    QImageReader reader(path_text(icon_path));
    if (reader.read().isNull()) {
      console(QStringLiteral("Advertencia: No se pudo cargar el ícono: %1").arg(reader.errorString()));
    } else {
      setWindowIcon(QIcon(path_text(icon_path)));
    }
  } else {
    console(QStringLiteral("Advertencia: No se encontró 'assets/images/varn9sec.ico'."));
  }

  resize(1100, 700);
  apply_theme();
  qApp->installEventFilter(this);
#if QT_CONFIG(sessionmanager)
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    QtSessionEnd session(manager);
    commit_session_data(session);
  });
#endif
  show_login_frame();
}

QWidget* TivoranApp::reset_window() {
  // The previous screen goes away whole. It is detached at once (nothing can
  // find it any more) but deleted later, because the click or key press that
  // got us here may still be running inside one of its widgets.
  if (QWidget* old = takeCentralWidget()) {
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  sidebar_ = nullptr;
  content_area_ = nullptr;
  logout_button_ = nullptr;
  exit_button_ = nullptr;
  user_entry_ = nullptr;
  password_entry_ = nullptr;
  message_label_ = nullptr;
  nav_buttons_.clear();
  frames_.clear();
  active_key_.clear();
  return new QWidget;
}

void TivoranApp::install_central(QWidget* central) {
  // Built before it is shown, so every child is visible at once.
  setCentralWidget(central);
  central->show();
}

void TivoranApp::show_login_frame() {
  bd::fijar_usuario_del_equipo({});
  QWidget* central = reset_window();
  setFixedSize(400, 450);

  auto* outer = new QGridLayout(central);
  auto* frame = new QFrame(central);
  frame->setObjectName(QStringLiteral("login_frame"));
  outer->addWidget(frame, 0, 0, Qt::AlignCenter);

  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(20, 0, 20, 0);
  layout->setSpacing(0);

  auto* logo = new QLabel(frame);
  logo->setObjectName(QStringLiteral("login_logo"));
  logo->setAlignment(Qt::AlignCenter);
  const auto logo_path = resource_path(std::filesystem::path("assets") / "images" / "logo.png");
  bool logo_shown = false;
  if (QFile::exists(path_text(logo_path))) {
    QImageReader reader(path_text(logo_path));
    const QImage image = reader.read();
    if (image.isNull() || image.width() <= 0) {
      console(QStringLiteral("Error al cargar el logo: %1").arg(reader.errorString()));
    } else {
      const int height = static_cast<int>(static_cast<qint64>(image.height()) * 300 / image.width());
      logo->setPixmap(QPixmap::fromImage(image.scaled(300, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
      logo->setFixedSize(300, height);
      layout->addSpacing(20);
      layout->addWidget(logo, 0, Qt::AlignHCenter);
      layout->addSpacing(15);
      logo_shown = true;
    }
  }
  if (!logo_shown) {
    logo->setText(kDefaultSchoolName);
    logo->setFont(pixel_font(20, true));
    layout->addSpacing(10);
    layout->addWidget(logo);
    layout->addSpacing(10);
  }

  user_entry_ = new QLineEdit(frame);
  user_entry_->setObjectName(QStringLiteral("login_user"));
  user_entry_->setPlaceholderText(QStringLiteral("Usuario"));
  password_entry_ = new QLineEdit(frame);
  password_entry_->setObjectName(QStringLiteral("login_password"));
  password_entry_->setPlaceholderText(QStringLiteral("Contraseña"));
  password_entry_->setEchoMode(QLineEdit::Password);
  password_entry_->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  auto* login_button = new QPushButton(QStringLiteral("Iniciar Sesión"), frame);
  login_button->setObjectName(QStringLiteral("login_button"));
  for (QWidget* w : {static_cast<QWidget*>(user_entry_), static_cast<QWidget*>(password_entry_),
                     static_cast<QWidget*>(login_button)}) {
    w->setMinimumHeight(28);
    layout->addSpacing(10);
    layout->addWidget(w);
  }
  layout->addSpacing(15);

  message_label_ = new QLabel(frame);
  message_label_->setObjectName(QStringLiteral("login_message"));
  message_label_->setAlignment(Qt::AlignCenter);
  message_label_->setStyleSheet(QStringLiteral("color: red;"));
  layout->addWidget(message_label_);
  layout->addSpacing(5);

  connect(login_button, &QPushButton::clicked, this, &TivoranApp::login_event);
  connect(password_entry_, &QLineEdit::returnPressed, this, &TivoranApp::login_event);
  install_central(central);
  user_entry_->setFocus();
}

std::optional<Sesion> TivoranApp::_verify_credentials(const QString& username, const QString& password) {
  try {
    return verificar_credenciales(store_, to_utf8(username), to_utf8(password));
  } catch (const std::exception& e) {
    console(QStringLiteral("Error de base de datos durante el login: %1").arg(QString::fromStdString(texto_error(e))));
    return std::nullopt;
  }
}

void TivoranApp::login_event() {
  if (!user_entry_ || !password_entry_) return;
  // The password hash is slow on purpose: say that the program is working.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto sesion = _verify_credentials(user_entry_->text(), password_entry_->text());
  QApplication::restoreOverrideCursor();
  if (!sesion) {
    message_label_->setText(QStringLiteral("Usuario o contraseña incorrectos."));
    return;
  }
  current_user_id = sesion->id_usuario;
  current_user_role = sesion->rol;
  // Other desks waiting for this one are told who works here.
  bd::fijar_usuario_del_equipo(user_entry_->text().toStdString());
  message_label_->clear();
  console(QStringLiteral("Sesión iniciada: ID %1, Rol: %2").arg(sesion->id_usuario).arg(to_qstring(sesion->rol)));
  show_main_app();
  update_title();
  if (automatic_backups_) automatic_backups_->al_iniciar_sesion(current_user_id);
  if (store_.motor() == bd::Motor::servidor) {
    try {
      bd::Conexion db = store_.conectar();
      data_generation_ = generacion_de_datos(db);
    } catch (const std::exception&) {
      data_generation_ = {};  // the next operation says what is wrong
    }
    if (!data_watch_) {
      data_watch_ = new QTimer(this);
      data_watch_->setInterval(5000);
      connect(data_watch_, &QTimer::timeout, this, &TivoranApp::check_data_replaced_elsewhere);
    }
    data_watch_->start();
  }
}

void TivoranApp::check_data_replaced_elsewhere() {
  // A file has one desk: nobody else replaces its data under a session.
  if (!current_user_id || store_.motor() != bd::Motor::servidor) return;
  // Not while a dialog or a job's progress window is open: the screen under
  // it is still running; the next tick asks again.
  if (QApplication::activeModalWidget()) return;
  GeneracionDatos ahora;
  try {
    bd::Conexion db = store_.conectar();
    ahora = generacion_de_datos(db);
  } catch (const std::exception&) {
    return;  // a server out of reach is reported by the next operation
  }
  if (ahora.numero == data_generation_.numero) return;
  if (ahora.proceso == this_process_token()) {
    data_generation_ = ahora;  // this desk's own new cycle
    return;
  }
  if (data_watch_) data_watch_->stop();
  discard_unsaved_work();
  if (automatic_backups_) automatic_backups_->detener();
  current_user_id.reset();
  current_user_role.reset();
  show_login_frame();
  dialogs_.show_info(this, QStringLiteral("Datos cambiados en otro equipo"),
                     QStringLiteral("Otro equipo inició el nuevo ciclo escolar o restauró un respaldo de la escuela. "
                                    "Vuelva a iniciar sesión para trabajar con los datos actuales. Lo que estaba "
                                    "escrito en esta ventana sin guardar no se guardó: era de los datos anteriores."));
}

void TivoranApp::enable_automatic_backups() {
  automatic_backups_ = std::make_unique<RespaldoAutomatico>(UbicacionDatos::for_store(store_));
  automatic_backups_->vaciar_papelera_en_segundo_plano();
}

void TivoranApp::show_main_app() {
  QWidget* central = reset_window();
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  resize(1100, 700);

  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);

  auto* sidebar = new QFrame(central);
  sidebar_ = sidebar;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  grid->addWidget(sidebar, 0, 0, 4, 1);

  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(20, 0, 20, 0);
  side->setSpacing(0);
  side->addSpacing(20);
  auto* title = new QLabel(kDefaultSchoolName, sidebar);
  title->setObjectName(QStringLiteral("sidebar_title"));
  title->setFont(pixel_font(18, true));
  title->setWordWrap(true);  // two lines rather than a side bar wider than the screens can spare
  side->addWidget(title);
  side->addSpacing(10);
  const QString role = to_qstring(current_user_role.value_or(""));
  auto* role_label = new QLabel(QStringLiteral("Rol: %1").arg(role), sidebar);
  role_label->setObjectName(QStringLiteral("sidebar_role"));
  role_label->setFont(pixel_font(12, false));
  side->addWidget(role_label);
  side->addSpacing(20);

  for (const auto& entry : kScreens) {
    if (entry.admin_only && role != kAdminRole) continue;
    const QString key = QLatin1String(entry.key);
    auto* button = new QPushButton(QString::fromUtf8(entry.button_text), sidebar);
    button->setObjectName(QStringLiteral("nav_") + key);
    side->addSpacing(10);
    side->addWidget(button);
    nav_buttons_[key] = button;
    connect(button, &QPushButton::clicked, this, [this, key] { select_frame_by_name(key); });
  }
  side->addStretch(1);

  logout_button_ = new QPushButton(QStringLiteral("Cerrar Sesión"), sidebar);
  logout_button_->setObjectName(QStringLiteral("logout_button"));
  side->addWidget(logout_button_);
  side->addSpacing(10);
  exit_button_ = new QPushButton(QStringLiteral("Salir de la App"), sidebar);
  exit_button_->setObjectName(QStringLiteral("exit_button"));
  side->addWidget(exit_button_);
  side->addSpacing(8);
  auto* version = new QLabel(QStringLiteral("Tivoran %1").arg(QLatin1String(kVersion)), sidebar);
  version->setObjectName(QStringLiteral("sidebar_version"));
  version->setFont(pixel_font(11, false));
  version->setAlignment(Qt::AlignHCenter);
  side->addWidget(version);
  // Which school data this desk works on: its own file or the office's server.
  const bool en_servidor = store_.motor() == bd::Motor::servidor;
  auto* datos = new QLabel(en_servidor ? QStringLiteral("Datos: servidor %1")
                                             .arg(to_qstring(bd::destino_servidor(store_.conexion()).servidor))
                                       : QStringLiteral("Datos: este equipo"),
                           sidebar);
  datos->setObjectName(QStringLiteral("sidebar_store"));
  datos->setToolTip(QStringLiteral("Base de datos: %1").arg(to_qstring(descripcion_store(store_))));
  datos->setFont(pixel_font(11, false));
  datos->setAlignment(Qt::AlignHCenter);
  datos->setWordWrap(true);
  side->addWidget(datos);
  side->addSpacing(8);
  // 140 px, or what the role and the buttons need; the title wraps instead.
  int widest = role_label->sizeHint().width();
  for (const QString& word : title->text().split(QLatin1Char(' '))) {
    widest = std::max(widest, title->fontMetrics().horizontalAdvance(word) + 2);
  }
  for (auto* button : sidebar->findChildren<QPushButton*>()) widest = std::max(widest, button->sizeHint().width());
  sidebar->setFixedWidth(std::max(140, widest + 40));
  connect(logout_button_, &QPushButton::clicked, this, &TivoranApp::logout_event);
  connect(exit_button_, &QPushButton::clicked, this, &TivoranApp::on_exit_app);

  auto* content = new QFrame(central);
  content_area_ = content;
  content->setObjectName(QStringLiteral("content_area"));
  auto* content_grid = new QGridLayout(content);
  content_grid->setContentsMargins(5, 5, 5, 5);
  content_grid->setRowStretch(0, 1);
  content_grid->setColumnStretch(0, 1);
  grid->addWidget(content, 0, 1);

  apply_theme();
  install_central(central);
  select_frame_by_name(QStringLiteral("dashboard"));
}

Frame* TivoranApp::build_frame(const QString& key) {
  const ScreenEntry* entry = find_screen(key);
  if (!entry) return nullptr;
  Frame* frame = nullptr;
  if (key == QLatin1String("dashboard")) {
    frame = new DashboardFrame(content_area_, *this, estadistica, control_escolar);
  } else if (key == QLatin1String("control_escolar")) {
    frame = new ControlEscolarFrame(content_area_, *this, control_escolar, reportes);
  } else if (key == QLatin1String("evaluacion")) {
    frame = new EvaluacionFrame(content_area_, *this, evaluacion, control_escolar);
  } else if (key == QLatin1String("reportes")) {
    frame = new ReportesFrame(content_area_, *this, reportes, control_escolar, evaluacion);
  } else if (key == QLatin1String("usuarios")) {
    frame = new UsuariosFrame(content_area_, *this, usuarios);
  } else if (key == QLatin1String("configuracion")) {
    auto* config = new ConfigFrame(content_area_, *this, control_escolar);
    RespaldoHooks hooks;
    if (automatic_backups_) {
      hooks.automatic_status = [this] { return automatic_backups_->estado(); };
      hooks.stop_automatic = [this] { automatic_backups_->detener(); };
    }
    // Typed work is asked about before the data is replaced, not after:
    // "No" then means the restore does not happen.
    hooks.may_replace_data = [this] {
      if (!screens_may_close()) return false;
      discard_unsaved_work();
      return true;
    };
    // The restored data may differ in everything: start again from the login window.
    hooks.back_to_login = [this] {
      if (automatic_backups_) automatic_backups_->vaciar_papelera_en_segundo_plano();
      logout_event();
    };
    config->set_respaldo_hooks(std::move(hooks));
    frame = config;
  } else {
    frame = new PlaceholderFrame(QString::fromUtf8(entry->button_text), content_area_);
  }
  frame->setObjectName(key + QStringLiteral("_frame"));
  return frame;
}

void TivoranApp::select_frame_by_name(const QString& key) {
  if (!content_area_) return;
  // The screen on show may hold work that leaving (or reloading it) would lose.
  if (Frame* shown = cached_frame(active_key_); shown && shown->isVisible()) {
    if (!shown->may_leave()) return;
    // Agreed to: the typed work is gone now, and no later way out (a
    // logout, a restore) asks about it a second time.
    shown->discard_unsaved_work();
  }
  active_key_ = key;
  style_navigation();
  for (auto& [cached_key, frame] : frames_) frame->hide();

  const ScreenEntry* entry = find_screen(key);
  if (!entry) return;
  if (entry->admin_only && to_qstring(current_user_role.value_or("")) != kAdminRole) return;

  // A store that fails while a screen loads is reported, not fatal.
  try {
    Frame* frame = cached_frame(key);
    if (!frame) {
      frame = build_frame(key);
      if (!frame) return;
      static_cast<QGridLayout*>(content_area_->layout())->addWidget(frame, 0, 0);
      frames_[key] = frame;
    }
    frame->show();
    frame->refresh();
  } catch (const std::exception& e) {
    dialogs_.show_error(
        this, QStringLiteral("Error"),
        QStringLiteral("No se pudo cargar la pantalla: %1").arg(QString::fromStdString(texto_error(e))));
  }
}

Frame* TivoranApp::cached_frame(const QString& key) const {
  const auto it = frames_.find(key);
  return it == frames_.end() ? nullptr : it->second;
}

void TivoranApp::update_title() {
  QString name = kDefaultSchoolName;
  try {
    if (auto stored = control_escolar._obtener_parametro("NOMBRE_INSTITUCION")) name = to_qstring(*stored);
  } catch (const std::exception& e) {
    console(QStringLiteral("Advertencia: No se pudo leer el nombre de la escuela: %1")
                .arg(QString::fromStdString(texto_error(e))));
  }
  setWindowTitle(name + QStringLiteral(" - Sistema de Gestión"));
}

void TivoranApp::process_pending_redraws() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool TivoranApp::screens_may_close() {
  for (auto& [key, frame] : frames_) {
    if (!frame->may_leave()) return false;
  }
  return true;
}

bool TivoranApp::screens_hold_unsaved_work() {
  return std::any_of(frames_.begin(), frames_.end(),
                     [](const auto& entry) { return entry.second->holds_unsaved_work(); });
}

void TivoranApp::discard_unsaved_work() {
  for (auto& [key, frame] : frames_) frame->discard_unsaved_work();
}

void TivoranApp::closeEvent(QCloseEvent* event) {
  // The title bar's button, Alt+F4 and the desktop closing the window come
  // here, past the side bar's questions: they are asked here too.
  if (!screens_may_close()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TivoranApp::commit_session_data(SessionEnd& session) {
  try {
    // Nothing typed: the session ends without a word, and without holding
    // the desktop up to ask for the user.
    if (!screens_hold_unsaved_work()) return;
    if (session.allows_interaction() || session.allows_error_interaction()) {
      if (screens_may_close()) {
        discard_unsaved_work();  // agreed to: the window's close at the end does not ask again
      } else {
        session.cancel();
      }
    } else {
      // Not allowed to ask: the typed grades are neither dropped nor saved
      // unchecked behind the user's back. The desktop is asked to cancel:
      // Windows then keeps the session and names this program as the one
      // holding it; an X11 session manager hears that the program could not
      // save its work, and may stop the logout. A desktop that closes the
      // window all the same still meets the question of closeEvent.
      session.cancel();
    }
  } catch (const std::exception& e) {
    console(
        QStringLiteral("Error al terminar la sesión del escritorio: %1").arg(QString::fromStdString(texto_error(e))));
    session.cancel();
  }
}

void TivoranApp::logout_event() {
  if (!screens_may_close()) return;
  // A backup still running is cancelled: it leaves no file and is tried again at the next login.
  if (automatic_backups_) automatic_backups_->detener();
  if (data_watch_) data_watch_->stop();
  current_user_id.reset();
  current_user_role.reset();
  show_login_frame();
}

void TivoranApp::on_exit_app() {
  if (!screens_may_close()) return;
  if (dialogs_.ask_yes_no(this, QStringLiteral("Salir"),
                          QStringLiteral("¿Estás seguro de que quieres salir de la aplicación?"))) {
    discard_unsaved_work();  // agreed to above: the window's close does not ask again
    close();
    QApplication::quit();
  }
}

void TivoranApp::style_navigation() {
  const QColor inactive = theme::pick(theme::nav_inactive());
  const QColor inactive_text = theme::dark_appearance() ? QColor(Qt::white) : theme::x11_gray(10);
  const QColor hover = theme::dark_appearance() ? QColor(0x14, 0x48, 0x70) : QColor(0x36, 0x71, 0x9F);
  for (auto& [key, button] : nav_buttons_) {
    const bool active = key == active_key_;
    button->setStyleSheet(
        theme::button_style(active ? theme::kNavActive : inactive, hover, active ? QColor(Qt::white) : inactive_text));
    button->setProperty("active", active);
  }
}

void TivoranApp::apply_theme() {
  qApp->setStyleSheet(theme::application_style());
  if (!sidebar_) return;
  sidebar_->setStyleSheet(
      QStringLiteral("QFrame#sidebar { background-color: %1; } QLabel { color: %2; }")
          .arg(theme::css(theme::pick(theme::frame_background())), theme::css(theme::pick(theme::text_color()))));
  // X11 "gray" and "red", as the side bar's bottom buttons are named.
  logout_button_->setStyleSheet(theme::button_style(QColor(0xBE, 0xBE, 0xBE), QColor(0x66, 0x66, 0x66), Qt::black));
  exit_button_->setStyleSheet(theme::button_style(QColor(0xFF, 0x00, 0x00), QColor(0x8B, 0x00, 0x00), Qt::white));
  style_navigation();
}

bool TivoranApp::event(QEvent* event) {
  if (event->type() == QEvent::ThemeChange) follow_appearance();
  return QMainWindow::event(event);
}

bool TivoranApp::eventFilter(QObject* watched, QEvent* event) {
  // The application hears of every palette change, including the desktop
  // switching between light and dark.
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) follow_appearance();
  return QMainWindow::eventFilter(watched, event);
}

void TivoranApp::follow_appearance() {
  // Restyling itself must not start another round, so only a real switch counts.
  const bool dark = theme::dark_appearance();
  if (dark != dark_) {
    dark_ = dark;
    apply_theme();
  }
}

}  // namespace tivoran
