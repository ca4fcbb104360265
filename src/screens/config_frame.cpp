#include "screens/config_frame.h"

#include "core/errors.h"
#include "core/text.h"
#include "modules/configuracion.h"
#include "screens/labels.h"
#include "screens/status_line.h"
#include "screens/theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace tivoran {
namespace {

const QString kTabName = QStringLiteral("Datos de la Institución");

QString error_text(const std::exception& e) { return to_qstring(texto_error(e)); }

}  // namespace

ConfigFrame::ConfigFrame(QWidget* parent, ShellServices& app, ControlEscolar& control_escolar)
    : Frame(parent), app_(app), control_escolar_(control_escolar) {
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);

  auto* title = heading(QStringLiteral("MÓDULO DE CONFIGURACIÓN"), 20, this);
  title->setContentsMargins(0, 10, 0, 10);
  grid->addWidget(title, 0, 0, Qt::AlignLeft);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("config_tabs"));
  tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { background-color: %1; color: white; padding: 6px 18px;"
                                      " border-top-left-radius: 6px; border-top-right-radius: 6px; }")
                           .arg(theme::css(theme::kNavActive)));
  grid->addWidget(tabs_, 1, 0);
  grid->setContentsMargins(20, 10, 20, 10);

  auto* tab = new QWidget(tabs_);
  tab->setObjectName(QStringLiteral("tab_institucion"));
  auto* form = new QGridLayout(tab);
  form->setColumnStretch(1, 1);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(5);
  form->setContentsMargins(10, 10, 10, 10);

  int row = 0;
  bool dates_heading_shown = false;
  for (const auto& campo : kCamposConfiguracion) {
    if (campo.es_fecha && !dates_heading_shown) {
      dates_heading_shown = true;
      auto* dates_heading = heading(QStringLiteral("Fechas del Ciclo (YYYY-MM-DD)"), 13, tab);
      dates_heading->setContentsMargins(0, 15, 0, 5);
      form->addWidget(dates_heading, row++, 0, 1, 2, Qt::AlignLeft);
    }
    auto* label = new QLabel(QString::fromUtf8(campo.etiqueta), tab);
    auto* entry = new QLineEdit(tab);
    entry->setObjectName(QStringLiteral("config_") + QString::fromLatin1(campo.clave));
    entry->setMinimumWidth(300);
    entry->setAccessibleName(label->text().chopped(1));
    label->setBuddy(entry);
    form->addWidget(label, row, 0, Qt::AlignLeft);
    form->addWidget(entry, row, 1);
    entries_.emplace_back(campo.clave, entry);
    ++row;
  }

  save_button_ = new QPushButton(QStringLiteral("Guardar Configuración"), tab);
  save_button_->setObjectName(QStringLiteral("save_config_button"));
  form->addItem(new QSpacerItem(0, 20), row++, 1);
  form->addWidget(save_button_, row++, 1, Qt::AlignLeft);
  status_label_ = new QLabel(tab);
  status_label_->setObjectName(QStringLiteral("config_status"));
  status_label_->setWordWrap(true);
  form->addWidget(status_label_, row++, 0, 1, 2);
  form->setRowStretch(row, 1);
  tabs_->addTab(tab, kTabName);

  connect(save_button_, &QPushButton::clicked, this, &ConfigFrame::save_config);
  // Enter in any field saves, as the button would.
  for (auto& [clave, entry] : entries_) connect(entry, &QLineEdit::returnPressed, this, &ConfigFrame::save_config);

  load_config();
}

void ConfigFrame::load_config() {
  try {
    const auto stored = control_escolar_.obtener_parametros_institucionales();
    for (auto& [clave, entry] : entries_) {
      const auto it = stored.find(clave);
      entry->setText(it == stored.end() ? QString() : to_qstring(it->second));
      entry->setCursorPosition(0);
    }
    if (load_failed_) clear_status(status_label_);
    load_failed_ = false;
  } catch (const std::exception& e) {
    // The entries keep what they showed; saving stays off until a read works.
    load_failed_ = true;
    set_status(status_label_, QStringLiteral("Error al cargar configuración: %1").arg(error_text(e)), StatusKind::Error);
  }
  save_button_->setEnabled(!load_failed_);
  tabs_->setCurrentIndex(0);
}

void ConfigFrame::save_config() {
  if (load_failed_) return;
  try {
    ParametrosOrdenados valores;
    for (const auto& [clave, entry] : entries_) valores.emplace_back(clave, to_utf8(entry->text().trimmed()));

    if (const auto problema = revisar_configuracion(valores)) {
      set_status(status_label_, to_qstring(*problema), StatusKind::Error);
      return;
    }

    // A new cycle hides every student of the old one: say so first.
    const std::string& ciclo_nuevo = valores.at(3).second;
    const auto ciclo_guardado = control_escolar_.obtener_ciclo_escolar_actual();
    if (ciclo_guardado && *ciclo_guardado != ciclo_nuevo) {
      const QString before = to_qstring(*ciclo_guardado);
      const QString after = ciclo_nuevo.empty() ? QStringLiteral("(vacío)") : to_qstring(ciclo_nuevo);
      const QString question =
          QStringLiteral("El ciclo escolar actual cambiará de «%1» a «%2».\n\n"
                         "Los estudiantes del ciclo «%1» dejarán de aparecer en las listas, en la captura de "
                         "calificaciones y en el Dashboard, y no podrán volver a registrarse con su CURP. "
                         "Sus datos no se borran.\n\n¿Desea guardar el nuevo ciclo?")
              .arg(before, after);
      if (!app_.dialogs().ask_yes_no(this, QStringLiteral("Cambiar ciclo escolar"), question)) {
        set_status(status_label_, QStringLiteral("No se guardó la configuración; el ciclo escolar sigue siendo «%1».").arg(before),
                   StatusKind::Warning);
        return;
      }
    }

    const std::string respuesta = control_escolar_.actualizar_parametros(valores, app_.acting_user_id());
    if (respuesta.find("Error") != std::string::npos) {
      set_status(status_label_, to_qstring(respuesta), StatusKind::Error);
      return;
    }
    set_status(status_label_, to_qstring(respuesta), StatusKind::Success);
    app_.update_title();
  } catch (const std::exception& e) {
    set_status(status_label_, QStringLiteral("Error al guardar configuración: %1").arg(error_text(e)), StatusKind::Error);
  }
}

}  // namespace tivoran
