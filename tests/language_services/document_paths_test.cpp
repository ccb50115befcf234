/*
 * Checks how a document's name travels between a session and a language server. The first tests
 * need no files: they cover language ids and the cleaning of relative paths. The rest run on a
 * small workspace with a sibling folder outside it and a link leading there, so that a path which
 * looks inside can be told from one that is. On those files they follow URIs in both directions:
 * session URIs in request params become file URIs, and file URIs in results become session URIs
 * where they name a workspace file. Refusals are compared by their exact message.
 */
#include "language_services/document_paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "language_services/request_uris.hpp"
#include "language_services/session_workspace.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::language_services {
namespace {

// Folds success and failure into one string, so that a check on a refusal also prints the message
// when it differs.
std::string outcome(const Result<void, std::string>& result) { return result ? "ok" : result.error(); }

TEST(DocumentPathsTest, LanguageIdsFollowTheirCharacterRule) {
  for (const std::string& ok : std::vector<std::string>{"typescript", "c++", "c#", "shell-script", "objective_c",
                                                       std::string(64, 'a')}) {
    EXPECT_TRUE(validate_language_id(ok)) << ok;
  }
  // The length limit is met from both sides, 64 characters accepted and 65 refused; the last entry
  // is a single letter outside ASCII, written as its two UTF-8 bytes.
  for (const std::string& bad : std::vector<std::string>{"", "py thon", "c.d", std::string(65, 'a'), "\xc3\xa7"}) {
    EXPECT_EQ(outcome(validate_language_id(bad)), "Language id is invalid") << bad;
  }
}

TEST(DocumentPathsTest, RelativePathsAreNormalisedOrRefusedInOrder) {
  struct Case {
    std::string text;
    std::string expected;  // the path, or the message
  };
  // The explicit length 3 keeps the null byte inside the string instead of ending it there. A path
  // with a leading slash or backslash gets the "project-relative" message, while a drive prefix
  // counts as an escape. A dot segment is refused at the start but dropped further in: "./a.ts"
  // fails, "src/./a.rs" becomes "src/a.rs".
  const std::vector<Case> cases = {
      {"", "Project-relative document path is invalid"},
      {std::string("a\0b", 3), "Project-relative document path is invalid"},
      {"/src/a.ts", "Document path must be project-relative"},
      {"\\src\\a.ts", "Document path must be project-relative"},
      {"../a.ts", "Document path escapes the session workspace"},
      {"src/../../a.ts", "Document path escapes the session workspace"},
      {"./a.ts", "Document path escapes the session workspace"},
      {".", "Document path escapes the session workspace"},
      {"C:/x.ts", "Document path escapes the session workspace"},
      {"src\\lib\\a.rs", "src/lib/a.rs"},
      {"src//a.rs", "src/a.rs"},
      {"src/./a.rs", "src/a.rs"},
  };
  for (const auto& c : cases) {
    auto checked = validate_relative_document_path(c.text);
    EXPECT_EQ(checked ? checked->string() : checked.error(), c.expected) << c.text;
  }
}

class WorkspaceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory may itself be reached through a link, so it is made canonical for
    // the expected paths to equal resolved ones. "ws" is appended afterwards because canonical
    // needs an existing path.
    root = std::filesystem::canonical(dir.path()) / "ws";
    std::filesystem::create_directories(root / "src");
    std::filesystem::create_directories(dir.path() / "outside");
    qz::testing::write_text_file(root / "src" / "a b.ts", "x");
    qz::testing::write_text_file(dir.path() / "outside" / "secret.ts", "x");
    std::filesystem::create_symlink(dir.path() / "outside" / "secret.ts", root / "link.ts");
    workspace = SessionWorkspace{"s1", root, root.string()};
  }

  // Runs both stages and gives the message of whichever refuses: "../a.ts" would stop at the text
  // check, while "src" passes it and is refused only once the file system shows a directory.
  std::string resolved(const std::string& relative) {
    auto path = validate_relative_document_path(relative);
    if (!path) return path.error();
    auto document = resolve_document_in_workspace(root, *path);
    return document ? document->string() : document.error();
  }

  std::string file_uri(const std::string& relative) { return *document_file_uri(root / relative); }

  qz::testing::ScopedTempDir dir;
  std::filesystem::path root;
  SessionWorkspace workspace;
};

TEST_F(WorkspaceFilesTest, DocumentsResolveInsideTheWorkspaceOnly) {
  EXPECT_EQ(resolved("src/a b.ts"), (root / "src" / "a b.ts").string());
  EXPECT_EQ(resolved("src"), "Document path points to a directory");
  // Nothing in the text of this path leaves the workspace; it is the link's target that does.
  EXPECT_EQ(resolved("link.ts"), "Document path escapes the session workspace");
  // Not saved yet, and its folder does not exist either.
  EXPECT_EQ(resolved("new/dir/file.ts"), (root / "new" / "dir" / "file.ts").string());
}

TEST_F(WorkspaceFilesTest, UrisOfBothSidesAreEncodedAndMappedBack) {
  EXPECT_EQ(session_document_uri("s1", "src\\a b.ts"), "quillarbor-file://s1/file/src/a%20b.ts");
  EXPECT_EQ(session_document_uri("s1", "50%/x"), "quillarbor-file://s1/file/50%25/x");
  EXPECT_EQ(session_document_uri("has space", "a.ts"), std::nullopt);
  // The two kinds of URI escape differently: brackets stay plain in a session URI but become %5B
  // and %5D in a file URI, so one cannot be made from the other by swapping the prefix.
  EXPECT_EQ(session_document_uri("s1", "app/[id]/a|b^c`{}\"<>?.ts"),
            "quillarbor-file://s1/file/app/[id]/a|b^c%60%7B%7D%22%3C%3E%3F.ts");
  EXPECT_EQ(*document_file_uri("/w/a b#.c"), "file:///w/a%20b%23.c");
  EXPECT_EQ(*document_file_uri("/w/[id].c"), "file:///w/%5Bid%5D.c");
  EXPECT_FALSE(document_file_uri("relative/a.c"));
  EXPECT_EQ(workspace_folder_name("/"), "workspace");
  EXPECT_EQ(workspace_folder_name("/w/App"), "App");

  EXPECT_EQ(file_uri_to_session_uri(file_uri("src/a b.ts"), root, "s1"), "quillarbor-file://s1/file/src/a%20b.ts");
  EXPECT_EQ(file_uri_to_session_uri("file://localhost" + file_uri("src/a b.ts").substr(7), root, "s1"),
            "quillarbor-file://s1/file/src/a%20b.ts");
  EXPECT_EQ(file_uri_to_session_uri("file://elsewhere/usr/a.c", root, "s1"), std::nullopt);
  EXPECT_EQ(file_uri_to_session_uri("file:///usr/include/stdio.h", root, "s1"), std::nullopt);
  EXPECT_EQ(file_uri_to_session_uri(file_uri("src"), root, "s1"), std::nullopt);
  EXPECT_EQ(file_uri_to_session_uri(file_uri("link.ts"), root, "s1"), std::nullopt);
  EXPECT_EQ(published_relative_path(file_uri("src/a b.ts"), root), "src/a b.ts");
  EXPECT_EQ(published_relative_path("quillarbor-file://s1/file/a.ts", root), std::nullopt);
  // A dangling link has no metadata to read: its path is kept as published.
  std::filesystem::create_symlink(root / "gone.ts", root / "src" / "dangling.ts");
  EXPECT_EQ(published_relative_path(file_uri("src/dangling.ts"), root), "src/dangling.ts");
}

TEST_F(WorkspaceFilesTest, ParamUrisAreRewrittenOrRefused) {
  struct Case {
    std::string uri;
    std::string expected;  // the rewritten value, or the message
  };
  // Checks run on the decoded path: "a%2F..%2F..%2Fb" becomes "a/../../b", which climbs out of the
  // workspace. %C3%28 is a valid pair of escapes but not UTF-8, since the byte C3 needs a
  // continuation byte and 28 is none. Plain dot segments at the root of a file URI give a path
  // outside the workspace, whereas the same climb hidden in %2F is refused as leaving the root. A
  // URI of another scheme passes unchanged.
  const std::vector<Case> cases = {
      {"quillarbor-file://s1/file/src/a%20b.ts", file_uri("src/a b.ts")},
      {"quillarbor-file://s2/file/a.ts", "Language service params reference another session"},
      {"quillarbor-file://s1/a.ts", "Invalid Quillarbor document URI"},
      {"quillarbor-file://s1/file", "Invalid Quillarbor document URI"},
      {"quillarbor-file://s1/file/%zz", "Invalid percent escape in Quillarbor document URI"},
      {"quillarbor-file://s1/file/%C3%28", "Document URI path is not UTF-8"},
      {"quillarbor-file://s1/file/a%2F..%2F..%2Fb", "Document path escapes the session workspace"},
      {"file:///etc/passwd", "Language service URI points outside the session workspace"},
      {"FILE:///etc/passwd", "Language service URI points outside the session workspace"},
      {"file:///../../x", "Language service URI points outside the session workspace"},
      {"file:///a%2F..%2F..%2Fx", "Language service URI escapes its filesystem root"},
      {"file://elsewhere/x", "Language service params contain an invalid file URI"},
      {file_uri("src/a b.ts"), file_uri("src/a b.ts")},
      {"https://example.invalid/a", "https://example.invalid/a"},
  };
  for (const auto& c : cases) {
    // The URI sits in an object inside an array inside an object, so each case also shows that the
    // rewrite descends through both kinds of container.
    json::Value params = json::Object{{"list", json::Array{json::Object{{"targetUri", c.uri}}}}};
    auto rewritten = rewrite_param_uris(params, workspace, "s1");
    const auto* list = params.find("list");
    EXPECT_EQ(rewritten ? *list->as_array()->front().find("targetUri")->as_string() : rewritten.error(), c.expected)
        << c.uri;
  }
  // Only strings under the URI keys are URIs; an object under "uri" is walked.
  json::Value nested = json::Object{{"uri", json::Object{{"uri", "quillarbor-file://s9/file/a"}}}, {"name", "file:x"}};
  EXPECT_EQ(outcome(rewrite_param_uris(nested, workspace, "s1")), "Language service params reference another session");
  // A number under a URI key is left alone, and the foreign session's URI under "text" is not
  // looked at, so neither causes a refusal.
  json::Value numeric = json::Object{{"uri", 5}, {"text", "quillarbor-file://s9/file/a"}};
  EXPECT_EQ(outcome(rewrite_param_uris(numeric, workspace, "s1")), "ok");
}

TEST_F(WorkspaceFilesTest, TextDocumentUriIsInjected) {
  // Null params turn into an object holding just the document; params that are already an object
  // keep their other keys, inside textDocument too, and their order.
  json::Value none = nullptr;
  ASSERT_TRUE(inject_text_document_uri(none, "file:///w/a"));
  EXPECT_EQ(json::to_string(none), R"({"textDocument":{"uri":"file:///w/a"}})");
  json::Value existing = *json::parse(R"({"position":1,"textDocument":{"uri":"old","x":2}})");
  ASSERT_TRUE(inject_text_document_uri(existing, "file:///w/a"));
  EXPECT_EQ(json::to_string(existing), R"({"position":1,"textDocument":{"uri":"file:///w/a","x":2}})");
  json::Value array = json::Array{};
  EXPECT_EQ(outcome(inject_text_document_uri(array, "u")), "Language service params must be an object");
  json::Value number = json::Object{{"textDocument", 3}};
  EXPECT_EQ(outcome(inject_text_document_uri(number, "u")), "textDocument params must be an object");
}

TEST_F(WorkspaceFilesTest, ResultUrisMapBackWhereTheyNameWorkspaceFiles) {
  const std::string inside = file_uri("src/a b.ts");
  // URIs occur here as values and, under "changes", as an object's key, and both have to be
  // mapped. The system header and the directory name no workspace file, so they stay as they were
  // without making the whole result fail.
  json::Value result = json::Object{
      {"changes", json::Object{{inside, json::Array{}}}},
      {"locations", json::Array{json::Object{{"uri", inside}}, json::Object{{"uri", "file:///usr/include/stdio.h"}},
                                json::Object{{"uri", file_uri("src")}}}},
  };
  map_result_uris(result, root, "s1");
  EXPECT_EQ(json::to_string(result),
            R"({"changes":{"quillarbor-file://s1/file/src/a%20b.ts":[]},"locations":[)"
            R"({"uri":"quillarbor-file://s1/file/src/a%20b.ts"},{"uri":"file:///usr/include/stdio.h"},)"
            R"({"uri":")" + file_uri("src") + R"("}]})");
}

}  // namespace
}  // namespace qz::language_services
