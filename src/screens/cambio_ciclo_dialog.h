#pragma once
// CambioCicloDialog: the request for a new school cycle. It proposes the
// next cycle and its four dates, shows what will happen to the students of
// the current cycle (counts per grade), lets the office mark the students
// who repeat the year, lists those whose group is not a known code, and is
// accepted only with a request the logic takes. It changes nothing itself.
#include "modules/cambio_ciclo.h"

#include <QDialog>

#include <array>
#include <set>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace tivoran {

class CambioCicloDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the proposal and the preview; store errors raise. With an
  // earlier request (the office said "No" at the last question), its cycle,
  // dates and repeaters are shown again instead of the proposal.
  CambioCicloDialog(QWidget* parent, const CambioCiclo& cambio, const SolicitudCambioCiclo* anterior = nullptr);

  // The request as the form holds it (texts trimmed).
  SolicitudCambioCiclo solicitud() const;
  // The counts the preview shows now.
  const std::array<ConteoGrado, 3>& conteo() const { return conteo_; }

  void confirm_event();

 private:
  void repeater_toggled(QListWidgetItem* item);
  // Confirm waits for known groups and, when asked for, the typed cycle.
  void update_confirm();
  void filter_repeaters(const QString& text);
  void show_counts();

  const CambioCiclo& cambio_;
  VistaPreviaCambioCiclo vista_;       // with nobody marked as repeating
  std::array<ConteoGrado, 3> conteo_;  // the preview with the marks applied
  std::set<std::int64_t> repiten_;
  QLineEdit* cycle_ = nullptr;
  std::array<QLineEdit*, 4> dates_{};
  QTableWidget* preview_ = nullptr;
  QListWidget* repeaters_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QLineEdit* typed_ = nullptr;  // only when the cycle is recent or without grades
};

}  // namespace tivoran
