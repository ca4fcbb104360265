#pragma once
// How the C library hands memory back to the system. By default glibc
// returns freed memory at the top of the heap as soon as 128 KiB are free
// and serves blocks of 128 KiB or more with their own mappings, so that
// every operation that builds an image, a document or a list of thousands
// of rows faults its memory in again (thousands of brk and mmap calls per
// thousand registrations). Keeping up to 64 MiB of freed memory, and
// taking blocks up to 32 MiB from the heap, lets the next operation reuse
// it; the process gives it back when it ends.
#include <malloc.h>

namespace tivoran {

inline void conservar_memoria_liberada() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}  // namespace tivoran
