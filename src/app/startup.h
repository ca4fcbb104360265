#pragma once
// Program start: checks the store before any window exists and reports a
// store that cannot be used, instead of failing later in the user's face.
#include "app/tivoran_app.h"

#include <memory>

namespace tivoran {

// The main window on the given store, showing the login screen (not yet
// shown on screen); or nothing after the problem has been reported on the
// console and in an error box.
std::unique_ptr<TivoranApp> open_application(const Store& store, Dialogs& dialogs);

}  // namespace tivoran
