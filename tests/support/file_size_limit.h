#pragma once
// Makes every write beyond `limite` bytes of any file fail, as on a full
// disk, for as long as it lives. The signal that would end the process is
// ignored, as it would be in a shell.
#include <csignal>
#include <sys/resource.h>

namespace tivoran::testing {

class LimiteDeTamano {
 public:
  explicit LimiteDeTamano(rlim_t limite) {
    anterior_senal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &anterior_);
    rlimit nuevo = anterior_;
    nuevo.rlim_cur = limite;
    ::setrlimit(RLIMIT_FSIZE, &nuevo);
  }
  ~LimiteDeTamano() {
    ::setrlimit(RLIMIT_FSIZE, &anterior_);
    std::signal(SIGXFSZ, anterior_senal_);
  }
  LimiteDeTamano(const LimiteDeTamano&) = delete;
  LimiteDeTamano& operator=(const LimiteDeTamano&) = delete;

 private:
  rlimit anterior_{};
  void (*anterior_senal_)(int) = nullptr;
};

}  // namespace tivoran::testing
