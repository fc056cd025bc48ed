// The program's operator new and delete, linked into the ormela executable only: large blocks
// on huge pages (driver/large_blocks.hpp), everything else from malloc. An allocation that cannot
// be met calls the new handler (run::start_mpi installs one that ends every process).
// Every replaceable single-object form is defined here, the non-throwing ones included, so that
// whatever the library allocates through one form and releases through another meets the same
// allocator.
#include <cstdlib>
#include <new>

#include "driver/large_blocks.hpp"

void* operator new(std::size_t bytes) { return memory::new_block(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return memory::new_block(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes) { return memory::new_block(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return memory::new_block(bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
