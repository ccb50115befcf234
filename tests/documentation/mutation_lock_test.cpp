#include "documentation/mutation_lock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace qz::documentation {
namespace {

// A body that unwinds poisons the lock for the rest of the process; a body
// that fails normally does not. Run in a child: poisoning is process-wide.
TEST(DocumentationMutationLock, AnUnwindingBodyPoisonsItForGood) {
  EXPECT_EXIT(
      {
        auto failed = with_documentation_mutation_lock<int>(
            [] { return DocResult<int>(std::unexpected(DocumentationError::not_found("x"))); });
        if (failed.has_value() || failed.error().message() != "documentation document not found: x") std::_Exit(2);
        try {
          (void)with_documentation_mutation_lock<int>([]() -> DocResult<int> { throw std::runtime_error("fault"); });
        } catch (const std::runtime_error&) {
        }
        auto after = with_documentation_mutation_lock<int>([] { return DocResult<int>(1); });
        const bool poisoned =
            !after.has_value() &&
            after.error().message() == "documentation I/O failed: documentation mutation lock was poisoned";
        std::_Exit(poisoned ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qz::documentation
