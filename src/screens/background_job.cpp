/*
 * Runs a long job on a worker thread while the window's thread spins a local event loop, so the
 * progress dialog keeps painting. Progress texts travel to the dialog as queued calls, and the
 * cancel request travels back through a shared atomic flag that the job polls. ejecutar() ends
 * only after the worker is joined, which lets callers lend it references to their locals.
 */
#include "screens/background_job.h"

#include "core/errors.h"
#include "core/text.h"

#include <QEventLoop>

#include <thread>

namespace tivoran {

BackgroundJob::BackgroundJob(QWidget* parent, const QString& titulo, const QString& texto, const QString& nombre,
                             int ancho)
    : dialogo_(texto, QStringLiteral("Cancelar"), 0, 0, parent) {
  dialogo_.setObjectName(nombre);
  dialogo_.setWindowTitle(titulo);
  dialogo_.setWindowModality(Qt::WindowModal);
  dialogo_.setMinimumDuration(0);
  dialogo_.setAutoClose(false);
  dialogo_.setAutoReset(false);
  dialogo_.setMinimumWidth(ancho);
  // Only raises the flag; the worker goes on until the job reads it through cancelado().
  QObject::connect(&dialogo_, &QProgressDialog::canceled, &dialogo_, [this] {
    *cancelado_ = true;
    dialogo_.setLabelText(QStringLiteral("Cancelando…"));
  });
}

void BackgroundJob::avisar(const QString& texto, std::uint64_t hechos, std::uint64_t total) {
  QProgressDialog* dialogo = &dialogo_;
  const auto cancelado = cancelado_;
  // Queued to the window's thread; the dialog outlives the worker.
  QMetaObject::invokeMethod(
      dialogo,
      [dialogo, cancelado, texto, hechos, total] {
        // An update queued before Cancel can arrive after it and would overwrite "Cancelando…".
        if (*cancelado) return;
        dialogo->setLabelText(texto);
        // A maximum of 0 gives a busy bar without a percentage. With a total, progress is in
        // thousandths: 3 of 12 sets 250.
        dialogo->setMaximum(total > 0 ? 1000 : 0);
        if (total > 0) dialogo->setValue(static_cast<int>(hechos * 1000 / total));
      },
      Qt::QueuedConnection);
}

void BackgroundJob::en_la_ventana(const std::function<void()>& accion) {
  // Blocks until the window's thread has run the action, so calling it from that same thread would
  // deadlock.
  QMetaObject::invokeMethod(&dialogo_, accion, Qt::BlockingQueuedConnection);
}

std::exception_ptr BackgroundJob::ejecutar(const std::function<void()>& trabajo) {
  std::exception_ptr error;
  QEventLoop loop;
  dialogo_.show();
  std::thread worker([&] {
    try {
      trabajo();
    } catch (...) {
      // An exception leaving a std::thread function would end the program, so it is carried out as
      // a value.
      error = std::current_exception();
    }
    // Queued so that a job finishing before loop.exec() starts still ends the loop; a direct
    // quit() that early would be lost.
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The worker writes error, so it may be read only after the join.
  worker.join();
  dialogo_.close();
  return error;
}

std::exception_ptr run_backup_job(QWidget* parent, const QString& texto, OpcionesRespaldo options,
                                  const std::function<void(const OpcionesRespaldo&)>& job, const QString& titulo,
                                  const QString& nombre) {
  BackgroundJob trabajo(parent, titulo, texto, nombre, 420);
  // Both callbacks refer to the local trabajo, which outlives them in use because ejecutar() waits
  // for the job.
  options.cancelado = [&trabajo] { return trabajo.cancelado(); };
  options.avance = [&trabajo](const std::string& etapa, std::uint64_t hecho, std::uint64_t total) {
    trabajo.avisar(to_qstring(etapa) + QStringLiteral("…"), hecho, total);
  };
  return trabajo.ejecutar([&] { job(options); });
}

QString message_of(const std::exception_ptr& error) {
  try {
    // Needs a non-null pointer: callers test the error first.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return to_qstring(texto_error(e));
  } catch (...) {
    return QStringLiteral("error inesperado");
  }
}

}  // namespace tivoran
