#include "screens/dashboard_frame.h"

namespace tivoran {

DashboardFrame::DashboardFrame(QWidget* parent, ShellServices& app, Estadistica& estadistica_logic,
                               ControlEscolar& control_escolar)
    : Frame(parent), app_(app), estadistica_(estadistica_logic), control_escolar_(control_escolar) {}

void DashboardFrame::update_dashboard() {}

bool DashboardFrame::plotting_facility_available() { return true; }

}  // namespace tivoran
