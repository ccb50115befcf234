// The preflight YAML writer against the reader: every text it writes, as a
// key, a mapping value or a sequence item, with and without literal blocks,
// reads back as the same text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "preflight/yaml_tree.hpp"
#include "preflight/yaml_write.hpp"

namespace qz::preflight {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Mostly the characters YAML treats specially (breaks, blanks, indicators,
// the escapes of the double-quoted style), the rest anywhere in Unicode but
// the surrogates.
std::string random_text(std::mt19937& random) {
  static constexpr char32_t kSpecial[] = {U'\n', U'\r', U'\t', U' ',    U' ',    U'\0',   U'\x1B', U'\x7F',
                                          U'"',  U'\'', U'\\', U':',    U'#',    U'-',    U'?',    U'|',
                                          U'>',  U'&',  U'*',  U'!',    U'%',    U'@',    U'`',    U'{',
                                          U'[',  U',',  U'~',  0x85,    0xA0,    0x2028,  0x2029,  0xFEFF,
                                          0x9F,  0x80,  0xFFFE, 0xFFFF, 0xFFFD, 0x10FFFF, 0x1F600, 0xE9};
  std::uniform_int_distribution<int> length(0, 10);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<std::size_t> special(0, std::size(kSpecial) - 1);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<char32_t> any(0x80, 0x10FFFF);
  std::string out;
  for (int n = length(random); n > 0; --n) {
    const int k = kind(random);
    if (k < 4) {
      append_utf8(out, kSpecial[special(random)]);
    } else if (k < 8) {
      append_utf8(out, static_cast<char32_t>(letter(random)));
    } else {
      char32_t c = any(random);
      while (c >= 0xD800 && c <= 0xDFFF) c = any(random);
      append_utf8(out, c);
    }
  }
  return out;
}

// `text` written as a key, a mapping value and a sequence item (followed by
// more, so a block scalar's end is tested too) reads back unchanged.
void expect_round_trip(const std::string& text) {
  YamlOut root = YamlOut::mapping();
  YamlOut items = YamlOut::sequence();
  items.items.push_back(YamlOut::of(text));
  items.items.push_back(YamlOut::of(std::string("after")));
  root.add(text, YamlOut::of(text));
  root.add("items", std::move(items));
  root.add("tail", YamlOut::of(text));
  for (bool literal_blocks : {true, false}) {
    const std::string written = write_yaml_document(root, literal_blocks);
    auto back = parse_single_yaml_document(written);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << written;
    ASSERT_EQ(back->kind, YamlNode::Kind::kMapping) << written;
    ASSERT_EQ(back->entries.size(), 3U) << written;
    EXPECT_EQ(back->entries[0].first.text, text) << written;
    EXPECT_EQ(back->entries[0].second.text, text) << written;
    ASSERT_EQ(back->entries[1].second.items.size(), 2U) << written;
    EXPECT_EQ(back->entries[1].second.items[0].text, text) << written;
    EXPECT_EQ(back->entries[1].second.items[1].text, "after") << written;
    EXPECT_EQ(back->entries[2].second.text, text) << written;
  }
}

// Catches the next-line character written as "\N" (read back as a lone
// 0x85 byte) and a text of line feeds only written as a block that reads
// back empty.
TEST(YamlWrite, TextsThatOnceReadBackChanged) {
  for (const std::string text : {"\xC2\x85", "a\xC2\x85z", "\xC2\x85\n\xC2\x85", "\n", "\n\n", "\n\n\n", "x\n", "\n x",
                                 " \n", "\xE2\x80\xA8\n\xE2\x80\xA9", "\xEF\xBB\xBF" "a", ""}) {
    SCOPED_TRACE(testing::PrintToString(text));
    expect_round_trip(text);
  }
  EXPECT_EQ(yaml_double_quoted("a\xC2\x85z"), "\"a\\x85z\"");
}

TEST(YamlWrite, RandomUnicodeTextsReadBackUnchanged) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(random);
    SCOPED_TRACE(testing::PrintToString(text));
    expect_round_trip(text);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace qz::preflight
