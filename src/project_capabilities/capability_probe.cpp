/*
 * Inspects a project folder and turns what it finds into a list of capability entries. The entry
 * point parses package.json once and collects environment variable names once, then passes them to
 * a fixed series of steps that append to one shared EntryList. An entry is "verified" when a file
 * or git output shows it, "claimed-unverified" when only a name or a configuration suggests it,
 * and "absent" when the check finds nothing. Some steps add no entry at all when their input
 * cannot be read, so a missing id does not mean "absent". Step order is also entry order.
 */
#include "project_capabilities/capability_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

#include "agents/mcp/mcp_config_file.hpp"
#include "core/app_version.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"
#include "git/runner/git_runner.hpp"
#include "platform/fs/read_file.hpp"
#include "project_capabilities/project_env.hpp"

namespace qz::project_capabilities {
namespace {

// Upper bound handed to the git run, so a slow repository cannot hold the probe for long.
constexpr std::chrono::seconds kGitStatusLimit{10};

// Any stat failure counts as missing, a permission error included. Directories count as present
// and symbolic links are followed, so a dangling link is missing.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The parsed file, none when it is missing, unreadable, not UTF-8 or not JSON.
std::optional<json::Value> read_json_file(const std::filesystem::path& path) {
  auto content = fs::read_file(path);
  if (!content.has_value() || !is_valid_utf8(*content)) return std::nullopt;
  auto parsed = json::parse(*content);
  if (!parsed.has_value()) return std::nullopt;
  return std::move(*parsed);
}

// Read-only view of package.json that lets the steps ask questions without caring whether the file
// was there.
class PackageDocument {
 public:
  // A missing, unparsable or non-object document becomes an empty object, so each lookup below
  // simply finds nothing. With a package.json holding just `[]`, the runner step reports
  // "test-runner.any" as absent instead of failing.
  explicit PackageDocument(std::optional<json::Value> document)
      : document_(document && document->is_object() ? std::move(*document) : json::Value(json::Object{})) {}

  [[nodiscard]] bool has_dependency(std::string_view name) const {
    // Matches the whole package name as a key in either section and ignores the version value. A
    // section that is not an object is passed over.
    return std::ranges::any_of(std::array{"dependencies", "devDependencies"}, [&](const char* section) {
      const json::Value* members = document_.find(section);
      return members != nullptr && members->is_object() && members->find(name) != nullptr;
    });
  }
  [[nodiscard]] std::optional<std::string> script(std::string_view name) const {
    const json::Value* scripts = document_.find("scripts");
    const json::Value* script = scripts != nullptr && scripts->is_object() ? scripts->find(name) : nullptr;
    // A script whose value is not a string is treated as undefined.
    if (script == nullptr || !script->is_string()) return std::nullopt;
    return *script->as_string();
  }

 private:
  json::Value document_;
};

// Collects entries in the order the steps add them and stamps each with the same time, so one
// probe run never shows mixed timestamps.
class EntryList {
 public:
  explicit EntryList(std::string verified_at) : verified_at_(std::move(verified_at)) {}

  // Does not check for duplicates: a step that must not repeat an id has to ask has() first.
  void add(std::string id, std::string status, std::string evidence, std::optional<std::string> verify_method = {},
           std::optional<std::string> notes = {}) {
    entries_.push_back(ProbedCapability{.id = std::move(id),
                                        .status = std::move(status),
                                        .discovered_by = CapabilityDiscovery::kPassiveProbe,
                                        .evidence = std::move(evidence),
                                        .last_verified_at = verified_at_,
                                        .verify_method = std::move(verify_method),
                                        .expires = std::nullopt,
                                        .notes = std::move(notes)});
  }
  [[nodiscard]] bool has(std::string_view id) const {
    return std::ranges::any_of(entries_, [&](const ProbedCapability& entry) { return entry.id == id; });
  }
  // Callable only on an rvalue, which makes the caller write std::move and shows that the list is
  // given up.
  std::vector<ProbedCapability> take() && { return std::move(entries_); }

 private:
  std::string verified_at_;
  std::vector<ProbedCapability> entries_;
};

// Each runner found gets its own entry, so a project with vitest and cypress yields two. The
// catch-all "test-runner.any" appears only when none of the five packages is listed.
void probe_test_runners(const PackageDocument& package, EntryList& entries) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRunners = {{
      {"test-runner.vitest", "vitest"},
      {"test-runner.jest", "jest"},
      {"test-runner.playwright", "@playwright/test"},
      {"test-runner.cypress", "cypress"},
      {"test-runner.bun-test", "bun-types"},
  }};
  bool any = false;
  for (const auto& [id, dependency] : kRunners) {
    if (!package.has_dependency(dependency)) continue;
    any = true;
    entries.add(std::string(id), "verified",
                "package.json:dependencies/devDependencies contains '" + std::string(dependency) + "'");
  }
  if (!any) {
    entries.add("test-runner.any", "absent", "package.json: no vitest/jest/playwright/cypress in deps or devDeps",
                std::nullopt, "Spec must substitute (e.g. browser-mcp) or DEFER behavioral checks.");
  }
}

// Adds at most one entry. It tells apart a tsconfig.json that a bare `tsc` can check from one that
// merely points to other projects, because in the second case a bare `tsc` succeeds without
// checking a file.
void probe_type_check(const std::filesystem::path& project, const PackageDocument& package, EntryList& entries) {
  const auto tsconfig_path = project / "tsconfig.json";
  if (!path_exists(tsconfig_path)) {
    entries.add("typecheck.tsc-default", "absent", "tsconfig.json not found");
    return;
  }
  const auto tsconfig = read_json_file(tsconfig_path);
  // The file exists but could not be parsed, so neither "verified" nor "absent" could be justified
  // and no entry is made.
  if (!tsconfig) return;
  const json::Value* files = tsconfig->find("files");
  const json::Value* references = tsconfig->find("references");
  // Only an explicit empty array counts. When `files` is left out, tsc picks its inputs by its
  // include rules, so that case must not be taken for an empty project.
  const bool files_empty = files != nullptr && files->is_array() && files->as_array()->empty();
  const bool has_references = references != nullptr && references->is_array() && !references->as_array()->empty();
  const auto script = package.script("typecheck");
  // Both conditions are needed. `{"files": [], "references": [{"path": "./app"}]}` takes this
  // branch; the same file without `files` leaves files_empty false and falls through to
  // "typecheck.tsc-default".
  if (files_empty && has_references) {
    const std::string vacuous = "tsconfig.json has empty `files` + project references → bare `tsc` is vacuous. ";
    const std::string notes =
        "Specs MUST reference this capability, not `typecheck.tsc-default`. Bare `tsc --noEmit` resolves to root "
        "tsconfig and does nothing.";
    // The project's own `typecheck` script serves as both evidence and verify method. It is not
    // run here: "verified" means that it is defined.
    if (script) {
      entries.add("typecheck.tsc-projectref", "verified", vacuous + "Real cmd: " + *script, *script, notes);
    } else {
      entries.add("typecheck.tsc-projectref", "absent", vacuous + "No `typecheck` script defined.", std::nullopt,
                  notes);
    }
    return;
  }
  // The project's script is preferred as the verify method, and plain `tsc --noEmit` is the
  // fallback.
  entries.add("typecheck.tsc-default", "verified", "tsconfig.json has non-empty `files` or no project-reference indirection",
              script.value_or("tsc --noEmit"));
}

// The linters are independent of each other, so a mixed project can get several entries. Finding
// none adds nothing, unlike the test runner step, which reports an absence.
void probe_linters(const std::filesystem::path& project, const PackageDocument& package, EntryList& entries) {
  for (const std::string_view dependency : {std::string_view("eslint"), std::string_view("@biomejs/biome")}) {
    if (!package.has_dependency(dependency)) continue;
    const std::string id = dependency == "eslint" ? "lint.eslint" : "lint.biome";
    // The verify method is the project's `lint` script whichever linter matched, and stays empty
    // when there is no such script.
    entries.add(id, "verified", "package.json devDeps contains '" + std::string(dependency) + "'",
                package.script("lint"));
  }
  if (path_exists(project / "Cargo.toml")) {
    entries.add("lint.clippy", "verified", "Cargo.toml present (clippy ships with the Rust toolchain)", "cargo clippy");
  }
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because passing a negative char to std::tolower is undefined,
  // which bytes above 127 would cause where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Looks only at configured servers and contacts none, so a match is never more than
// "claimed-unverified".
void probe_browser_mcp(const std::string& project_path, EntryList& entries) {
  const auto servers = agents::load_mcp_servers(project_path);
  // When the server lists cannot be loaded, nothing is known, so no "absent" entry is made.
  if (!servers.has_value()) return;
  bool any = false;
  for (const auto& server : *servers) {
    const std::string name = lowered(server.name);
    // Substring match on the lowered name: "My-BrowserMCP" becomes "my-browsermcp" and matches.
    // Each matching server adds an entry with the same id, and the evidence keeps the original
    // spelling and the scope.
    if (name.find("browsermcp") == std::string::npos && name.find("browser-mcp") == std::string::npos) continue;
    any = true;
    entries.add("browser-mcp", "claimed-unverified",
                "MCP server '" + server.name + "' configured (scope: " + server.scope + ")",
                "live-fire: mcp__browsermcp__browser_navigate about:blank + browser_snapshot",
                "Live-fire required to confirm reachability. Phase 0c (PR 2) will fire it.");
  }
  if (!any) {
    entries.add("browser-mcp", "absent", "No MCP server matching 'browsermcp' in .mcp.json or ~/.claude.json",
                std::nullopt, "Without browser-mcp, behavioral checks must use a test runner or be marked SKIPPED.");
  }
}

using EnvNames = std::vector<std::string>;

// Returns the first name in list order that contains either fragment; `first` has no priority over
// `second`. Because it matches substrings, a prefixed name such as NEXT_PUBLIC_SUPABASE_URL is
// found through "SUPABASE_URL".
std::optional<std::string> first_name_with(const EnvNames& names, std::string_view first, std::string_view second = {}) {
  for (const auto& name : names) {
    // The empty check matters because find() on an empty fragment returns 0, so a search with one
    // fragment would otherwise match whatever name came first.
    if (name.find(first) != std::string::npos || (!second.empty() && name.find(second) != std::string::npos)) {
      return name;
    }
  }
  return std::nullopt;
}

// Works from variable names alone. A name does not show that its value is accepted by the service,
// so entries here are "claimed-unverified" and carry the request that would settle it.
void probe_env_keys(const EnvNames& names, EntryList& entries) {
  const auto url = first_name_with(names, "SUPABASE_URL", "SUPABASE_PROJECT_URL");
  const auto anon = first_name_with(names, "SUPABASE_ANON_KEY", "SUPABASE_PUBLISHABLE");
  const auto service = first_name_with(names, "SUPABASE_SERVICE_ROLE", "SERVICE_ROLE_KEY");
  // A key is of no use without the address to send it to, so both Supabase entries need the URL
  // name as well. With a URL and an anon key but no service key, only "db.supabase-anon" is added.
  if (url && anon) {
    entries.add("db.supabase-anon", "claimed-unverified", "Env keys present: " + *url + " + " + *anon,
                "live-fire: GET $URL/rest/v1/<any-table>?select=id&limit=1 → 200");
  }
  if (url && service) {
    entries.add("db.supabase-service-role", "claimed-unverified", "Env keys present: " + *url + " + " + *service,
                "live-fire: sentinel row write + revert on a known table");
  }
  struct ProviderRow {
    std::string_view id;
    std::string_view fragment;
    std::string_view action;
  };
  // Gemini has two rows because either variable name is accepted. Row order sets the preference,
  // with GEMINI_API_KEY tried first.
  constexpr std::array<ProviderRow, 4> kProviders = {{
      {"llm-key.anthropic", "ANTHROPIC_API_KEY", "POST /v1/messages with max_tokens=1 → 200"},
      {"llm-key.openai", "OPENAI_API_KEY", "GET /v1/models → 200"},
      {"llm-key.gemini", "GEMINI_API_KEY", "GET /v1beta/models → 200"},
      {"llm-key.gemini", "GOOGLE_API_KEY", "GET /v1beta/models → 200"},
  }};
  // Earlier steps make no llm-key entries, so the list itself tells which
  // provider ids this step has made.
  for (const auto& row : kProviders) {
    const auto found = first_name_with(names, row.fragment);
    // With both GEMINI_API_KEY and GOOGLE_API_KEY present, the first row adds "llm-key.gemini" and
    // the second is skipped here, so the evidence names the first key only.
    if (!found || entries.has(row.id)) continue;
    entries.add(std::string(row.id), "claimed-unverified", "Env key '" + *found + "' present",
                "live-fire: " + std::string(row.action));
  }
}

// The config file decides first; environment names matter only when it is missing. A project with
// neither gets no entry, since nothing suggests that it uses Supabase.
void probe_local_supabase(const std::filesystem::path& project, const EnvNames& names, EntryList& entries) {
  if (path_exists(project / "supabase" / "config.toml")) {
    entries.add("db.supabase.local-stack", "verified", "supabase/config.toml present at project root",
                "file: supabase/config.toml",
                "Local stack assumed available — `supabase start` / `db reset` / `psql -h localhost:54322` are legal "
                "evidence shapes.");
    return;
  }
  constexpr std::array<std::string_view, 5> kSupabaseFragments = {
      "SUPABASE_URL", "SUPABASE_PROJECT_URL", "SUPABASE_ANON_KEY", "SUPABASE_PUBLISHABLE", "SUPABASE_SERVICE_ROLE"};
  // One Supabase-looking name is enough to treat the project as cloud-only, and the notes then
  // steer later work away from local stack commands.
  const bool cloud = std::ranges::any_of(names, [&](const std::string& name) {
    return std::ranges::any_of(kSupabaseFragments,
                               [&](std::string_view fragment) { return name.find(fragment) != std::string::npos; });
  });
  if (!cloud) return;
  entries.add("db.supabase.local-stack", "absent", "no supabase/config.toml; cloud-only Supabase setup detected via env keys",
              "file: supabase/config.toml (not found)",
              "Do not emit `supabase db reset`, `supabase start`, or `psql -h localhost`. Use `supabase db push`, "
              "`supabase db query --linked`, or live REST/MCP.");
}

void probe_git(const std::string& project_path, EntryList& entries) {
  const std::filesystem::path project(project_path);
  // Only existence is tested, so a `.git` file, as found in linked worktrees, passes as well as a
  // directory.
  if (!path_exists(project / ".git")) {
    entries.add("git.repo", "absent", "No .git directory at project root");
    return;
  }
  const auto run = git::run_contained_git({.folder = project, .args = {"status", "--porcelain"}}, kGitStatusLimit);
  // If git could not be run, the state of the tree is unknown and no entry is made.
  if (!run.has_value()) return;
  // Porcelain output has a line for each changed or untracked path, so empty output with exit code
  // 0 means a clean tree.
  if (run->exit_code == 0 && run->out.empty()) {
    entries.add("git.clean-tree", "verified", "git status --porcelain returned no output", "git status --porcelain");
    return;
  }
  // Only the size of the output goes into the evidence, so no file names from the project end up
  // in the record.
  entries.add("git.clean-tree", "absent",
              "git status --porcelain: " + std::to_string(run->out.size()) + " bytes of output (dirty tree)",
              "git status --porcelain");
}

}  // namespace

ProjectCapabilitiesRecord probe_project_capabilities(const std::string& project_path, const time::Clock& clock) {
  // The clock is read once, and the record and its entries share this text.
  const std::string probed_at = time::rfc3339(clock.now());
  const std::filesystem::path project(project_path);
  const PackageDocument package(read_json_file(project / "package.json"));
  EnvNames env_names;
  // Takes just the variable names and drops the files they came from. Their order decides which of
  // several matching names the evidence quotes.
  for (auto& [name, files] : scan_env_file_keys(project_path)) env_names.push_back(name);

  EntryList entries(probed_at);
  probe_test_runners(package, entries);
  probe_type_check(project, package, entries);
  probe_linters(project, package, entries);
  probe_browser_mcp(project_path, entries);
  probe_env_keys(env_names, entries);
  probe_local_supabase(project, env_names, entries);
  probe_git(project_path, entries);

  ProjectCapabilitiesRecord record{.schema_version = 1,
                                   .probed_at = probed_at,
                                   .probed_by_cli_version = std::nullopt,
                                   .probed_by_rorarazivo_version = std::string(kApplicationVersion),
                                   .capabilities = std::move(entries).take(),
                                   .staleness_window = "PT24H"};
  QZ_LOG_INFO(kCapabilitiesLogTarget, "Probed project capabilities: project={}, capabilities={}", project_path,
              record.capabilities.size());
  return record;
}

}  // namespace qz::project_capabilities
