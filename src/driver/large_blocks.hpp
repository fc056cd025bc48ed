#pragma once
// Heap blocks of the run's large arrays. Every 4 KB page of a fresh block costs a page fault at
// its first touch, and on virtual machines that fault is slow (about 10 us per page measured on
// the development machine, 380 MB/s, against 700 MB/s to 28 GB/s with huge pages): blocks of
// 2 MB or more are therefore aligned to 2 MB and advised for transparent huge pages, so that
// they fault once per 2 MB where the system allows it (transparent_hugepage "madvise" or
// "always"; elsewhere the advice is ignored). The program's operator new takes its memory here.
#include <cstddef>

namespace memory {

inline constexpr std::size_t kLargeBlock = std::size_t{2} << 20;

// A block of at least `bytes` bytes (one byte for 0), aligned to 2 MB and advised for huge
// pages from kLargeBlock bytes on, that std::free() releases; null when memory is exhausted.
void* allocate_block(std::size_t bytes) noexcept;

// allocate_block() as operator new needs it: when memory is exhausted the new handler is called
// and the allocation tried again, std::bad_alloc thrown when there is no handler.
void* new_block(std::size_t bytes);

}  // namespace memory
