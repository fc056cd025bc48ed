// The blocks behind the program's operator new: large ones start on a 2 MB boundary and are
// usable whole, every block is released by free().
#include "driver/large_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(LargeBlocks, LargeBlocksAreAlignedAndUsableWholeEveryBlockFreeable) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{24}, memory::kLargeBlock - 8, memory::kLargeBlock,
                                  3 * memory::kLargeBlock + 12345}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<unsigned char*>(memory::allocate_block(bytes));
    ASSERT_NE(p, nullptr);
    if (bytes >= memory::kLargeBlock) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % memory::kLargeBlock, 0u);
    }
    std::memset(p, 0xA5, bytes);
    if (bytes > 0) {
      EXPECT_EQ(p[bytes - 1], 0xA5);
    }
    std::free(p);
  }
}

}  // namespace
