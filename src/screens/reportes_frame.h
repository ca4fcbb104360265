#pragma once
// ReportesFrame: documents for whole groups. The user picks grade, group
// letter, shift, document type and (for the list) subject, presses one
// button and reads the outcome in the log box and a dialog.
#include "modules/control_escolar.h"
#include "modules/evaluacion.h"
#include "modules/reportes.h"
#include "screens/frame.h"
#include "screens/shell_services.h"

#include <QString>
#include <cstdint>
#include <map>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace tivoran {

class ReportesFrame : public Frame {
  Q_OBJECT

 public:
  ReportesFrame(QWidget* parent, ShellServices& app, Reportes& reportes, ControlEscolar& control_escolar,
                Evaluacion& evaluacion);

  void update_asignatura_filter(const QString& grado);
  void generate_group_report();

  std::map<QString, std::int64_t> asignaturas_map;

 private:
  QString produce_result(const QString& grado, const QString& grupo, const QString& turno, const QString& tipo);
  void write_log(const QString& text);

  ShellServices& app_;
  Reportes& reportes_;
  ControlEscolar& control_escolar_;
  Evaluacion& evaluacion_;
  QComboBox* grado_ = nullptr;
  QComboBox* grupo_ = nullptr;
  QComboBox* turno_ = nullptr;
  QComboBox* tipo_ = nullptr;
  QComboBox* asignatura_ = nullptr;
  QPushButton* generate_button_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
};

}  // namespace tivoran
