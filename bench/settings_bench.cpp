// Settings load and store on a realistic document: the defaults, six sealed
// API keys and fifty projects with approved tools. Target: load_app_settings
// at or under 0.5 ms per call when the file changed since the last load; an
// unchanged file is answered from the kept document.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "settings/settings_document.hpp"
#include "settings/settings_store.hpp"

namespace {

struct SettingsBenchDir {
  std::filesystem::path dir;
  std::filesystem::path settings_path;

  SettingsBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-settings-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    settings_path = dir / "settings.json";
    ::setenv("QUILLARBOR_APP_DATA_DIR", dir.c_str(), 1);
  }
  ~SettingsBenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

qz::settings::AppSettings realistic_settings() {
  qz::settings::AppSettings settings = qz::settings::default_app_settings();
  for (const char* provider : {"anthropic", "openai", "gemini", "xai", "mistral", "groq"}) {
    settings.api_keys[provider] = std::string("sk-") + provider + "-0123456789abcdef0123456789abcdef";
  }
  for (int project = 0; project < 50; ++project) {
    auto& tools = settings.approved_tools_by_project["/home/user/projects/project-" + std::to_string(project)];
    for (const char* tool : {"Bash", "Read", "Edit", "Write", "Grep"}) tools.emplace_back(tool);
  }
  return settings;
}

// Every load finds the file just touched, so it reads and parses it.
void BM_LoadAppSettings(benchmark::State& state) {
  SettingsBenchDir bench;
  if (!qz::settings::store_app_settings(bench.settings_path, realistic_settings()).has_value()) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    if (::utimensat(AT_FDCWD, bench.settings_path.c_str(), nullptr, 0) != 0) std::abort();
    state.ResumeTiming();
    auto loaded = qz::settings::load_app_settings();
    if (!loaded.has_value()) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadAppSettings)->Unit(benchmark::kMicrosecond);

// The file unchanged (and still for longer than the cache asks): the kept
// document, shared as the prompt path takes it.
void BM_LoadUnchangedAppSettings(benchmark::State& state) {
  SettingsBenchDir bench;
  if (!qz::settings::store_app_settings(bench.settings_path, realistic_settings()).has_value()) std::abort();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (auto _ : state) {
    auto loaded = qz::settings::load_shared_app_settings();
    if (!loaded.has_value()) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadUnchangedAppSettings)->Unit(benchmark::kMicrosecond);

void BM_StoreAppSettings(benchmark::State& state) {
  SettingsBenchDir bench;
  const qz::settings::AppSettings settings = realistic_settings();
  for (auto _ : state) {
    auto lock = qz::settings::with_settings_locks(bench.settings_path, [&] {
      return qz::settings::store_app_settings(bench.settings_path, settings);
    });
    if (!lock.has_value()) std::abort();
  }
}
BENCHMARK(BM_StoreAppSettings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
