// Work on another thread may still hash while the process exits: the exit
// must not pull libcrypto's state from under it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/crypto/sha256_hex.hpp"

namespace qz::crypto {
namespace {

TEST(HashingAtExit, AThreadStillHashingDoesNotCrashTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each child exits while its thread hashes; one crash in a few dozen runs
  // was the old rate, so every child runs many exits' worth of overlap.
  for (int run = 0; run < 20; ++run) {
    EXPECT_EXIT(
        {
          (void)sha256_hex("warm");
          std::thread([] {
            for (;;) (void)sha256_hex("still hashing");
          }).detach();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace qz::crypto
