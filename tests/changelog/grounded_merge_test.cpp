#include "changelog/grounded_merge.hpp"

#include <gtest/gtest.h>

namespace qz::changelog {
namespace {

// Which words must be found in the turn's record: file-like ones need the
// record to name them; other words never do.
TEST(TextIsGrounded, FileLikeWords) {
  const std::string_view grounding = "edited src/config.json and readme.md";
  const struct {
    std::string_view text;
    bool grounded;
  } cases[] = {
      {"Update CONFIG.JSON", true},
      {"Update app.tsx", false},
      {"Bump to 1.5 in version.", true},
      {"Read .env and docs/", true},
      {"Touch file.verylong", true},
      // A dash before the dot is no letter or digit: the word is not a file name.
      {"Rewrite draft\u2014.md", true},
      {"Rewrite draft\u00e9.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_is_grounded(c.text, grounding), c.grounded);
  }
}

}  // namespace
}  // namespace qz::changelog
