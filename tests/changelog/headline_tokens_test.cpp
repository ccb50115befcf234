/*
 * Checks the two tests that tell technical words from ordinary ones in a headline: one for words
 * that look like paths or file names, the other for words that look like code identifiers.
 */
#include "changelog/headline_tokens.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace qz::changelog {
namespace {

TEST(HeadlineTokensTest, PathAndIdentifierLikeWords) {
  for (std::string_view token : {"a/b", "main.rs", "README.md", "archive.tar.gz", "Ünï.md", "x9.h"}) {
    EXPECT_TRUE(path_like_token(token)) << token;
  }
  // A dot alone is not enough: ".env" has no stem, "a-.md" has a hyphen before the dot, and
  // "backup" is too long for an extension.
  for (std::string_view token : {".env", "build1.2", "notes.backup", "file.d_ts", "end.", "a-.md", "plain"}) {
    EXPECT_FALSE(path_like_token(token)) << token;
  }
  // An underscore or a lower-to-upper step marks an identifier. "a_b" is refused where the
  // four-character "abc_" passes, and "1234_" has no letter.
  for (auto [token, like] : {std::pair{"team_start", true},
                             {"getState", true},
                             {"HTTPServer", false},
                             {"abc_", true},
                             {"a_b", false},
                             {"__ab", true},
                             {"1234_", false},
                             {"get-State", false}}) {
    EXPECT_EQ(identifier_like_token(token), like) << token;
  }
}

}  // namespace
}  // namespace qz::changelog
