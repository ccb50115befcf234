#include "splash_native/text_renderer.hpp"

#include "support/ill_formed_utf8.hpp"

namespace qz::splash_native {
namespace {

// Catches ill-formed text drawn as some other character (an overlong '/', a
// surrogate's empty glyph) or cut off after a truncated sequence: each must
// draw exactly as its text with U+FFFD in place of the bad bytes.
TEST(SplashText, IllFormedTextDrawsReplacementCharacters) {
  auto text = TextRenderer::open();
  ASSERT_TRUE(text.has_value()) << "no system font";
  for (const auto& c : qz::testing::kIllFormedUtf8) {
    SCOPED_TRACE(c.name);
    const auto drawn = text->render_text_mask(c.bytes, 16, 400, 1);
    const auto expected = text->render_text_mask(c.text, 16, 400, 1);
    ASSERT_TRUE(drawn.has_value());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(drawn->width, expected->width);
    EXPECT_EQ(drawn->prefix_width, expected->prefix_width);
    EXPECT_EQ(drawn->coverage, expected->coverage);
  }
}

}  // namespace
}  // namespace qz::splash_native
