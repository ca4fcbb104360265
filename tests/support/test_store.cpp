#include "support/test_store.h"

#include "core/store_setup.h"

#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tivoran::testing {

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tivoran-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

// One store made by the setup for the whole test process, copied by each
// TestStore, and removed when the process ends (not by a forked child that
// exits: the parent still uses it).
class Plantilla {
 public:
  Plantilla() : dir_(make_temp_dir()), dueno_(::getpid()) {
    using namespace std::chrono;
    create_store(db(), std::string(kAdminPassword), year_month_day{year{2026}, month{12}, day{15}});
  }
  ~Plantilla() {
    if (::getpid() != dueno_) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path db() const { return dir_ / "template.db"; }

 private:
  fs::path dir_;
  pid_t dueno_;
};

fs::path template_store() {
  static const Plantilla plantilla;
  return plantilla.db();
}

}  // namespace

TestStore::TestStore() : dir_(make_temp_dir()), store_(dir_ / "database" / "tivoran.db") {
  fs::create_directories(dir_ / "database");
  fs::copy_file(template_store(), store_.ruta());
}

TestStore::~TestStore() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestStore::exec(const std::string& sql) const {
  SQLite::Database db(store_.ruta().string(), SQLite::OPEN_READWRITE);
  db.exec(sql);
}

std::int64_t TestStore::scalar_int(const std::string& sql) const {
  SQLite::Database db(store_.ruta().string(), SQLite::OPEN_READONLY);
  return db.execAndGet(sql).getInt64();
}

std::string TestStore::scalar_text(const std::string& sql) const {
  SQLite::Database db(store_.ruta().string(), SQLite::OPEN_READONLY);
  return db.execAndGet(sql).getString();
}

int open_handles(const fs::path& file) {
  int count = 0;
  const fs::path target = fs::weakly_canonical(file);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const fs::path points_to = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec && points_to == target) ++count;
  }
  return count;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

}  // namespace tivoran::testing
