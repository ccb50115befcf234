// Where the data and log folders are, and how they are created.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dirs/app_dirs.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::platform {
namespace {

// A null value removes the variable while "" sets it to empty; the cases need both, as the two are
// different inputs to the lookup.
void set_or_unset(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

// Catches an empty override taken as a path, relative XDG values used, or
// the wrong fallback folder.
TEST(AppDirs, ResolveFromOverrideThenXdgThenHome) {
  struct Case {
    const char* override_dir;
    const char* xdg_data;
    const char* xdg_state;
    const char* home;
    std::optional<std::string> data_dir;
    std::optional<std::string> log_dir;
  };
  // A relative override is used as it stands, but a relative XDG value is passed over for the
  // folder under HOME, and a relative HOME gives no folder at all. The log folder does not follow
  // the override: the first case still logs under /s.
  const std::vector<Case> cases = {
      {"/o/data", "/x", "/s", "/h", "/o/data", "/s/quillarbor"},
      {"relative/data", nullptr, nullptr, "/h", "relative/data", "/h/.local/state/quillarbor"},
      {"", "/x", nullptr, "/h", "/x/dev.quillarbor.myapp", "/h/.local/state/quillarbor"},
      {nullptr, "relative", "relative", "/h", "/h/.local/share/dev.quillarbor.myapp", "/h/.local/state/quillarbor"},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, nullptr, nullptr, "relative-home", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.override_dir ? c.override_dir : "<unset>") << " / "
                                      << (c.home ? c.home : "<unset>"));
    // All four variables are set or removed in each round, so nothing from the previous case or
    // from the shell that runs the tests leaks in.
    set_or_unset("QUILLARBOR_APP_DATA_DIR", c.override_dir);
    set_or_unset("XDG_DATA_HOME", c.xdg_data);
    set_or_unset("XDG_STATE_HOME", c.xdg_state);
    set_or_unset("HOME", c.home);
    auto data = resolve_app_data_dir();
    auto logs = app_log_dir();
    EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data_dir);
    EXPECT_EQ(logs ? std::optional<std::string>(logs->string()) : std::nullopt, c.log_dir);
  }
}

// Catches folders created world-readable, existing folders changed, or a
// file in the way reported as success.
TEST(AppDirs, CreatesMissingFoldersOwnerOnly) {
  qz::testing::ScopedTempDir temp;
  const std::filesystem::path& root = temp.path();
  ::chmod(root.c_str(), 0755);
  auto target = root / "a" / "b";
  ASSERT_TRUE(create_private_dirs(target).has_value());
  // Repeating the call on folders that exist must succeed too.
  ASSERT_TRUE(create_private_dirs(target).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // The parent made along the way gets the same mode as the target, not the default one.
  ASSERT_EQ(::stat((root / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // The root was there before and keeps the 0755 it was given above.
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755U);

  std::ofstream(root / "file") << "x";
  auto blocked = create_private_dirs(root / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  // ENOTDIR, which is 20 on Linux, because a regular file stands where the path needs a folder.
  EXPECT_EQ(blocked.error().display(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qz::platform
