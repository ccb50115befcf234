#include "platform/confirm/display_text.hpp"

#include <gtest/gtest.h>

namespace qz::confirm {
namespace {

// Characters that reorder, hide or rewrite the text around them must show
// as visible escapes; everything a person can read stays as it is.
TEST(DisplayTextTest, ShowsHiddenCharactersAsEscapes) {
  struct Case {
    const char* name;
    // Not a C string, since the NUL case carries a zero byte: its length 4 counts a, NUL, b and
    // DEL.
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"right-to-left override", "rm -rf \u202E/ etc", "rm -rf \\u{202E}/ etc"},
      {"isolates", "a\u2066b\u2069c", "a\\u{2066}b\\u{2069}c"},
      {"zero-width space and joiners", "git\u200Bpush\u200D", "git\\u{200B}push\\u{200D}"},
      {"byte order mark and separators", "\uFEFFa\u2028b\u2029", "\\u{FEFF}a\\u{2028}b\\u{2029}"},
      {"arabic letter mark", "x\u061Cy", "x\\u{061C}y"},
      {"terminal escape, tab, carriage return", "a\x1b[2Jb\tc\rd", "a\\u{001B}[2Jb\\u{0009}c\\u{000D}d"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u{0000}b\\u{007F}"},
      {"C1 control", "a\u0085b", "a\\u{0085}b"},
      {"line feeds stay line breaks", "first\nsecond\n", "first\nsecond\n"},
      {"readable text is kept", "Größe: 5 € — 日本 😀 \\u{202E}", "Größe: 5 € — 日本 😀 \\u{202E}"},
      {"malformed bytes", "a\xff\xc3(b", "a\\x{FF}\\x{C3}(b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make_display_safe(c.text), c.shown);
  }
}

TEST(DisplayTextTest, EveryTextOfARequestIsMadeSafe) {
  // Each field holds a different character, so a skipped or swapped field shows.
  ConfirmRequest request{.title = "T\u202E", .message = "M\u200B", .confirm_label = "Y\x1b", .cancel_label = "N\u2066"};
  const ConfirmRequest safe = make_request_display_safe(request);
  EXPECT_EQ(safe.title, "T\\u{202E}");
  EXPECT_EQ(safe.message, "M\\u{200B}");
  EXPECT_EQ(safe.confirm_label, "Y\\u{001B}");
  EXPECT_EQ(safe.cancel_label, "N\\u{2066}");
}

}  // namespace
}  // namespace qz::confirm
