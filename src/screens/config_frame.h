#pragma once
// ConfigFrame: the administrators' form for the school's name, CCT,
// principal, current cycle and the four dates of the cycle. Every showing
// reloads the stored values; a save writes all eight at once.
#include "modules/control_escolar.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tivoran {

class ConfigFrame : public Frame {
  Q_OBJECT

 public:
  ConfigFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar);

  void refresh() override { load_config(); }

  void load_config();
  void save_config();

 private:
  ShellServices& app_;
  ControlEscolar& control_escolar_;
  std::vector<std::pair<std::string, QLineEdit*>> entries_;  // in form order
  QTabWidget* tabs_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  // Set while the stored values could not be read: saving the form then
  // would overwrite the school's settings with whatever the entries hold.
  bool load_failed_ = false;
};

}  // namespace tivoran
