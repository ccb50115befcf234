#include "core/sync/poison_mutex.hpp"

#include <stdexcept>

#include "core/panic/panic.hpp"
#include "core/panic/panic_hook.hpp"

namespace qz::sync {
namespace {

// A failure inside the locked section poisons the mutex for good; an ordinary
// unlock, or an exception thrown and caught before locking, does not.
TEST(PoisonMutexTest, FaultInsideLockedSectionPoisonsForGood) {
  PoisonMutex<std::vector<int>> rows;
  {
    auto guard = rows.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
  }
  try {
    throw std::runtime_error("before locking");
  } catch (const std::runtime_error&) {
    auto guard = rows.lock();  // locked while an exception is being handled
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(rows.is_poisoned());

  try {
    auto guard = rows.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(2);
    throw std::runtime_error("constraint failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(rows.is_poisoned());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = rows.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().display(), "poisoned lock: another task failed inside");
  }
  // The clean-ups that must happen regardless still get in, and leave it poisoned.
  EXPECT_EQ(rows.lock_ignoring_poison()->size(), 2U);
  EXPECT_TRUE(rows.is_poisoned());
}

// A panic is a fault like any other exception.
TEST(PoisonMutexTest, PanicInsidePoisons) {
  auto previous = set_panic_hook([](const PanicInfo&) {});
  PoisonMutex<int> counter(0);
  try {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.has_value());
    QZ_PANIC("counter went negative");
  } catch (const Panic&) {
  }
  set_panic_hook(previous);
  EXPECT_FALSE(counter.lock().has_value());
}

}  // namespace
}  // namespace qz::sync
