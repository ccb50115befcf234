/*
 * Runs the capability probe and the env file readers on folders built for each test and compares
 * the entries they report. The fixture points HOME at an empty folder and fixes the clock, so
 * neither the user's own settings nor the time of day can change a result. Tests write project
 * files, probe, and often rewrite a file and probe again, since each probe reads the folder
 * afresh.
 */
#include "project_capabilities/capability_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/time/time_text.hpp"
#include "project_capabilities/project_env.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_capabilities {
namespace {

class CapabilityProbeTest : public ::testing::Test {
 protected:
  // Creates missing parent folders and replaces an existing file, which lets a test change one
  // file between two probes.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((project.path() / name).parent_path());
    std::ofstream(project.path() / name) << text;
  }
  ProjectCapabilitiesRecord probe() { return probe_project_capabilities(project.path().string(), clock); }
  // "id status" of each entry, in order.
  std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& entry : probe().capabilities) out.push_back(entry.id + " " + entry.status);
    return out;
  }
  // Finds the first entry with the id, or an empty one when there is none, so a missing entry
  // shows up as a failed comparison or an empty id. The reference points into `record`, which must
  // outlive its use.
  const ProbedCapability& only(const ProjectCapabilitiesRecord& record, const std::string& id) {
    for (const auto& entry : record.capabilities) {
      if (entry.id == id) return entry;
    }
    static const ProbedCapability none{};
    return none;
  }

  // Declared before `home_env`, whose initialiser reads its path.
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedEnv home_env{"HOME", home.path().string()};
  qz::testing::ScopedTempDir project;
  time::ManualClock clock{*time::parse_rfc3339("2026-12-16T13:33:12.789Z")};
};

TEST_F(CapabilityProbeTest, AnEmptyFolderYieldsTheFourAbsentEntries) {
  const auto record = probe();
  EXPECT_EQ(record.schema_version, 1U);
  // The fraction is cut off, not rounded: 12.789 seconds become 12.
  EXPECT_EQ(record.probed_at, "2026-12-16T13:33:12Z");
  EXPECT_EQ(record.probed_by_rorarazivo_version, "1.35.0");
  EXPECT_EQ(record.staleness_window, "PT24H");
  EXPECT_EQ(summary(), (std::vector<std::string>{"test-runner.any absent", "typecheck.tsc-default absent",
                                                 "browser-mcp absent", "git.repo absent"}));
  for (const auto& entry : record.capabilities) {
    EXPECT_EQ(entry.last_verified_at, record.probed_at);
    EXPECT_EQ(entry.discovered_by, CapabilityDiscovery::kPassiveProbe);
  }
  EXPECT_EQ(only(record, "git.repo").evidence, "No .git directory at project root");
}

TEST_F(CapabilityProbeTest, PackageRunnersLintersAndTypeCheckInRuleOrder) {
  write("package.json",
        R"({"dependencies":{"@playwright/test":"1","eslint":"9","playwright":"1","bun":"1"},)"
        R"("devDependencies":{"vitest":"2"},"scripts":{"typecheck":"tsc -b","lint":"eslint ."}})");
  write("tsconfig.json", R"({"files":[],"references":[{"path":"a"},{"path":"b"}]})");
  write("Cargo.toml", "[package]\n");
  const auto record = probe();
  // The order follows the probe's rules, not the files. Dependencies and devDependencies count
  // alike, both playwright packages lead to a single entry, and `bun` as a dependency gives none.
  EXPECT_EQ(summary(), (std::vector<std::string>{"test-runner.vitest verified", "test-runner.playwright verified",
                                                 "typecheck.tsc-projectref verified", "lint.eslint verified",
                                                 "lint.clippy verified", "browser-mcp absent", "git.repo absent"}));
  const auto& projectref = only(record, "typecheck.tsc-projectref");
  EXPECT_EQ(projectref.evidence,
            "tsconfig.json has empty `files` + project references → bare `tsc` is vacuous. Real cmd: tsc -b");
  EXPECT_EQ(projectref.verify_method, "tsc -b");
  EXPECT_EQ(only(record, "lint.eslint").evidence, "package.json devDeps contains 'eslint'");
  // The method is the text of the project's own lint script.
  EXPECT_EQ(only(record, "lint.eslint").verify_method, "eslint .");
}

TEST_F(CapabilityProbeTest, TypeCheckShapes) {
  struct Case {
    std::string tsconfig;
    std::string scripts;
    std::string expected;  // "id status verifyMethod", or "" for no entry
  };
  // References with empty `files` need a build script; without one the entry is absent and has no
  // method. An empty reference list falls back to the default check. A tsconfig with a comment is
  // not valid JSON and yields no entry at all, unlike a missing file, which yields an absent one.
  const std::vector<Case> cases = {
      {R"({"files":[],"references":[{"path":"a"}]})", "{}", "typecheck.tsc-projectref absent -"},
      {R"({"files":[],"references":[]})", "{}", "typecheck.tsc-default verified tsc --noEmit"},
      {R"({"compilerOptions":{}})", R"({"type-check":"x"})", "typecheck.tsc-default verified tsc --noEmit"},
      {R"({"compilerOptions":{}})", R"({"typecheck":"vue-tsc"})", "typecheck.tsc-default verified vue-tsc"},
      {"// comment\n{}", "{}", ""},
  };
  for (const auto& c : cases) {
    write("tsconfig.json", c.tsconfig);
    write("package.json", R"({"scripts":)" + c.scripts + "}");
    std::string found;
    for (const auto& entry : probe().capabilities) {
      if (entry.id.starts_with("typecheck.")) found = entry.id + " " + entry.status + " " + entry.verify_method.value_or("-");
    }
    EXPECT_EQ(found, c.expected) << c.tsconfig;
  }
}

TEST_F(CapabilityProbeTest, BrowserMcpServersFromBothScopes) {
  std::ofstream(home.path() / ".claude.json") << R"({"mcpServers":{"BrowserMCP":{"command":"x"}}})";
  write(".mcp.json", R"({"mcpServers":{"other":{},"my-browser-mcp-2":{"url":"u"}}})");
  std::vector<std::string> evidence;
  for (const auto& entry : probe().capabilities) {
    if (entry.id == "browser-mcp") evidence.push_back(entry.status + ": " + entry.evidence);
  }
  // The global scope comes before the project's. Names match by containing the words in either
  // spelling, so `other` is passed over.
  EXPECT_EQ(evidence, (std::vector<std::string>{"claimed-unverified: MCP server 'BrowserMCP' configured (scope: global)",
                                                "claimed-unverified: MCP server 'my-browser-mcp-2' configured (scope: "
                                                "project)"}));
  write(".mcp.json", "{not json");
  // A project file that does not parse suppresses the whole answer: neither the global server nor
  // an absent entry is reported.
  for (const auto& entry : probe().capabilities) EXPECT_NE(entry.id, "browser-mcp");
}

TEST_F(CapabilityProbeTest, EnvironmentNamesGiveKeyEntriesButNeverValues) {
  write(".env", "NEXT_PUBLIC_SUPABASE_URL=https://x.supabase.co\nNEXT_PUBLIC_SUPABASE_ANON_KEY=secret-anon\n"
                "GOOGLE_API_KEY=g\nGEMINI_API_KEY=\n");
  write(".env.test", "ANTHROPIC_API_KEY=secret-a\n");
  const auto record = probe();
  EXPECT_EQ(only(record, "db.supabase-anon").evidence,
            "Env keys present: NEXT_PUBLIC_SUPABASE_URL + NEXT_PUBLIC_SUPABASE_ANON_KEY");
  // Both Google names are set but give one entry, counted below, and an empty value is enough,
  // since the probe goes by names.
  EXPECT_EQ(only(record, "llm-key.gemini").evidence, "Env key 'GEMINI_API_KEY' present");
  EXPECT_EQ(only(record, "llm-key.anthropic").verify_method, "live-fire: POST /v1/messages with max_tokens=1 → 200");
  // Supabase keys without a local configuration make the local stack absent.
  EXPECT_EQ(only(record, "db.supabase.local-stack").status, "absent");
  int gemini = 0;
  for (const auto& entry : record.capabilities) {
    gemini += entry.id == "llm-key.gemini" ? 1 : 0;
    // The evidence may name keys but must not carry their values, which here contain `secret`.
    EXPECT_EQ(entry.evidence.find("secret"), std::string::npos);
  }
  EXPECT_EQ(gemini, 1);
  EXPECT_EQ(only(record, "db.supabase-service-role").id, "");

  // A service role key by itself does not point to Supabase, so no database entry follows.
  write(".env", "SERVICE_ROLE_KEY=k\n");
  write(".env.test", "");
  for (const auto& entry : probe().capabilities) EXPECT_FALSE(entry.id.starts_with("db.")) << entry.id;
  write("supabase/config.toml", "");
  // An empty config file is enough: its presence decides.
  EXPECT_EQ(only(probe(), "db.supabase.local-stack").status, "verified");
}

TEST_F(CapabilityProbeTest, GitCleanAndDirtyTrees) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  auto git_entry = [&] {
    for (const auto& entry : probe_project_capabilities(repo.path().string(), clock).capabilities) {
      if (entry.id.starts_with("git.")) return entry.id + " " + entry.status + " " + entry.evidence;
    }
    return std::string();
  };
  EXPECT_EQ(git_entry(), "git.clean-tree verified git status --porcelain returned no output");
  std::ofstream(repo.path() / "new.txt") << "x";
  EXPECT_EQ(git_entry(), "git.clean-tree absent git status --porcelain: 11 bytes of output (dirty tree)");
}

TEST(ProjectEnvTest, ValuesNamesAndOverrides) {
  qz::testing::ScopedTempDir project;
  std::ofstream(project.path() / ".env") << "A=\"quoted\"\r\nB='single'\nC=\"'\"\nD=it\"s\nnoequals\n# X=1\n"
                                            "export E = v # c\nF=first\nG=keep\n";
  std::ofstream(project.path() / ".env.local") << "F=second\nG=\n";
  std::ofstream(project.path() / ".env.test") << "T=1\n";
  std::ofstream(project.path() / ".env.production") << "\xff\xfe=bad\n";
  const auto env = read_project_env(project.path().string());
  // One pair of quotes or a trailing \r is removed, but a quote inside a value stays, as in D. C
  // is nothing but quotes, ends up empty and is left out. `.env.local` overrides F, yet its empty
  // G does not replace `keep`. `export` stays part of the name and `# c` part of the value.
  const std::map<std::string, std::string> expected = {{"A", "quoted"}, {"B", "single"},       {"D", "it\"s"},
                                                       {"F", "second"}, {"G", "keep"}, {"export E", "v # c"}};
  EXPECT_EQ(env, expected);
  const auto keys = scan_env_file_keys(project.path().string());
  // The name scan differs from the value reader: it lists each file that has the name, even with
  // an empty value, takes a line without `=` as a name, and covers `.env.test`.
  EXPECT_EQ(keys.at("G"), (std::vector<std::string>{".env", ".env.local"}));
  EXPECT_EQ(keys.at("noequals"), (std::vector<std::string>{".env"}));
  EXPECT_EQ(keys.at("T"), (std::vector<std::string>{".env.test"}));
  EXPECT_FALSE(keys.contains("# X"));
}

}  // namespace
}  // namespace qz::project_capabilities
