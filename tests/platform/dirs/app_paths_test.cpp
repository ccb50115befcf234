// Where the application's folders are.

#include "platform/dirs/app_paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qz::platform {
namespace {

using Env = std::map<std::string, std::string>;

AppPaths resolve_from(const Env& env) {
  return resolve_app_paths([&env](const char* name) -> const char* {
    auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  });
}

std::string text_of(const std::optional<std::filesystem::path>& path) { return path ? path->string() : "<none>"; }

// Catches an empty override taken as a path, relative XDG values used, the
// wrong fallback folder, the config folder following the override, or an
// overridden instance logging outside its data folder.
TEST(AppPaths, ResolveFromOverrideThenXdgThenHome) {
  struct Case {
    Env env;
    std::string data;
    std::string state;
    std::string config;
  };
  const std::vector<Case> cases = {
      {{{"QUILLARBOR_APP_DATA_DIR", "/o/data"}, {"XDG_DATA_HOME", "/x"}, {"XDG_STATE_HOME", "/s"},
        {"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
       "/o/data", "/o/data/state", "/c/quillarbor"},
      {{{"QUILLARBOR_APP_DATA_DIR", "relative/data"}, {"HOME", "/h"}},
       "relative/data", "relative/data/state", "/h/.config/quillarbor"},
      {{{"QUILLARBOR_APP_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/x/dev.quillarbor.myapp", "/h/.local/state/quillarbor", "/h/.config/quillarbor"},
      {{{"XDG_DATA_HOME", "relative"}, {"XDG_STATE_HOME", "relative"}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.local/share/dev.quillarbor.myapp", "/h/.local/state/quillarbor", "/h/.config/quillarbor"},
      {{}, "<none>", "<none>", "<none>"},
      {{{"HOME", "relative-home"}}, "<none>", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const AppPaths paths = resolve_from(c.env);
    EXPECT_EQ(text_of(paths.data), c.data);
    EXPECT_EQ(text_of(paths.state), c.state);
    EXPECT_EQ(text_of(paths.log_dir()), c.state);
    EXPECT_EQ(text_of(paths.config), c.config);
  }
}

// The database sits in the data folder; diagnostic logs in the user's state
// folder, which an overridden data folder does not move, else in a shared
// temp folder that is marked as such.
TEST(AppPaths, DerivedPaths) {
  AppPaths full = resolve_from({{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/1"}, {"TMPDIR", "/t"}});
  EXPECT_EQ(text_of(full.database()), "/h/.local/share/dev.quillarbor.myapp/quillarbor.db");
  EXPECT_EQ(text_of(full.user_data), "/h/.local/share");
  EXPECT_EQ(text_of(full.runtime), "/run/user/1/quillarbor");
  EXPECT_EQ(full.diagnostic_log_dir(), "/h/.local/state/quillarbor/logs");
  EXPECT_FALSE(full.is_diagnostic_log_dir_shared());

  AppPaths overridden = resolve_from({{"QUILLARBOR_APP_DATA_DIR", "/d"}, {"HOME", "/h"}, {"TMPDIR", "relative"}});
  EXPECT_EQ(text_of(overridden.database()), "/d/quillarbor.db");
  EXPECT_EQ(text_of(overridden.log_dir()), "/d/state");
  EXPECT_EQ(overridden.diagnostic_log_dir(), "/h/.local/state/quillarbor/logs");
  EXPECT_FALSE(overridden.is_diagnostic_log_dir_shared());
  AppPaths overridden_bare = resolve_from({{"QUILLARBOR_APP_DATA_DIR", "/d"}, {"TMPDIR", "/t"}});
  EXPECT_EQ(overridden_bare.diagnostic_log_dir(), "/t/Quillarbor");
  EXPECT_TRUE(overridden_bare.is_diagnostic_log_dir_shared());

  AppPaths bare = resolve_from({{"TMPDIR", "relative"}});
  EXPECT_EQ(bare.diagnostic_log_dir(), "/tmp/Quillarbor");
  EXPECT_TRUE(bare.is_diagnostic_log_dir_shared());
  EXPECT_EQ(resolve_from({{"TMPDIR", "/t"}}).diagnostic_log_dir(), "/t/Quillarbor");
}

}  // namespace
}  // namespace qz::platform
