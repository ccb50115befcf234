/*
 * Checks how git's output is turned into proof that a writer changed only the files in its scope.
 * The merge-base answer is split into ids, the diff output for the bases is gathered into one
 * delta of paths, and those paths are compared with the frozen scope. Anything that cannot be read
 * exactly is refused, so the tests compare the precise raw error text. Size limits are tried at
 * the boundary and one step beyond it.
 */
#include "orchestration/proofs/writer_path_delta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/review/writer_scope_git.hpp"

namespace qz::orchestration::proofs {
namespace {

using namespace std::string_literals;

// Reduces a result to one string, so accepted and refused cases can share a single comparison. The
// <ok> marker stands for success, and otherwise the raw error text is returned.
template <class T>
std::string raw_of(const Result<T, git::GitOpError>& result) {
  return result.has_value() ? "<ok>" : result.error().raw;
}

const std::string kSha1(40, 'a');

// Every record kind git can report, and each way a record cannot be read
// exactly; a refusal stops at the first bad record.
TEST(WriterPathDeltaTest, ReadsEveryRecordKindAndRefusesWhatItCannotReadExactly) {
  struct Case {
    std::string output;
    std::vector<std::string> paths;  // when accepted
    std::string raw;                 // "" when accepted
  };
  // A record is a status, a NUL and one path, or two paths for R and C, each ended by a NUL. A
  // rename reports both names, since the old file vanishes, while a copy reports just its
  // destination: C075 from old/x to in/x yields in/x. The score may have one to three digits and
  // must not exceed 100, so R0 passes and R101 fails. The s suffix keeps the embedded NULs, which
  // a plain C string would cut off.
  const Case cases[] = {
      {""s, {}, ""},
      {"M\0b\0A\0a\0D\0c\0T\0d\0"s, {"a", "b", "c", "d"}, ""},
      {"R100\0old/x\0in/x\0"s, {"in/x", "old/x"}, ""},
      {"R000\0p\0q\0R0\0r\0s\0"s, {"p", "q", "r", "s"}, ""},
      {"C075\0old/x\0in/x\0C000\0u\0v\0"s, {"in/x", "v"}, ""},
      {"M\0a\0M\0a\0"s, {"a"}, ""},
      {"M\0a"s, {}, "Git writeScope diff was truncated before its final NUL delimiter"},
      {"R101\0a\0b\0"s, {}, "Git writeScope diff contains an unknown status: R101"},
      {"R1000\0a\0b\0"s, {}, "Git writeScope diff contains an unknown status: R1000"},
      {"R\0a\0b\0"s, {}, "Git writeScope diff contains an unknown status: R"},
      {"R9x\0a\0b\0"s, {}, "Git writeScope diff contains an unknown status: R9x"},
      {"U\0a\0"s, {}, "Git writeScope diff contains an unknown status: U"},
      {"m\0a\0"s, {}, "Git writeScope diff contains an unknown status: m"},
      {"M\0a\0\0"s, {}, "Git writeScope diff contains an unknown status: "},
      {"\xff\0a\0"s, {}, "Git writeScope diff contains a non-UTF-8 status"},
      {"M\0"s, {}, "Git writeScope diff omitted the path for status M"},
      {"R90\0"s, {}, "Git writeScope diff omitted the source path for status R90"},
      // Both fields must be present before either is checked.
      {"C50\0bad\\path\0"s, {}, "Git writeScope diff omitted the destination path for status C50"},
      {"R100\0a\\b\0c\0"s, {}, "Git reported an ambiguous backslash path: a\\b"},
      {"R100\0a\0./c\0"s, {}, "Git reported a non-canonical writeScope path: ./c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    // A fresh delta is needed for every case, because add_path_delta adds to whatever the delta
    // already holds.
    WriterPathDelta delta;
    const auto added = add_path_delta(delta, c.output);
    EXPECT_EQ(raw_of(added), c.raw.empty() ? "<ok>" : c.raw);
    if (c.raw.empty()) {
      // The paths come out sorted and without repeats, whatever order the records had: b, a, c, d
      // is read back as a, b, c, d.
      EXPECT_EQ(std::vector<std::string>(delta.paths.begin(), delta.paths.end()), c.paths);
    }
    if (!added.has_value()) {
      // The refusals share one kind and one general message, so only the raw text tells them
      // apart. No files are listed, because an unreadable record does not prove that any path lies
      // outside the scope.
      EXPECT_EQ(added.error().kind, git::GitOpErrorKind::kStalePreview);
      EXPECT_EQ(added.error().message, git::kWriterScopeUnprovenMessage);
      EXPECT_TRUE(added.error().files.empty());
    }
  }
}

TEST(WriterPathDeltaTest, ChecksReportedPathsInOrder) {
  struct Case {
    std::string bytes;
    std::string raw;  // "" when accepted unchanged
  };
  // The rows fix the order of the checks: encoding, then backslash, then whether the path has a
  // normal form, then whether it already is that form. The path with both a backslash and a bad
  // byte gets the encoding error. A leading blank would normalise to plain a, which differs from
  // the reported name, so it is refused rather than silently altered.
  const Case cases[] = {
      {"src/Main.rs", ""},
      {"C:x", ""},
      {"a\xc3\xa9", ""},
      {"a\xff", "Git reported a non-UTF-8 path; exact writeScope comparison is unavailable"},
      {"a\\b\xff", "Git reported a non-UTF-8 path; exact writeScope comparison is unavailable"},
      {"dir\\file.txt", "Git reported an ambiguous backslash path: dir\\file.txt"},
      {"*.rs", "Git reported a path that cannot be represented by V2 writeScope: *.rs"},
      {"a/../b", "Git reported a path that cannot be represented by V2 writeScope: a/../b"},
      {"", "Git reported a path that cannot be represented by V2 writeScope: "},
      {" a", "Git reported a non-canonical writeScope path:  a"},
      {"a//b", "Git reported a non-canonical writeScope path: a//b"},
      {"a/./b", "Git reported a non-canonical writeScope path: a/./b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto checked = check_reported_scope_path(c.bytes);
    EXPECT_EQ(raw_of(checked), c.raw.empty() ? "<ok>" : c.raw);
    if (checked.has_value()) {
      EXPECT_EQ(*checked, c.bytes);
    }
  }
}

TEST(WriterPathDeltaTest, BoundsTheMergeBaseAnswer) {
  const std::string too_many = "Git returned no usable or too many merge bases for the frozen commits";
  // Builds the given number of lines with 40 characters each, cycling through the letters a to f.
  // All of them are hex digits, so the ids look real, and they repeat after six lines.
  auto bases = [](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string(40, static_cast<char>('a' + i % 6)) + "\n";
    return out;
  };
  EXPECT_EQ(raw_of(read_merge_bases(bases(64))), "<ok>");
  // All 64 are counted although only six different ids occur, so repeats are not merged.
  EXPECT_EQ(read_merge_bases(bases(64))->size(), 64U);
  EXPECT_EQ(raw_of(read_merge_bases(bases(65))), too_many);
  EXPECT_EQ(raw_of(read_merge_bases(" \t\r\n\f")), too_many);
  EXPECT_EQ(raw_of(read_merge_bases("")), too_many);
  EXPECT_EQ(raw_of(read_merge_bases(kSha1 + "\xff\n")), "Git returned a non-UTF-8 merge-base proof");

  // Blanks, tabs, carriage returns, newlines and form feeds all separate ids, and runs of them
  // leave no empty entries. The single b is accepted, so the length of an id is not checked at
  // this step.
  const auto split = read_merge_bases(" " + kSha1 + "\t\r\n" + "b" + "\f");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(*split, (std::vector<std::string>{kSha1, "b"}));

  std::string at_limit = kSha1 + "\n";
  // Padding with blanks brings the output to exactly the limit without adding an id. One more
  // blank is refused, so the limit counts raw bytes and not the useful content.
  at_limit.resize(kMergeBaseOutputLimit, ' ');
  EXPECT_EQ(raw_of(read_merge_bases(at_limit)), "<ok>");
  EXPECT_EQ(raw_of(read_merge_bases(at_limit + " ")), "Git returned an oversized merge-base proof");
}

// The limit holds over all merge bases together and is checked before the
// output is read.
TEST(WriterPathDeltaTest, BoundsTheDiffCaptureOverAllMergeBases) {
  // Two bytes of status and separator plus the closing NUL make three, so a record of 100 bytes
  // carries a path of 97 letters.
  auto record = [](std::size_t bytes) { return "M\0"s + std::string(bytes - 3, 'p') + "\0"s; };
  WriterPathDelta delta;
  ASSERT_EQ(raw_of(add_path_delta(delta, record(kPathDeltaCaptureLimit - 100))), "<ok>");
  ASSERT_EQ(raw_of(add_path_delta(delta, record(100))), "<ok>");
  EXPECT_EQ(delta.captured_bytes, kPathDeltaCaptureLimit);
  // With the budget used up exactly, an empty diff still fits. The lone x would also be a
  // truncated record, yet the size error is the one reported, so the total is checked first.
  EXPECT_EQ(raw_of(add_path_delta(delta, "")), "<ok>");
  EXPECT_EQ(raw_of(add_path_delta(delta, "x")), "Git writeScope diff exceeded the bounded aggregate capture limit");
}

TEST(WriterPathDeltaTest, NamesEachOutOfScopePathOnceInByteOrder) {
  const std::vector<std::string> scope = {"in/a", "in/b", "src"};
  EXPECT_EQ(raw_of(check_paths_within_scope({}, {})), "<ok>");
  EXPECT_EQ(raw_of(check_paths_within_scope({"in/a", "in/b"}, scope)), "<ok>");

  const auto outside = check_paths_within_scope({"Z", "in/a", "src/a.rs", "\xc3\xa9", "IN/a"}, scope);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().raw,
            "Frozen writer changed paths outside workspace.writeScope: IN/a, Z, src/a.rs, \xc3\xa9");
  // The same paths are also returned as a list, so a caller need not take them apart from the
  // message.
  EXPECT_EQ(outside.error().files, (std::vector<std::string>{"IN/a", "Z", "src/a.rs", "\xc3\xa9"}));
  EXPECT_EQ(outside.error().kind, git::GitOpErrorKind::kStalePreview);
}

TEST(WriterPathDeltaTest, RecognisesFullObjectIds) {
  EXPECT_TRUE(is_full_object_id(std::string(40, 'F')));
  EXPECT_TRUE(is_full_object_id(std::string(64, '0')));
  EXPECT_TRUE(is_full_object_id("0123456789abcdefABCDEF0123456789abcdef01"));
  // The value ending in g and the one ending in a blank both have the full 40 characters, so they
  // fail on content and not on length.
  for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(63, 'a'),
                                 std::string(39, 'a') + "g", std::string(), std::string(39, 'a') + " "}) {
    EXPECT_FALSE(is_full_object_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace qz::orchestration::proofs
