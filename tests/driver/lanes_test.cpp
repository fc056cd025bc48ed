// The kernel width asked for through ORMELA_LANES: granted up to the widest the build and the
// processor offer, refused beyond it or for an unknown value, and a refusal ends every process
// of a run with one line. And what makes the loader's two builds of a kernel (ORMELA_FMA_CLONES)
// agree bit for bit: in either, a * b - c is rounded twice and std::fma once.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/fma_clones.hpp"
#include "driver/lanes.hpp"
#include "support/tempdir.hpp"

namespace {

struct Ask {
  const char* value;
  int offered;
  int width;            // granted width, when `refusal` is empty
  const char* refusal;  // expected refusal, or empty
};

TEST(Lanes, RequestIsGrantedUpToTheOfferedWidth) {
  using namespace lanes;
  const Ask table[] = {
      {nullptr, wide, wide, ""},
      {"", fused, fused, ""},
      {"portable", wide, portable, ""},
      {"portable", portable, portable, ""},
      {"4", wide, fused, ""},
      {"4", fused, fused, ""},
      {"8", wide, wide, ""},
      {"8", fused, 0, "ORMELA_LANES=8: this processor and build run 4 lanes (avx2, fma)"},
      {"4", portable, 0, "ORMELA_LANES=4: this processor and build run the portable kernels only"},
      {"avx2", wide, 0, "ORMELA_LANES=avx2: unknown value (portable, 4 or 8)"},
      {"8 ", wide, 0, "ORMELA_LANES=8 : unknown value (portable, 4 or 8)"},
  };
  for (const Ask& a : table) {
    const Request r = request(a.value, a.offered);
    SCOPED_TRACE(std::string("value ") + (a.value ? a.value : "unset") + ", offered " + std::to_string(a.offered));
    EXPECT_EQ(r.refusal, a.refusal);
    if (*a.refusal == '\0') {
      EXPECT_EQ(r.width, a.width);
    }
  }
}

ORMELA_FMA_CLONES __attribute__((noinline)) double product_minus(double a, double b, double c) { return a * b - c; }
ORMELA_FMA_CLONES __attribute__((noinline)) double fused_product_minus(double a, double b, double c) {
  return std::fma(a, b, -c);
}

TEST(FmaClones, OnlyStdFmaIsFused) {
  // (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60 rounds to 1.
  volatile double a = 1.0 + std::ldexp(1.0, -30), b = 1.0 - std::ldexp(1.0, -30), c = 1.0;
  EXPECT_EQ(product_minus(a, b, c), 0.0);
  EXPECT_EQ(fused_product_minus(a, b, c), -std::ldexp(1.0, -60));
}

int count(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

// The check comes before anything else of the run: no parameter file is needed to meet it.
TEST(Lanes, RefusedRequestEndsEveryProcessWithOneLine) {
  ormela_test::TempDir dir;
  std::vector<std::string> values{"sse"};
  if (lanes::offered() < lanes::wide) values.push_back("8");
  for (const std::string& value : values) {
    const auto r = ormela_test::run_command({"/usr/bin/env", "ORMELA_LANES=" + value, ORMELA_MPIEXEC,
                                             "--oversubscribe", "--allow-run-as-root", "-n", "2", ORMELA_BINARY},
                                            60);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.status, -1) << "killed at the time limit: " << r.output;
    const std::string line = lanes::request(value.c_str(), lanes::offered()).refusal;
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(count(r.output, line + "\n"), 1) << r.output;
    EXPECT_EQ(count(r.output, "ORMELA_LANES"), 1) << r.output;
  }
}

}  // namespace
