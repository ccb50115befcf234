/*
 * Checks how a byte string becomes a list of paths: NUL separates them, and one badly encoded path
 * refuses the whole list, not just itself.
 */
#include "git/status/untracked_path_list.hpp"

#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using Paths = std::vector<std::string>;

TEST(UntrackedPathList, SplitsAtNulAndRefusesNonUtf8) {
  using namespace std::string_view_literals;
  EXPECT_THAT(parse_untracked_path_list(""), HasValue(Paths{}));
  EXPECT_THAT(parse_untracked_path_list("a.txt\0dir/b.txt\0"sv), HasValue(Paths{"a.txt", "dir/b.txt"}));
  // The doubled NUL adds no empty path, spaces stay, and the last path needs no NUL after it.
  EXPECT_THAT(parse_untracked_path_list("z\0\0 a \0caf\xc3\xa9"sv), HasValue(Paths{"z", " a ", "caf\xc3\xa9"}));
  EXPECT_THAT(parse_untracked_path_list("ok\0bad\xff\0fine\0"sv),
              HasError("Team verifier found a non-UTF-8 untracked path; refusing an unsafe cache key"));
}

}  // namespace
}  // namespace qz::git
