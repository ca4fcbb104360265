#pragma once
// RespaldoAutomatico: the daily backup taken at the first login of each day
// into the backups folder beside the store. It runs on its own thread with
// its own connection, so the window never waits for it; stopping it (logout,
// exit, a restore) cancels it and waits, and a cancelled backup leaves no file.
#include "core/respaldo.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace tivoran {

class RespaldoAutomatico : public QObject {
  Q_OBJECT

 public:
  explicit RespaldoAutomatico(UbicacionDatos datos, QObject* parent = nullptr);
  ~RespaldoAutomatico() override;

  // Starts the day's backup unless the folder holds one of that day already
  // or one is running.
  void al_iniciar_sesion(std::optional<std::int64_t> id_usuario,
                         const QDateTime& ahora = QDateTime::currentDateTime());
  // Cancels a running backup and waits for its thread.
  void detener();
  bool en_curso() const { return hilo_.joinable(); }
  // One line for the configuration screen: folder, count, last outcome.
  QString estado() const;

 signals:
  void terminado(bool ok, const QString& mensaje);

 private:
  void al_terminar(int generacion, bool ok, const QString& mensaje);

  UbicacionDatos datos_;
  std::thread hilo_;
  std::shared_ptr<std::atomic<bool>> cancelar_;
  QString ultimo_;
  int generacion_ = 0;  // tells a late report of a stopped run from the current one
};

}  // namespace tivoran
