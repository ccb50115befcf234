#include "platform/memory/large_allocations.hpp"

#include <malloc.h>

#include <climits>

namespace qz::platform {

void return_large_allocations_to_system(std::size_t threshold) {
  // Setting the threshold also turns glibc's adjustment of it off.
  (void)::mallopt(M_MMAP_THRESHOLD, threshold > INT_MAX ? INT_MAX : static_cast<int>(threshold));
}

}  // namespace qz::platform
