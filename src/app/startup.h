#pragma once
// Program start: closes the store to other accounts, checks it before any
// window exists and reports a store that cannot be used, instead of failing
// later in the user's face. It never alters an existing store's contents.
#include "app/tivoran_app.h"

#include <memory>

namespace tivoran {

// The main window on the given store, showing the login screen (not yet
// shown on screen); or nothing after the problem has been reported on the
// console and in an error box.
// An `installed` program also prepares a missing store as a new school,
// showing its administrator's password once in a window, and brings an
// older store to the current format after saying so.
std::unique_ptr<TivoranApp> open_application(const Store& store, Dialogs& dialogs, bool installed = false);

// Qt's own Spanish texts for its standard dialogs, buttons and context menus
// (the file dialog's "Buscar en", "Abrir", "Cancelar"). Answers whether they
// were found; without them those texts stay in English and nothing else changes.
bool install_spanish_qt_translations();

}  // namespace tivoran
