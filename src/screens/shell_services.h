#pragma once
// What a screen may ask of the window that holds it: who is logged in, the
// message boxes, the title, and pending redraws before a long operation.
#include "core/opener.h"
#include "screens/dialogs.h"

#include <cstdint>
#include <optional>

namespace tivoran {

class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual std::optional<std::int64_t> acting_user_id() const = 0;
  virtual Dialogs& dialogs() = 0;
  virtual void update_title() = 0;
  virtual void process_pending_redraws() = 0;
  // Opens a written document with the desktop's default program.
  virtual const AbridorArchivos& document_opener() const = 0;
  // Whether the chart facility can be used in this build.
  virtual bool plotting_available() const = 0;
};

}  // namespace tivoran
