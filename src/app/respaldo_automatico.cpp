/*
 * Runs two background jobs for the data in `datos_`: the backup of the day and the emptying of the
 * bin. Each worker gets its own copy of the location and learns through an atomic flag that it
 * must stop. A finished backup queues its outcome to this object's thread, where `al_terminar`
 * joins the worker, so `ultimo_` and `generacion_` need no lock. Until that join, or the one in
 * `detener`, `hilo_` stays joinable and counts as a run in progress.
 */
#include "app/respaldo_automatico.h"

#include "core/text.h"

#include <iostream>

namespace tivoran {

RespaldoAutomatico::RespaldoAutomatico(UbicacionDatos datos, QObject* parent)
    : QObject(parent), datos_(std::move(datos)) {}

// Both threads must be joined here: they use `this`, and destroying a joinable std::thread ends
// the program.
RespaldoAutomatico::~RespaldoAutomatico() {
  detener();
  cerrando_ = true;
  if (limpieza_.joinable()) limpieza_.join();
}

void RespaldoAutomatico::vaciar_papelera_en_segundo_plano() {
  // A run still going leaves what it did not see for the next start.
  if (*limpiando_ || papelera_de(datos_).empty()) return;
  // Assigning to a std::thread that is still joinable would call std::terminate, even if its work
  // is over.
  if (limpieza_.joinable()) limpieza_.join();  // finished already
  *limpiando_ = true;
  limpieza_ = std::thread([this, datos = datos_, limpiando = limpiando_] {
    try {
      vaciar_papelera(datos, [this] { return cerrando_.load(); });
    } catch (...) {
      // Only debris: what is left is removed at the next start.
    }
    *limpiando = false;
  });
}

void RespaldoAutomatico::al_iniciar_sesion(std::optional<std::int64_t> id_usuario, const QDateTime& ahora) {
  // `en_curso` is tested first so that a login during a run does not claim the day.
  if (en_curso() || !tomar_respaldo_del_dia(datos_, ahora.date())) return;
  cancelar_ = std::make_shared<std::atomic<bool>>(false);
  OpcionesRespaldo opciones;
  opciones.id_usuario = id_usuario;
  opciones.ahora = ahora;
  opciones.cancelado = [cancelar = cancelar_] { return cancelar->load(); };
  ultimo_ = QStringLiteral("Respaldo automático en curso…");
  // The number is raised before the thread starts: a first run carries 1, `detener` moves the
  // counter to 2, and a report still queued with 1 is ignored.
  hilo_ = std::thread([this, opciones, datos = datos_, generacion = ++generacion_] {
    bool ok = false;
    QString mensaje;
    try {
      const ResultadoRespaldo r = crear_respaldo_automatico(datos, opciones);
      ok = true;
      mensaje = QStringLiteral("Último respaldo automático: %1").arg(to_qstring(r.archivo.filename().string()));
      for (const std::string& aviso : r.avisos) mensaje += QStringLiteral(" (%1)").arg(to_qstring(aviso));
    } catch (const std::exception& e) {
      mensaje = QStringLiteral("El respaldo automático falló: %1").arg(to_qstring(e.what()));
    } catch (...) {
      mensaje = QStringLiteral("El respaldo automático falló por un error inesperado.");
    }
    // Uses the date the run began with, so one that fails past midnight gives back the day it
    // claimed.
    if (!ok) devolver_respaldo_del_dia(datos, opciones.ahora.date());
    // Delivered to the window's thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(
        this, [this, generacion, ok, mensaje] { al_terminar(generacion, ok, mensaje); }, Qt::QueuedConnection);
  });
}

void RespaldoAutomatico::detener() {
  if (!hilo_.joinable()) return;
  // Set before the join, which would otherwise last as long as the whole backup.
  cancelar_->store(true);
  hilo_.join();
  ++generacion_;
  ultimo_ = QStringLiteral(
      "El respaldo automático se detuvo antes de terminar; se intentará de nuevo en el próximo inicio de sesión.");
}

void RespaldoAutomatico::al_terminar(int generacion, bool ok, const QString& mensaje) {
  // A report that arrives after detener() belongs to a stopped run.
  if (generacion != generacion_ || !hilo_.joinable()) return;
  // Joined before the signal, so receivers already see `en_curso` as false.
  hilo_.join();
  ultimo_ = mensaje;
  (ok ? std::cout : std::cerr) << to_utf8(mensaje) << std::endl;
  emit terminado(ok, mensaje);
}

QString RespaldoAutomatico::estado() const {
  const auto carpeta = carpeta_respaldos(datos_.store);
  const auto guardados = respaldos_en(carpeta).size();
  QString texto = QStringLiteral(
                      "Se toma uno al primer inicio de sesión de cada día; se conservan los %1 más recientes.\n"
                      "Carpeta: %2\nRespaldos guardados: %3")
                      .arg(kRespaldosConservados)
                      .arg(to_qstring(carpeta.string()))
                      .arg(guardados);
  if (!ultimo_.isEmpty()) texto += QStringLiteral("\n") + ultimo_;
  const std::string avisos = avisos_de_respaldos(datos_.store, QDateTime::currentDateTime());
  if (!avisos.empty()) texto += QStringLiteral("\n") + to_qstring(avisos);
  return texto;
}

}  // namespace tivoran
