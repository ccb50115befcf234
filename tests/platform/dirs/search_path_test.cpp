// The child-process search path: filtering, order, repeats and the nvm node.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dirs/search_path.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::platform {
namespace {

class SearchPathDirs {
 public:
  // Creates `relative` below the root and returns its absolute path text.
  std::string make(const std::string& relative) const {
    std::filesystem::create_directories(root_.path() / relative);
    return path(relative);
  }
  [[nodiscard]] std::string path(const std::string& relative) const { return (root_.path() / relative).string(); }

 private:
  qz::testing::ScopedTempDir root_;
};

// Catches entries kept that a child could not use (relative, empty, missing,
// a file, one holding ":"), repeats kept, or near-repeats folded together.
TEST(SearchPath, KeepsExistingAbsoluteDirectoriesOnceInOfferOrder) {
  SearchPathDirs dirs;
  std::string sys = dirs.make("sys");
  std::string other = dirs.make("other");
  std::string colon = dirs.make("with:colon");
  std::ofstream(dirs.path("a-file")) << "x";
  SearchPathSources sources;
  sources.inherited_path = sys + ":" + sys + "::relative/bin:" + dirs.path("missing") + ":" + dirs.path("a-file") +
                           ":" + colon + ":" + other + "/:" + other;
  EXPECT_EQ(build_search_path(sources), sys + ":" + other + "/:" + other + ":/usr/local/bin");
}

// Catches tool folders offered in the wrong order, or missing ones kept.
TEST(SearchPath, AddsTheUsersToolFoldersThatExistAfterThePath) {
  SearchPathDirs dirs;
  std::string first = dirs.make("first");
  std::string home = dirs.make("home");
  std::string cargo = dirs.make("home/.cargo/bin");
  std::string local = dirs.make("home/.local/bin");
  std::string npm = dirs.make("home/.npm-global/bin");
  std::string grok = dirs.make("home/.grok/bin");
  std::string pnpm = dirs.make("home/.local/share/pnpm");
  std::string go = dirs.make("home/go/bin");
  std::string nvm = dirs.make("nvm/v20.1.0/bin");
  SearchPathSources sources;
  sources.inherited_path = first + ":" + cargo;
  sources.home = home;
  sources.nvm_node_bin = nvm;
  EXPECT_EQ(build_search_path(sources), first + ":" + cargo + ":" + npm + ":" + grok + ":" + local + ":" + pnpm + ":" +
                                            go + ":/usr/local/bin:" + nvm);

  EXPECT_EQ(build_search_path(SearchPathSources{}), "/usr/local/bin");
}

// Catches an nvm default alias resolved to the wrong installed version.
TEST(SearchPath, ActiveNvmNodeFollowsTheDefaultAlias) {
  SearchPathDirs dirs;
  std::string home = dirs.make("home");
  qz::testing::ScopedEnv nvm_bin("NVM_BIN", std::nullopt);
  qz::testing::ScopedEnv nvm_dir("NVM_DIR", std::nullopt);
  EXPECT_EQ(active_nvm_node_bin(std::filesystem::path(home)), std::nullopt);

  for (const char* version : {"v18.19.0", "v20.9.0", "v20.11.1", "v20.2.5"}) dirs.make("home/.nvm/versions/node/" + std::string(version));
  dirs.make("home/.nvm/alias");
  struct Case {
    std::string alias;
    std::optional<std::string> bin;
  };
  const std::vector<Case> cases = {
      {"20\n", dirs.path("home/.nvm/versions/node/v20.11.1/bin")},
      {"v18.19.0", dirs.path("home/.nvm/versions/node/v18.19.0/bin")},
      {"  20.9.0  ", dirs.path("home/.nvm/versions/node/v20.9.0/bin")},
      {"22", std::nullopt},
      {"lts/*", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    std::ofstream(dirs.path("home/.nvm/alias/default"), std::ios::trunc) << c.alias;
    auto bin = active_nvm_node_bin(std::filesystem::path(home));
    if (c.bin) {
      ASSERT_TRUE(bin.has_value());
      EXPECT_EQ(bin->string(), *c.bin);
    } else {
      EXPECT_EQ(bin, std::nullopt);
    }
  }

  ::setenv("NVM_BIN", "/opt/node/bin", 1);
  EXPECT_EQ(active_nvm_node_bin(std::filesystem::path(home)), std::filesystem::path("/opt/node/bin"));
}

// Catches a cache that recomputes on every call, or a recomputation that
// does not replace it.
TEST(SearchPath, IsComputedOnceUntilRecomputed) {
  SearchPathDirs dirs;
  std::string before = dirs.make("before");
  {
    // The environment and the kept path go back as they were below, for
    // the cases that run after this one in the same program.
    qz::testing::ScopedEnv path("PATH", before);
    qz::testing::ScopedEnv home("HOME", std::nullopt);
    qz::testing::ScopedEnv nvm_bin("NVM_BIN", std::nullopt);
    qz::testing::ScopedEnv nvm_dir("NVM_DIR", std::nullopt);
    EXPECT_EQ(augmented_path(), before + ":/usr/local/bin");
    std::string after = dirs.make("after");
    ::setenv("PATH", after.c_str(), 1);
    EXPECT_EQ(augmented_path(), before + ":/usr/local/bin");
    EXPECT_EQ(compute_augmented_path(), after + ":/usr/local/bin");
    EXPECT_EQ(augmented_path(), after + ":/usr/local/bin");
  }
  (void)compute_augmented_path();
}

}  // namespace
}  // namespace qz::platform
