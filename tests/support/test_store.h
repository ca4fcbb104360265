#pragma once
// A fresh store in its own temporary folder for each test. The store is
// prepared once per test process and copied, because hashing the first
// administrator's password is deliberately slow.
#include "core/store.h"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tivoran::testing {

inline constexpr const char* kAdminPassword = "Clave-Admin-2026";

class TestStore {
 public:
  TestStore();
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const Store& store() const { return store_; }
  std::filesystem::path db_path() const { return store_.ruta(); }

  // Direct access for arranging and checking, outside the code under test.
  void exec(const std::string& sql) const;
  std::int64_t scalar_int(const std::string& sql) const;
  std::string scalar_text(const std::string& sql) const;

 private:
  std::filesystem::path dir_;
  Store store_;
};

// Works in another folder for as long as it lives, then goes back, also
// when a test fails half-way.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// A new empty temporary folder.
std::filesystem::path make_temp_dir();

// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// Writes `content` as the whole file, plainly (not through the program's writer).
void write_file(const std::filesystem::path& file, const std::string& content);

// How many descriptors of this process are open on the given file.
int open_handles(const std::filesystem::path& file);

}  // namespace tivoran::testing
