#pragma once
// RespaldoAutomatico: the daily backup taken at the first login of each day
// into the backups folder beside the store. It runs on its own thread with
// its own connection, so the window never waits for it; stopping it (logout,
// exit, a restore) cancels it and waits, and a cancelled backup leaves no file.
// It also empties, in the background, the bin of data that a restore replaced.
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
  void al_iniciar_sesion(std::optional<std::int64_t> id_usuario, const QDateTime& ahora = QDateTime::currentDateTime());
  // Cancels a running backup and waits for its thread.
  void detener();
  bool en_curso() const { return hilo_.joinable(); }
  // Removes what a restore replaced (see vaciar_papelera) on another thread;
  // the destructor stops it between two files.
  void vaciar_papelera_en_segundo_plano();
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
  int generacion_ = 0;
  std::thread limpieza_;
  std::atomic<bool> cerrando_{false};
  std::shared_ptr<std::atomic<bool>> limpiando_ =
      std::make_shared<std::atomic<bool>>(false);  // tells a late report of a stopped run from the current one
};

}  // namespace tivoran
