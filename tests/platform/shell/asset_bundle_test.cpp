/*
 * Pins the asset lookup to a single page, found both as the root and by its full path.
 */
#include "platform/shell/asset_bundle.hpp"

#include <string>

namespace qz::shell {
namespace {

TEST(AssetBundleTest, ServesThePlaceholderPageForTheRootAndNothingElse) {
  const Asset* index = find_asset("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  std::string text(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(text.find("Quillarbor core is running"), std::string::npos);
  EXPECT_EQ(find_asset("/index.html"), index);

  // The leading slash is required, a trailing one misses and ".." is not resolved to the page;
  // each miss yields null.
  for (const char* missing : {"/missing.js", "index.html", "/index.html/", "/../index.html", ""}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(find_asset(missing), nullptr);
  }
}

}  // namespace
}  // namespace qz::shell
