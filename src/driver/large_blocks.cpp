#include "driver/large_blocks.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace memory {

void* allocate_block(std::size_t bytes) noexcept {
  if (bytes < kLargeBlock) return std::malloc(bytes > 0 ? bytes : 1);
  void* p = nullptr;
  if (posix_memalign(&p, kLargeBlock, bytes) != 0) return nullptr;
  // The whole pages of the block (the advice is a hint: a refusal changes nothing).
  const std::size_t pages = bytes & ~static_cast<std::size_t>(4095);
  madvise(p, pages, MADV_HUGEPAGE);
  return p;
}

void* new_block(std::size_t bytes) {
  for (;;) {
    if (void* p = allocate_block(bytes)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace memory
