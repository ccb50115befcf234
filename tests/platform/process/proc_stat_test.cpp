/*
 * Checks the stat-line parser on fixed texts, then the identity and presence queries on the
 * running test process and on impossible pids.
 */
#include "platform/process/proc_stat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process/process_identity.hpp"

namespace qz::process {
namespace {

// A command name with blanks and parentheses must not shift the fields.
TEST(ProcStatTest, FieldsAreReadAfterTheLastParenthesis) {
  const std::string text =
      "4242 (a) b (c)) S 17 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 30 10 1 0 987654 1000 200 18446744073709551615";
  // Cutting at the first parenthesis would read "b" as the state; cutting at the last gives S,
  // then 17 as the parent.
  auto stat = parse_proc_stat(text);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->state, 'S');
  EXPECT_EQ(stat->ppid, 17);
  EXPECT_EQ(stat->session, 4242);
  EXPECT_EQ(stat->start_time, 987654u);
  EXPECT_EQ(stat->flags, 4194560u);
  EXPECT_FALSE(stat->is_kernel_thread());
  // The flags 2129984 (0x208040) include the kernel's PF_KTHREAD bit 0x200000; 4194560 (0x400100)
  // above does not.
  auto kernel = parse_proc_stat("2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 6 0 0 18446744073709551615");
  ASSERT_TRUE(kernel.has_value());
  EXPECT_TRUE(kernel->is_kernel_thread());
  EXPECT_FALSE(parse_proc_stat("12 (x) S 1 2").has_value());
  EXPECT_FALSE(parse_proc_stat("no parenthesis").has_value());
}

TEST(ProcessIdentityTest, OwnProcessHasAStableIdentityAndInvalidIdsHaveNone) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto first = read_birth_identity(self);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rfind("linux-start:" + *boot_id() + ":", 0), 0u);
  EXPECT_EQ(read_birth_identity(self), first);
  EXPECT_EQ(query_process_presence(self), ProcessPresence::kPresent);
  // 2147483648 is one past the largest signed 32-bit pid and 4294967295 would become -1 as a
  // pid_t; such ids count as unknown, not as absent.
  for (std::uint32_t invalid : {0u, 2147483648u, 4294967295u}) {
    EXPECT_FALSE(read_birth_identity(invalid).has_value());
    EXPECT_EQ(query_process_presence(invalid), ProcessPresence::kUnknown);
  }
}

}  // namespace
}  // namespace qz::process
