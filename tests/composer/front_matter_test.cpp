/*
 * A table of short texts is run through parse_front_matter, and the fields and remaining body are
 * compared with the expected ones. Text without a complete block must come back unchanged as the
 * body, with no fields.
 */
#include "composer/front_matter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qz::composer {
namespace {

struct FrontMatterCase {
  const char* label;
  std::string text;
  std::map<std::string, std::string> fields;
  std::string body;
};

// Every rule of the line reader that a command file can trip over.
TEST(FrontMatterTest, Cases) {
  // In the first row both line breaks after the closing dashes are dropped, giving "Body". In the
  // CRLF row the text after the dashes starts with a carriage return, so nothing is dropped and
  // the body begins with "\r\n". The closing match is a line break followed by three dashes, so
  // "---rest" ends the block and "rest" opens the body.
  const FrontMatterCase cases[] = {
      {"block then body", "---\nname: review\n---\n\nBody", {{"name", "review"}}, "Body"},
      {"empty block", "---\n---\nText", {}, "Text"},
      {"never closed", "---\nname: x\nBody", {}, "---\nname: x\nBody"},
      {"leading white space before the block", "\n  \n---\nname: a\n---\nB", {{"name", "a"}}, "B"},
      {"no block keeps leading white space", "  \nPlain", {}, "  \nPlain"},
      {"split at the first colon, quotes removed",
       "---\ndescription: \"Deploy: to prod\"\n---\n",
       {{"description", "Deploy: to prod"}},
       ""},
      {"keys lower-cased, single quotes removed", "---\nModel: 'opus'\n---\nx", {{"model", "opus"}}, "x"},
      {"double quotes before single quotes", "---\nk: \"'v'\"\n---\n", {{"k", "v"}}, ""},
      {"single quotes inside double quotes only", "---\nk: '\"v\"'\n---\n", {{"k", "\"v\""}}, ""},
      {"list lines have no colon",
       "---\nallowed-tools:\n  - Read\n---\nx",
       {{"allowed-tools", ""}},
       "x"},
      {"comments skipped even with a colon", "---\n# name: hidden\nname: shown\n---\n", {{"name", "shown"}}, ""},
      {"later key replaces earlier", "---\nname: a\nNAME: b\n---\n", {{"name", "b"}}, ""},
      {"carriage returns: clean fields, body keeps CRLF",
       "---\r\nname: crlf\r\n---\r\nBody\r\n",
       {{"name", "crlf"}},
       "\r\nBody\r\n"},
      {"closing match need not stand alone", "---\nname: a\n---rest\nB", {{"name", "a"}}, "rest\nB"},
      {"opening need not end its line", "---name: a\n---\nB", {{"name", "a"}}, "B"},
      {"blank text", " \n ", {}, " \n "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parse_front_matter(c.text);
    // Copying into a sorted map makes the comparison independent of the order in which the parser
    // holds its fields.
    const std::map<std::string, std::string> fields(parsed.fields.begin(), parsed.fields.end());
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(parsed.body, c.body);
  }
}

}  // namespace
}  // namespace qz::composer
