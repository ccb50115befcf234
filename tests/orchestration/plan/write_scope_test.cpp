/*
 * Checks the rules that decide whether two writing nodes may touch the same files. Scope paths are
 * first brought to one normal form, so that different spellings of a file compare equal. The
 * conflict check is then run on pairs of node objects, with read-only, missing and malformed
 * scopes as edge cases. A last test covers the separate question of whether one node can be
 * reached from another in the plan graph.
 */
#include "orchestration/plan/write_scope.hpp"

#include "orchestration/plan/plan_fixture.hpp"
#include "orchestration/plan/plan_graph.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::parse_json;

// Separators of either kind collapse, blanks around the path go, letter case
// and drive-relative names stay; anything that could leave the project or
// name more than one file is refused.
TEST(WriteScopeTest, NormalisesScopePaths) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  };
  const Case cases[] = {
      {"a//b/./c", "a/b/c"},   {"\u00a0 src/lib.rs \t", "src/lib.rs"}, {"docs\\guide.md", "docs/guide.md"},
      {"./a.txt", "a.txt"},    {"C:x", "C:x"},                          {"Src/Main.rs", "Src/Main.rs"},
      {"a/.../b", "a/.../b"},  {"../x", nullptr},                       {"/abs", nullptr},
      {"dir/", nullptr},       {"C:/x", nullptr},                       {"c:\\x", nullptr},
      {"*.rs", nullptr},       {"a/{b}", nullptr},                      {"a/[b]", nullptr},
      {"", nullptr},           {"   ", nullptr},                         {"./.", nullptr},
      {"a/../b", nullptr},     {"\\server", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> path = normalize_scope_path(c.text);
    if (c.normalised == nullptr) {
      // The path is streamed only when the expectation fails, which is exactly when it holds a
      // value, so the dereference is never reached on an empty optional.
      EXPECT_FALSE(path.has_value()) << *path;
    } else {
      EXPECT_EQ(path, std::optional<std::string>(c.normalised));
    }
  }
  // The explicit length of 3 keeps the NUL inside the view. A row in the table could not express
  // this, because a plain C string would end after the a.
  EXPECT_FALSE(normalize_scope_path(std::string_view("a\0b", 3)).has_value());
}

// The scope is raw JSON, so callers can pass null, an array or a deliberately wrong type such as a
// quoted string.
json::Value writer(const char* scope) {
  return parse_json(std::string(R"({"workspace":{"access":"write","isolation":"worktree","writeScope":)") + scope +
                    "}}");
}

// Paths name files, never prefixes; a broad or an empty scope cannot be
// separated from any other writer; a reader never conflicts.
TEST(WriteScopeTest, WritersConflictOnSharedFiles) {
  struct Case {
    const char* a;
    const char* b;
    bool conflict;
  };
  // Comparison follows normalisation: ./a.txt and a.txt meet as the same file, while A.txt and
  // a.txt stay apart because letter case is kept.
  const Case cases[] = {
      {"null", R"(["a.txt"])", true},          {R"(["a.txt"])", R"(["b.txt"])", false},
      {R"(["src"])", R"(["src/main.rs"])", false}, {R"(["./a.txt"])", R"(["a.txt"])", true},
      {R"(["d\\a.txt"])", R"(["d/a.txt"])", true}, {"[]", R"(["a.txt"])", true},
      {R"(["A.txt"])", R"(["a.txt"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const Result<bool> conflict = writers_conflict(writer(c.a), writer(c.b));
    ASSERT_TRUE(conflict.has_value());
    EXPECT_EQ(*conflict, c.conflict);
  }
  const json::Value reader = parse_json(R"({"workspace":{"access":"read_only","writeScope":null}})");
  // The null scope on the writer would conflict with another writer, so the false result here
  // comes from the read_only access alone.
  EXPECT_FALSE(*writers_conflict(reader, writer("null")));
  ASSERT_TRUE(node_write_scope(reader).has_value());
  EXPECT_FALSE(node_write_scope(reader)->unrestricted);
  // A node without a workspace counts as unrestricted, the cautious reading, whereas the reader
  // above with its null scope does not.
  EXPECT_TRUE(node_write_scope(parse_json("{}"))->unrestricted);

  // One bad element spoils the whole scope. The error is returned even though the other node's
  // broad scope would by itself have meant a conflict.
  EXPECT_EQ(writers_conflict(writer(R"(["ok", 3])"), writer("null")).error().display(),
            "Database error: Invalid orchestration request: V2 workspace.writeScope contains an invalid path");
  EXPECT_EQ(node_write_scope(writer(R"("a.txt")")).error().display(),
            "Database error: Invalid orchestration request: V2 workspace.writeScope must be an array or null");
}

// A node reaches itself only over a cycle.
TEST(WriteScopeTest, ReachesFollowsTheAdjacency) {
  Adjacency forward{{"a", {"b"}}, {"b", {"c"}}};
  EXPECT_TRUE(reaches("a", "c", forward));
  EXPECT_FALSE(reaches("a", "a", forward));
  // Node c had no entry of its own until now. The new edge closes the ring a, b, c, a, so a can be
  // reached from itself.
  forward["c"].insert("a");
  EXPECT_TRUE(reaches("a", "a", forward));
}

}  // namespace
}  // namespace qz::orchestration::plan
