// OpenCode and Grok installation probes and the OpenCode model list, with
// small fake CLIs in a temporary folder and the search places pointed there.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agents/acp/grok_probe.hpp"
#include "agents/acp/opencode_models.hpp"
#include "agents/acp/opencode_probe.hpp"
#include "agents/acp/opencode_provider_keys.hpp"
#include "fakes/fake_cli_script.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qz::testing::HasError;
using qz::testing::ScopedEnv;
using qz::testing::ScopedTempDir;
using qz::testing::write_script;

// The process's PATH and home point into the test's folder, so no real
// installation is found.
class ProbeFolder {
 public:
  // Both variables are pointed at their folders before these exist; the body creates them, so
  // scripts and files can be placed there afterwards.
  ProbeFolder() : path_("PATH", (dir_.path() / "path-bin").string()), home_("HOME", (dir_.path() / "home").string()) {
    stdfs::create_directories(dir_.path() / "path-bin");
    stdfs::create_directories(dir_.path() / "home");
  }
  [[nodiscard]] stdfs::path root() const { return dir_.path(); }
  [[nodiscard]] stdfs::path home() const { return dir_.path() / "home"; }

 private:
  // Has to stay the first member: path_ and home_ are built from its path, and members are set up
  // in the order they are declared. They also go in reverse order, so the folder outlives both.
  ScopedTempDir dir_;
  ScopedEnv path_;
  ScopedEnv home_;
};

TEST(OpenCodeProbeTest, TheOverrideWinsAndAMissingOneFallsBackToThePath) {
  ProbeFolder folder;
  const auto on_path = write_script(folder.root() / "path-bin" / "opencode", "echo 1.17.18\n");
  const auto custom = write_script(folder.root() / "custom" / "oc", "echo 1.17.18\n");
  // The custom script wins although another one is on the PATH.
  EXPECT_EQ(resolve_opencode_binary(custom), stdfs::path(custom));
  // An override that names no file does not fail the search; it goes on to the PATH. An empty
  // override, tested next, is treated the same way.
  EXPECT_EQ(resolve_opencode_binary((folder.root() / "gone").string()), stdfs::path(on_path));
  EXPECT_EQ(resolve_opencode_binary(std::string()), stdfs::path(on_path));
  stdfs::remove(on_path);
  // With the PATH entry gone, the binary is found in the bin folder below npm's prefix.
  const auto npm = write_script(folder.root() / "npm" / "bin" / "opencode", "echo 1.17.18\n");
  ScopedEnv prefix("NPM_CONFIG_PREFIX", (folder.root() / "npm").string());
  EXPECT_EQ(resolve_opencode_binary(std::nullopt), stdfs::path(npm));
}

TEST(OpenCodeProbeTest, VersionVerdicts) {
  ProbeFolder folder;
  struct Case {
    std::string output;  // a shell command
    std::optional<std::string> version;
    std::optional<std::string> parsed;
    OpenCodeVersionSupport support;
  };
  // The lowest supported and the highest tested version are both 1.17.18, so only that one is
  // kSupported and its beta already counts as older. With several versions in the output the last
  // one is taken, here 2.0.1. Output that holds no version, or a failed run, gives kUntestedNewer
  // rather than a refusal.
  const std::vector<Case> cases = {
      {"echo 'opencode v1.17.18'", "opencode v1.17.18", "1.17.18", OpenCodeVersionSupport::kSupported},
      {"echo 1.18.0", "1.18.0", "1.18.0", OpenCodeVersionSupport::kUntestedNewer},
      {"echo 1.17.3", "1.17.3", "1.17.3", OpenCodeVersionSupport::kUnsupportedOld},
      {"echo 1.17.18-beta", "1.17.18-beta", "1.17.18-beta", OpenCodeVersionSupport::kUnsupportedOld},
      {"echo '1.17.18 then 2.0.1 (build 7)'", "1.17.18 then 2.0.1 (build 7)", "2.0.1",
       OpenCodeVersionSupport::kUntestedNewer},
      {"echo dev", "dev", std::nullopt, OpenCodeVersionSupport::kUntestedNewer},
      {"echo 1.18", "1.18", "1.18", OpenCodeVersionSupport::kUntestedNewer},
      {"echo 1.17.18; exit 3", std::nullopt, std::nullopt, OpenCodeVersionSupport::kUntestedNewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Every round writes to the same path, so a probe that remembered a version by its path would
    // fail from the second case on.
    const auto binary = write_script(folder.root() / "oc", c.output + "\n");
    const OpenCodeStatus status = probe_opencode(binary);
    // Holds for the script that exits with 3 too: a binary that is there counts as installed even
    // when its version cannot be read.
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.binary_path, binary);
    EXPECT_EQ(status.version, c.version);
    EXPECT_EQ(status.parsed_version, c.parsed);
    EXPECT_EQ(status.support, c.support);
  }
  const OpenCodeStatus missing = probe_opencode(std::nullopt);
  EXPECT_EQ(missing, opencode_not_installed_status());
  // Compares the whole text, so the names, the order of the fields and the nulls are all fixed
  // here.
  EXPECT_EQ(json::encode_text(missing),
            R"({"installed":false,"version":null,"parsed_version":null,"binary_path":null,"support":"not_installed",)"
            R"("min_version":"1.17.18","tested_max_version":"1.17.18"})");
}

// Hands the search places over as values, so a test can set the bin folder without touching the
// environment. The PATH and home are the same folders that ProbeFolder puts into the process.
GrokSearchPlaces places_in(const ProbeFolder& folder, std::optional<std::string> bin_dir = std::nullopt) {
  return GrokSearchPlaces{std::move(bin_dir), (folder.root() / "path-bin").string(), folder.home()};
}

TEST(GrokProbeTest, SearchesItsPlacesInOrderAndSaysWhereItLooked) {
  ProbeFolder folder;
  const auto installed = write_script(folder.home() / ".grok" / "bin" / "grok",
                                      "echo '{\"currentVersion\":\" 1.0.3 \"}'\n");
  // An empty bin folder counts as not set and leaves no line in the details. The PATH was searched
  // without a hit and is listed with the bare name; the place that had the launcher comes last,
  // with its full path.
  const GrokLaunchResolution found = resolve_grok_launcher(std::nullopt, places_in(folder, ""));
  EXPECT_THAT(found.discovery_details,
              ElementsAre("process PATH: grok", "default install: " + installed));
  EXPECT_EQ(found.source, GrokBinarySource::kDefaultInstall);

  // A folder as override keeps its line first; GROK_BIN_DIR is tried next.
  const auto bin_dir = write_script(folder.root() / "gbd" / "grok", "exit 0\n");
  // The root folder exists but is no launcher, so the search notes it and goes on. It stops at the
  // first hit, which is why neither the PATH nor the default install is listed.
  const auto by_dir = resolve_grok_launcher(folder.root().string(), places_in(folder, (folder.root() / "gbd").string()));
  EXPECT_THAT(by_dir.discovery_details,
              ElementsAre("binary override: " + folder.root().string(), "GROK_BIN_DIR: " + bin_dir));
  EXPECT_EQ(by_dir.source, GrokBinarySource::kGrokBinDir);

  stdfs::remove(installed);
  // The .local/bin folder is searched as well once the default install is gone.
  const auto local = write_script(folder.home() / ".local" / "bin" / "grok", "exit 0\n");
  EXPECT_EQ(resolve_grok_launcher(std::nullopt, places_in(folder)).executable, stdfs::path(local));
  stdfs::remove(local);
  // With nothing left to find, the details still say where the search went, ending with the
  // refreshed search path.
  const auto nowhere = resolve_grok_launcher(std::nullopt, places_in(folder));
  EXPECT_EQ(nowhere.executable, std::nullopt);
  EXPECT_EQ(nowhere.discovery_details.back(), "refreshed search path: grok");
}

TEST(GrokProbeTest, VersionVerdictsAndSignIn) {
  ProbeFolder folder;
  struct Case {
    std::string current;
    std::optional<std::string> parsed;
    OpenCodeVersionSupport support;
  };
  // Supported means 1.0.0 up to 1.0.3. The beta of 1.0.3 lies inside that range, and a leading "v"
  // is dropped. "1.0" lacks a part and is not placed in the range, and "grok 1.0.3" gives no
  // version, because the field has to be a version by itself.
  const std::vector<Case> cases = {
      {"1.0.3", "1.0.3", OpenCodeVersionSupport::kSupported},
      {"1.0.0", "1.0.0", OpenCodeVersionSupport::kSupported},
      {"1.0.4", "1.0.4", OpenCodeVersionSupport::kUntestedNewer},
      {"0.9.9", "0.9.9", OpenCodeVersionSupport::kUnsupportedOld},
      {"1.0.3-beta", "1.0.3-beta", OpenCodeVersionSupport::kSupported},
      {"v1.0.1", "1.0.1", OpenCodeVersionSupport::kSupported},
      {"1.0", "1.0", OpenCodeVersionSupport::kUntestedNewer},
      {"grok 1.0.3", std::nullopt, OpenCodeVersionSupport::kUntestedNewer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    // The version is placed inside JSON within a single-quoted shell text, so a case must not
    // contain quotes of either kind.
    const auto binary = write_script(folder.root() / "grok", "echo '{\"currentVersion\":\"" + c.current + "\"}'\n");
    const GrokStatus status = probe_grok(binary, places_in(folder));
    // The text is kept as the CLI gave it, such as "v1.0.1", while parsed_version has the "v"
    // removed.
    EXPECT_EQ(status.version, c.current);
    EXPECT_EQ(status.parsed_version, c.parsed);
    EXPECT_EQ(status.support, c.support);
    EXPECT_EQ(status.binary_source, GrokBinarySource::kBinaryOverride);
  }
  // The output is well formed, but an exit status other than 0 makes the probe ignore it.
  const auto failing = write_script(folder.root() / "grok", "echo '{\"currentVersion\":\"1.0.3\"}'; exit 1\n");
  EXPECT_EQ(probe_grok(failing, places_in(folder)).version, std::nullopt);

  // One entry with a usable credential is enough, as the third case shows. A refresh_token that is
  // present decides for its entry, so a blank one is not made good by a key beside it; the key
  // counts only where there is no refresh_token. A file that is not a JSON object, or not JSON at
  // all, means not signed in.
  const std::vector<std::pair<std::string, bool>> auth_files = {
      {R"({"a":{"refresh_token":"  ","key":"k"}})", false},
      {R"({"a":{"key":"k"}})", true},
      {R"({"a":{"key":" "},"b":{"refresh_token":"r"}})", true},
      {R"(["refresh_token"])", false},
      {"{", false},
  };
  for (const auto& [text, signed_in] : auth_files) {
    qz::testing::write_text_file(folder.home() / ".grok" / "auth.json", text);
    EXPECT_EQ(grok_signed_in(folder.home()), signed_in) << text;
  }
  stdfs::remove(folder.home() / ".grok" / "auth.json");
  EXPECT_FALSE(grok_signed_in(folder.home()));

  // An override that leads nowhere, with no other launcher around, ends as not installed.
  const GrokStatus missing = probe_grok((folder.root() / "none").string(), places_in(folder));
  EXPECT_FALSE(missing.installed);
  // Without a launcher the sign-in state is left open instead of being reported as false.
  EXPECT_EQ(missing.authenticated, std::nullopt);
  EXPECT_EQ(missing.support, OpenCodeVersionSupport::kNotInstalled);
  EXPECT_THAT(json::encode_text(missing),
              HasSubstr(R"("binarySource":null,"discoveryDetails":["binary override: )"));
  EXPECT_THAT(json::encode_text(missing),
              HasSubstr(R"("support":"not_installed","authenticated":null,"minVersion":"1.0.0","testedMaxVersion":"1.0.3"})"));
}

TEST(OpenCodeModelsTest, ParsesModelLines) {
  // Lines are trimmed, the "\r" included, and split at the first slash, so
  // "anthropic/claude/sonnet" belongs to "anthropic". Lines without a slash, or with nothing on
  // one side of it, are skipped. The flag tells whether the provider is in the given set.
  const auto models = parse_opencode_models(
      "openai/gpt-5\r\n  anthropic/claude/sonnet  \nnoslash\n/lead\ntrail/\n\nlocal/m\n", {"openai", "local"});
  EXPECT_EQ(models, (std::vector<OpenCodeModel>{{"openai/gpt-5", "openai", true},
                                               {"anthropic/claude/sonnet", "anthropic", false},
                                               {"local/m", "local", true}}));
}

TEST(OpenCodeModelsTest, RunsTheCliOnceUntilARefreshAndKeepsTheListOnFailure) {
  ScopedTempDir dir;
  const auto runs = dir.path() / "runs";
  // Each start adds a line to `runs`, which lets the test count the runs. The second model takes
  // its name from an environment variable, so "deepseek/chat" in the list proves that the given
  // variables reach the CLI.
  const auto cli = write_script(dir.path() / "opencode",
                                "echo run >> '" + runs.string() + "'\n"
                                "echo \"openai/gpt-5\"\necho \"deepseek/$QUILLARBOR_DEEPSEEK_KEY\"\n");
  OpenCodeModelsRun run{cli, true, {"opencode", "openai"}, {{"QUILLARBOR_DEEPSEEK_KEY", "chat"}}};
  auto first = run_opencode_models(run);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (std::vector<OpenCodeModel>{{"openai/gpt-5", "openai", true},
                                               {"deepseek/chat", "deepseek", false}}));
  run.refresh = false;
  // If the flags were worked out again, deepseek would now be configured and openai would not; the
  // comparison with the first list rules that out.
  run.configured = {"deepseek"};
  auto kept = run_opencode_models(run);  // the kept list, flags as they were
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, *first);
  // A single line means that the second call did not start the CLI.
  EXPECT_EQ(qz::testing::read_text_file(runs), "run\n");

  const auto failing = write_script(dir.path() / "failing", "exit 4\n");
  // A refresh that fails reports its error and does not fall back to the kept list. A CLI that
  // cannot be started, tested next, has a message of its own.
  EXPECT_THAT(run_opencode_models({failing, true, {}, {}}), HasError("opencode models exited with exit status: 4"));
  auto absent = run_opencode_models({(dir.path() / "absent").string(), true, {}, {}});
  ASSERT_FALSE(absent.has_value());
  EXPECT_THAT(absent.error(), ::testing::StartsWith("spawn opencode models: "));
  // The kept list does not depend on the path of the CLI: asked with the failing one and no
  // refresh, it still returns the first list, so the two failed refreshes did not clear it.
  auto still_kept = run_opencode_models({failing, false, {}, {}});
  ASSERT_TRUE(still_kept.has_value());
  EXPECT_EQ(*still_kept, *first);
}

TEST(OpenCodeModelsTest, AHangingCliIsKilledAtTheLimit) {
  ScopedTempDir dir;
  const auto pid_file = dir.path() / "pid";
  // The shell writes its own process id, and exec then puts sleep into that same process, so the
  // id names the program that hangs and no child of the shell is left over.
  const auto cli = write_script(dir.path() / "opencode", "echo $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
  OpenCodeModelsRun run{cli, true, {}, {}, std::chrono::milliseconds(300)};
  EXPECT_THAT(run_opencode_models(run), HasError("opencode models timed out after 300ms"));
  const pid_t pid = std::stoi(qz::testing::read_text_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists. An ended process that nobody
  // has waited for would still be found, so a result other than 0 shows that it was killed and
  // collected.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(OpenCodeProviderKeysTest, KeyVariablesAndConfiguredProviders) {
  // Builds a provider with only the fields a case is about. Unless told otherwise it is enabled,
  // has no variable name of its own and an empty kind.
  auto provider = [](std::string id, std::optional<std::string> key_id, std::optional<std::string> env_var = {},
                     bool enabled = true, std::string kind = {}) {
    settings::OpenCodeProviderConfig config;
    config.id = std::move(id);
    config.kind = std::move(kind);
    config.api_key_id = std::move(key_id);
    config.env_var = std::move(env_var);
    config.enabled = enabled;
    return config;
  };
  // A variable name set on the provider goes first. An empty one counts as not set, and the name
  // is then made from the key id.
  EXPECT_EQ(provider_key_env_name(provider("x", "k", "MY_TOKEN")), "MY_TOKEN");
  EXPECT_EQ(provider_key_env_name(provider("x", "k", "")), "QUILLARBOR_K_KEY");
  // Without a key id or a variable name there is nothing to pass on, so there is no name.
  EXPECT_EQ(provider_key_env_name(provider("x", std::nullopt)), std::nullopt);
  // Some key ids have a fixed, well-known variable and do not follow the general pattern.
  EXPECT_EQ(provider_key_env_name(provider("x", "gemini")), "GEMINI_API_KEY");
  // The "opencode." in front is dropped, letters become upper case and other signs become
  // underscores. With nothing left after the prefix, as in the next case, the two underscores of
  // the pattern meet.
  EXPECT_EQ(provider_key_env_name(provider("x", "opencode.my-proxy")), "QUILLARBOR_MY_PROXY_KEY");
  EXPECT_EQ(provider_key_env_name(provider("x", "opencode.")), "QUILLARBOR__KEY");
  // The accented letter takes two bytes in UTF-8 but gives one underscore, so the replacement goes
  // by characters and not by bytes.
  EXPECT_EQ(provider_key_env_name(provider("x", "dé2")), "QUILLARBOR_D_2_KEY");

  settings::AppSettings saved;
  // One provider for each rule: a saved key, a disabled provider, a local one that needs no key, a
  // key saved as empty text, and a key id with nothing saved under it.
  saved.opencode.providers = {provider("openai", "openai"), provider("off", "off-key", {}, false),
                              provider("local", std::nullopt, {}, true, "openai-compatible-local"),
                              provider("empty", "empty-key"), provider("unsaved", "unsaved-key")};
  saved.api_keys = {{"openai", "sk-1"}, {"off-key", "sk-2"}, {"empty-key", ""}};
  // "opencode" is in the set without being listed. A disabled provider is left out even with a
  // saved key, and a saved key counts even when its text is empty.
  EXPECT_EQ(configured_provider_ids(saved), (std::set<std::string>{"opencode", "openai", "local", "empty"}));
  // Only enabled providers with a saved key give a variable, so "local" has none here although it
  // counts as configured.
  EXPECT_EQ(provider_key_env(saved.opencode.providers, saved.api_keys),
            (std::vector<std::pair<std::string, std::string>>{{"OPENAI_API_KEY", "sk-1"},
                                                              {"QUILLARBOR_EMPTY_KEY_KEY", ""}}));
}

}  // namespace
}  // namespace qz::agents::acp
