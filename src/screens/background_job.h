#pragma once
// A long job on a worker thread behind a window-modal progress dialog. The
// window keeps repainting and takes no other input while it runs; the job
// opens its own connections, reports through avisar(), polls cancelado(),
// and its answer or exception comes back to the window's thread when
// ejecutar() returns. Cancel only asks: the job stops at its next check
// and leaves no half-written file.
#include "core/respaldo.h"

#include <QProgressDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace tivoran {

class BackgroundJob {
 public:
  BackgroundJob(QWidget* parent, const QString& titulo, const QString& texto, const QString& nombre, int ancho);

  // Safe from the worker: whether Cancel was pressed.
  bool cancelado() const { return cancelado_->load(); }
  // Safe from the worker: a text and, with a total, how far the job is.
  void avisar(const QString& texto, std::uint64_t hechos = 0, std::uint64_t total = 0);
  // Safe from the worker: runs `accion` on the window's thread and waits.
  void en_la_ventana(const std::function<void()>& accion);

  // Shows the dialog, runs `trabajo` on the worker and answers its
  // exception, if any, once it has finished.
  std::exception_ptr ejecutar(const std::function<void()>& trabajo);

 private:
  QProgressDialog dialogo_;
  std::shared_ptr<std::atomic<bool>> cancelado_ = std::make_shared<std::atomic<bool>>(false);
};

// A backup, restore or import behind the progress dialog (title "Respaldo"
// unless told): its stages shown as they come, Cancel heard between steps.
std::exception_ptr run_backup_job(QWidget* parent, const QString& texto, OpcionesRespaldo options,
                                  const std::function<void(const OpcionesRespaldo&)>& job,
                                  const QString& titulo = QStringLiteral("Respaldo"),
                                  const QString& nombre = QStringLiteral("backup_progress"));

// The Spanish text of what a job raised.
QString message_of(const std::exception_ptr& error);

}  // namespace tivoran
