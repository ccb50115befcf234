#include "terminal/build_artifact.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/dirs/search_path.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::terminal {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, fs::file_time_type when) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "installer";
  fs::last_write_time(file, when);
}

// The first folder holding an installer decides (release before debug, then
// deb, rpm, AppImage), and within it the newest; other files, other folders
// and a project without output give nothing, never an error.
TEST(BuildArtifactTest, TheFirstFolderHoldingAnInstallerGivesItsNewest) {
  testing::ScopedTempDir project;
  EXPECT_EQ(find_latest_build_artifact(project.path().string()), std::nullopt);
  EXPECT_EQ(find_latest_build_artifact((project.path() / "missing").string()), std::nullopt);

  const auto target = project.path() / "src-tauri" / "target";
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  touch(target / "debug" / "bundle" / "deb" / "app_0.9_amd64.deb", base + std::chrono::hours(9));
  touch(target / "release" / "bundle" / "deb" / "notes.txt", base + std::chrono::hours(5));
  touch(target / "release" / "bundle" / "msi" / "app.deb", base + std::chrono::hours(6));
  touch(target / "release" / "app.deb", base + std::chrono::hours(7));
  touch(target / "release" / "bundle" / "appimage" / "app.AppImage", base + std::chrono::hours(1));
  touch(target / "release" / "bundle" / "rpm" / "app-1.0.x86_64.RPM", base + std::chrono::hours(2));
  EXPECT_EQ(find_latest_build_artifact(project.path().string()),
            (target / "release" / "bundle" / "rpm" / "app-1.0.x86_64.RPM").string());

  touch(target / "release" / "bundle" / "deb" / "app_1.0_amd64.deb", base);
  touch(target / "release" / "bundle" / "deb" / "app_1.1_amd64.deb", base + std::chrono::hours(3));
  touch(target / "release" / "bundle" / "deb" / "app_1.2_amd64.deb", base + std::chrono::hours(3));
  EXPECT_EQ(find_latest_build_artifact(project.path().string()),
            (target / "release" / "bundle" / "deb" / "app_1.2_amd64.deb").string());
}

// The target folder is the one cargo reports from the Tauri folder, so a
// target-dir set in that folder's .cargo/config.toml is searched first.
TEST(BuildArtifactTest, CargoConfigOfTheTauriFolderNamesTheTargetFolder) {
  if (!platform::find_on_search_path("cargo", platform::augmented_path())) GTEST_SKIP() << "no cargo";
  testing::ScopedTempDir project;
  const auto tauri = project.path() / "src-tauri";
  fs::create_directories(tauri / ".cargo");
  fs::create_directories(tauri / "src");
  std::ofstream(tauri / "Cargo.toml") << "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n";
  std::ofstream(tauri / "src" / "main.rs") << "fn main() {}\n";
  std::ofstream(tauri / ".cargo" / "config.toml") << "[build]\ntarget-dir = \"out\"\n";
  const auto now = fs::file_time_type::clock::now();
  touch(tauri / "target" / "release" / "bundle" / "deb" / "stale.deb", now);
  touch(tauri / "out" / "release" / "bundle" / "deb" / "app.deb", now - std::chrono::hours(1));
  EXPECT_EQ(find_latest_build_artifact(project.path().string()),
            (tauri / "out" / "release" / "bundle" / "deb" / "app.deb").string());
}

}  // namespace
}  // namespace qz::terminal
