// allocation_probe: the program's operator new and delete serve every form the library calls.
// The non-throwing forms (the temporary buffer of std::stable_sort uses them) must be released
// by the program's delete without a mismatch; a sanitizer build aborts on one.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

int main() {
  int* one = new (std::nothrow) int(7);
  double* many = new (std::nothrow) double[1000];
  if (one == nullptr || many == nullptr) return 1;
  many[999] = *one;
  delete one;
  delete[] many;

  std::vector<int> v(100000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>((i * 7919) % 1000);
  std::stable_sort(v.begin(), v.end());
  if (!std::is_sorted(v.begin(), v.end())) return 1;
  std::puts("allocation_probe: ok");
  return 0;
}
