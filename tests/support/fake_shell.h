#pragma once
// Stands in for the main window when a screen is tested on its own.
#include "screens/shell_services.h"
#include "support/fake_dialogs.h"

#include <filesystem>
#include <vector>

namespace tivoran::testing {

class FakeShell final : public ShellServices {
 public:
  FakeDialogs fake_dialogs;
  std::optional<std::int64_t> user_id = 1;
  int title_updates = 0;
  bool charts = true;
  std::vector<std::filesystem::path> opened;  // documents handed to the desktop opener
  AbridorArchivos opener = [this](const std::filesystem::path& path) {
    opened.push_back(path);
    return true;
  };

  std::optional<std::int64_t> acting_user_id() const override { return user_id; }
  Dialogs& dialogs() override { return fake_dialogs; }
  void update_title() override { ++title_updates; }
  void process_pending_redraws() override {}
  const AbridorArchivos& document_opener() const override { return opener; }
  bool plotting_available() const override { return charts; }
};

}  // namespace tivoran::testing
