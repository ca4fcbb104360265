#pragma once
// What an import needs: a fresh store with the current cycle and the
// school's CCT set, used as the working directory (where QR images go).
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <optional>

namespace tivoran::testing {

class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd.emplace(t.dir());
    t.exec(
        "INSERT INTO Parametros (nombre, valor) VALUES ('CICLO_ESCOLAR', '2026-2027'), "
        "('CCT_INSTITUCION', '09DST0012K')" +
        std::string(testing::kReemplazar));
  }
  void TearDown() override { cwd.reset(); }

  TestStore t;
  std::optional<WorkingDirectory> cwd;
};

}  // namespace tivoran::testing
