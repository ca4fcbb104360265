#pragma once
// DashboardFrame: the indicator cards and the chart of averages per subject
// and group, narrowed by grade, shift and period.
#include "modules/control_escolar.h"
#include "modules/estadistica.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

namespace tivoran {

class DashboardFrame : public Frame {
  Q_OBJECT
 public:
  DashboardFrame(QWidget* parent, ShellServices& app, Estadistica& estadistica_logic, ControlEscolar& control_escolar);
  void refresh() override { update_dashboard(); }
  // Whether the chart facility really can be used in this build; asked once
  // at start-up.
  static bool plotting_facility_available();
  void update_dashboard();

 private:
  ShellServices& app_;
  Estadistica& estadistica_;
  ControlEscolar& control_escolar_;
};

}  // namespace tivoran
