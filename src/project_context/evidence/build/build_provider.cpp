/*
 * Gathers evidence of how a workspace is built, tested and run by reading well-known manifest and
 * configuration files. One BuildRun passes through a fixed series of collectors, each adding
 * recipes or items to the shared collection and leaving quietly when its file is absent. Simple
 * line scanners, not full parsers, pull names and commands out of make, workflow, compose and
 * environment files. At the end the collection becomes one provider output, which is partial if
 * anything set the truncated flag.
 */
#include "project_context/evidence/build/build_provider.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/build/build_recipes.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/text_safety.hpp"

namespace qz::project_context {

namespace {

// Caps each list taken from a file: package scripts, make targets, workflow jobs, section keys and
// environment names.
constexpr std::size_t kBuildListLimit = 64;
constexpr std::size_t kJobCommandLimit = 8;

// The lines are views into the text, which must outlive them. A carriage return is removed only in
// front of a newline, so "a\r\nb\r" gives "a" and "b\r". A newline at the very end adds no empty
// line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A tab counts as one column, the same as a space, so indents compare equal only by character
// count.
std::size_t indentation_of(std::string_view line) {
  std::size_t count = 0;
  while (count < line.size() && (line[count] == ' ' || line[count] == '\t')) ++count;
  return count;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// State handed from collector to collector. The scope is held by reference, so the object it
// refers to must outlive the run.
struct BuildRun {
  std::filesystem::path root;
  const ContextScope& scope;
  BuildCollection collection;
};

// Declares one recipe per string entry under "scripts". A file that is missing, does not parse or
// has no scripts object adds no recipe.
void collect_package_scripts(BuildRun& run) {
  auto file = read_workspace_file(run.collection, run.root, "package.json");
  if (!file) return;
  auto parsed = json::parse(file->text);
  if (!parsed.has_value()) return;
  const auto* scripts = parsed->find("scripts");
  if (scripts == nullptr || scripts->as_object() == nullptr) return;
  std::size_t seen = 0;
  for (const auto& [name, value] : *scripts->as_object()) {
    // Entries that are not strings count towards the limit as well, because the counter moves
    // before the type is checked.
    if (seen++ >= kBuildListLimit) break;
    const auto* command = value.as_string();
    if (command == nullptr) continue;
    const auto run_command = "npm run " + name;
    // The recipe shows the npm command, while the classification sees the script's name and its
    // body. A script "check" with the body "vitest run --coverage" is declared as "npm run check"
    // and also records a coverage requirement.
    declare_verification_recipe(run.collection, run.scope, file->path, run_command, {run_command},
                                classify_verification_kind(name, *command));
    if (name.find("coverage") != std::string::npos || command->find("--coverage") != std::string::npos) {
      record_coverage_requirement(run.collection, run.scope, file->path, name);
    }
  }
}

void collect_cargo_manifests(BuildRun& run) {
  for (const char* manifest : {"Cargo.toml", "src-tauri/Cargo.toml"}) {
    auto file = read_workspace_file(run.collection, run.root, manifest);
    if (!file) continue;
    const auto slash = file->path.rfind('/');
    // For the path "src-tauri/Cargo.toml" the prefix is "cd src-tauri && ", so the commands work
    // from the workspace root. A path without a slash needs no prefix.
    const std::string prefix = slash == std::string::npos ? "" : "cd " + file->path.substr(0, slash) + " && ";
    std::vector<std::pair<std::string, std::string>> commands = {
        {prefix + "cargo test", "backend"},
        {prefix + "cargo clippy --all-targets -- -D warnings", "static"},
        {prefix + "cargo build", "static"}};
    // A plain search of the text, not a TOML parse: either marker anywhere in the manifest adds
    // the integration command.
    if (file->text.find("[[test]]") != std::string::npos ||
        file->text.find("[dev-dependencies]") != std::string::npos) {
      commands.emplace_back(prefix + "cargo test --test '*'", "integration");
    }
    for (const auto& [command, kind] : commands) {
      declare_verification_recipe(run.collection, run.scope, file->path, command, {command}, kind);
    }
  }
}

// Makefile and makefile are two files on a case-sensitive file system.
void collect_make_targets(BuildRun& run) {
  for (const char* name : {"Makefile", "GNUmakefile", "makefile", "justfile", "Justfile"}) {
    auto file = read_workspace_file(run.collection, run.root, name);
    if (!file) continue;
    std::string lower(name);
    // Folding the case lets both spellings of justfile choose "just"; the other names choose
    // "make". The lambda takes an unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string runner = lower == "justfile" ? "just" : "make";
    for (const auto& target : extract_make_targets(file->text)) {
      const auto command = runner + " " + target;
      declare_verification_recipe(run.collection, run.scope, file->path, command, {command},
                                  classify_verification_kind(target, target));
    }
  }
}

void collect_ci_workflows(BuildRun& run) {
  const auto folder = run.root / ".github" / "workflows";
  std::error_code error;
  // The error_code overload reports a missing or unreadable folder without throwing, and the
  // collector then adds nothing.
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return;
  std::vector<std::string> names;
  for (const auto& entry : listing) {
    std::error_code entry_error;
    // The link test is needed as well, because is_regular_file follows symbolic links and would
    // accept a link to a regular file.
    if (entry.is_symlink(entry_error) || !entry.is_regular_file(entry_error)) continue;
    const auto extension = entry.path().extension().string();
    if (extension == ".yml" || extension == ".yaml") names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so sorting before the cut makes the choice of files the same
  // from run to run.
  std::sort(names.begin(), names.end());
  if (names.size() > kWorkflowFileLimit) {
    names.resize(kWorkflowFileLimit);
    // Workflows left out by the cut make the whole output partial.
    run.collection.truncated = true;
  }
  // A name that is no UTF-8 takes its place among the twelve but is not read.
  for (const auto& name : names) {
    if (!is_valid_utf8(name)) continue;
    auto file = read_workspace_file(run.collection, run.root, ".github/workflows/" + name);
    if (!file) continue;
    for (const auto& job : extract_workflow_jobs(file->text)) {
      // The job's commands are joined for the classification, so a plainly named job can still be
      // recognised by what it runs.
      declare_verification_recipe(run.collection, run.scope, file->path, "CI job " + job.name, job.commands,
                                  classify_verification_kind(job.name, join(job.commands, " ")));
    }
  }
}

// Each configuration file found yields one item: a test suite, the file that declares it, and a
// warning that a green run proves less than it seems, joined by two edges.
void collect_test_configs(BuildRun& run) {
  for (const char* name : {"vitest.config.ts", "vitest.config.js", "vitest.config.mts", "vitest.workspace.ts",
                           "jest.config.js", "jest.config.ts", "jest.config.mjs", "playwright.config.ts",
                           "playwright.config.js", "pytest.ini", "tox.ini", "setup.cfg"}) {
    auto file = read_workspace_file(run.collection, run.root, name);
    if (!file) continue;
    const auto& path = file->path;
    const std::string file_name = name;
    EvidenceItem item;
    auto suite =
        make_keyed_node(run.scope, NodeKind::kTestSuite, path, neutralize_untrusted_instructions(file_name), 0.9F);
    auto file_node = make_file_node(run.scope.project_key, run.scope.workspace_key, path, "");
    auto false_green = make_keyed_node(
        run.scope, NodeKind::kKnownFalseGreen, "false-green:" + path,
        "a green `" + file_name + "` run does not prove " + std::string(recipe_does_not_prove_text("unit")), 0.85F);
    false_green.path = path;
    // Both edges are built from the nodes while these are still whole; further down the nodes are
    // moved into the item, so the edges must come first.
    item.edges.push_back(make_evidence_edge(EdgeKind::kTests, suite, file_node, "build:test_config", 0.9F, ""));
    item.edges.push_back(make_evidence_edge(EdgeKind::kWarnsAbout, false_green, suite, "build:false_green", 0.85F, ""));
    item.claim =
        build_manifest_claim(run.scope, "verification", "A test suite is declared by `" + file_name + "`.", path, {});
    item.nodes = {std::move(suite), std::move(file_node), std::move(false_green)};
    run.collection.items.push_back(std::move(item));
    // Looks for the bare word anywhere in the file, so any mention of coverage records the
    // requirement.
    if (file->text.find("coverage") != std::string::npos) {
      record_coverage_requirement(run.collection, run.scope, path, "coverage");
    }
  }
}

// Makes one item per compose file, with a node for each service and a single claim that lists
// them. A file without service names adds no item.
void collect_compose_services(BuildRun& run) {
  for (const char* name : {"docker-compose.yml", "docker-compose.yaml", "compose.yml", "compose.yaml"}) {
    auto file = read_workspace_file(run.collection, run.root, name);
    if (!file) continue;
    const auto services = extract_section_keys(file->text, "services");
    if (services.empty()) continue;
    EvidenceItem item;
    std::vector<std::string> labels;
    for (const auto& service : services) {
      // The key keeps the service name as written, while the label and the claim text go through
      // neutralize_untrusted_instructions, since the name comes from the workspace's files.
      auto node = make_keyed_node(run.scope, NodeKind::kEnvironmentBoundary, "compose:" + service,
                                  neutralize_untrusted_instructions(service), 0.85F);
      node.path = file->path;
      item.nodes.push_back(std::move(node));
      labels.push_back(neutralize_untrusted_instructions(service));
    }
    item.claim = build_manifest_claim(
        run.scope, "environment",
        "`" + std::string(name) + "` declares the runtime services " + join(labels, ", ") + ".", file->path, {});
    run.collection.items.push_back(std::move(item));
  }
}

// Names only: the values of an example environment are never read into evidence.
void collect_env_examples(BuildRun& run) {
  for (const char* name : {".env.example", ".env.sample", ".env.template"}) {
    auto file = read_workspace_file(run.collection, run.root, name);
    if (!file) continue;
    const auto names = extract_env_names(file->text);
    if (names.empty()) continue;
    EvidenceItem item;
    // The key contains the file's path, so two example files in one workspace get separate nodes.
    auto node = make_keyed_node(run.scope, NodeKind::kEnvironmentBoundary, "env:" + file->path,
                                neutralize_untrusted_instructions(name), 0.9F);
    node.path = file->path;
    item.nodes.push_back(std::move(node));
    item.claim = build_manifest_claim(run.scope, "environment",
                                      "`" + std::string(name) + "` declares the environment variable names " +
                                          join(names, ", ") + " (names only; values are never read).",
                                      file->path, {});
    run.collection.items.push_back(std::move(item));
  }
}

// Tries 20 relative paths, five bases with four names each, and puts the folders that exist into a
// single item.
void collect_fixture_dirs(BuildRun& run) {
  // The set keeps the folders sorted, so the claim's wording and the path taken from the front of
  // the list do not depend on the order of the search.
  std::set<std::string> folders;
  for (const char* base : {"", "test/", "tests/", "src/", "src-tauri/"}) {
    for (const char* name : {"fixtures", "__fixtures__", "testdata", "test-fixtures"}) {
      const std::string relative = std::string(base) + name;
      std::error_code error;
      // Resolves symbolic links, so the containment test below judges where the folder really
      // lies.
      const auto canonical = std::filesystem::canonical(run.root / relative, error);
      if (error || !std::filesystem::is_directory(canonical, error)) continue;
      const auto root = std::filesystem::canonical(run.root, error);
      if (error) continue;
      // With the root at /w, /w/tests/fixtures becomes "tests/fixtures" and is kept, while a link
      // that leads to /data/fixtures becomes "../data/fixtures" and is dropped. The folder is
      // recorded under the name that was tried, not its resolved path.
      const auto inside = canonical.lexically_relative(root).generic_string();
      if (!inside.empty() && !inside.starts_with("..")) folders.insert(relative);
    }
  }
  if (folders.empty()) return;
  EvidenceItem item;
  const std::vector<std::string> list(folders.begin(), folders.end());
  for (const auto& folder : list) {
    auto node = make_keyed_node(run.scope, NodeKind::kFixture, folder, neutralize_untrusted_instructions(folder), 0.8F);
    node.path = folder;
    item.nodes.push_back(std::move(node));
  }
  item.claim = build_manifest_claim(run.scope, "structure", "Test fixtures live under " + join(list, ", ") + ".",
                                    list.front(), list);
  run.collection.items.push_back(std::move(item));
}

}  // namespace

// Reads rule names from the unindented lines, in file order and without duplicates. "build: deps"
// gives "build"; indented lines are skipped as recipe bodies.
std::vector<std::string> extract_make_targets(std::string_view text) {
  std::vector<std::string> targets;
  for (const auto line : text_lines(text)) {
    if (targets.size() >= kBuildListLimit) break;
    if (line.empty() || line.front() == '\t' || line.front() == ' ' || line.front() == '#') continue;
    const auto colon = line.find(':');
    // An equals sign right after the first colon marks an assignment such as "CC := gcc", not a
    // rule.
    if (colon == std::string_view::npos || (colon + 1 < line.size() && line[colon + 1] == '=')) continue;
    const auto name = trim_white_space(line.substr(0, colon));
    // Leaves out special targets such as ".PHONY", names with variables, patterns, quotes or an
    // equals sign, and rules that name several targets before the colon.
    if (name.empty() || name.front() == '.' || name.find_first_of("$%='\"") != std::string_view::npos ||
        split_white_space(name).size() != 1) {
      continue;
    }
    if (std::find(targets.begin(), targets.end(), name) == targets.end()) targets.emplace_back(name);
  }
  return targets;
}

// Walks the lines while remembering whether it is inside "jobs:" and at which indent job names
// stand. Commands are attached to the job named last, so the order of lines matters.
std::vector<WorkflowJob> extract_workflow_jobs(std::string_view text) {
  std::vector<WorkflowJob> jobs;
  bool inside_jobs = false;
  constexpr std::size_t kUnfixed = std::string_view::npos;
  std::size_t job_indent = kUnfixed;
  for (const auto line : text_lines(text)) {
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const auto indent = indentation_of(line);
    // An unindented line opens or closes the section, and the job indent has to be learned again
    // after it.
    if (indent == 0) {
      inside_jobs = trimmed.size() >= 5 && trimmed.starts_with("jobs:");
      job_indent = kUnfixed;
      continue;
    }
    if (!inside_jobs) continue;
    // The first key line inside the section fixes the indent. If "  test:" sets it to 2, a later "
    // steps:" at 4 is not taken for a job and falls through to the command test.
    if (trimmed.back() == ':' && trimmed.front() != '-' && (job_indent == kUnfixed || job_indent == indent)) {
      job_indent = indent;
      auto name = trimmed;
      while (name.ends_with(':')) name.remove_suffix(1);
      name = trim_white_space(name);
      if (!name.empty() && jobs.size() < kBuildListLimit) jobs.push_back({std::string(name), {}});
      continue;
    }
    std::string_view value;
    if (trimmed.starts_with("- run:")) {
      value = trimmed.substr(6);
    } else if (trimmed.starts_with("run:")) {
      value = trimmed.substr(4);
    } else {
      continue;
    }
    value = trim_white_space(value);
    // A bare ">" or "|" announces a block on the following lines; only commands written on the run
    // line itself are gathered.
    if (value.empty() || value == ">" || value == "|" || jobs.empty()) continue;
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (jobs.back().commands.size() < kJobCommandLimit) jobs.back().commands.emplace_back(value);
  }
  // Names are recorded before their commands are seen, so jobs that turned out to have none can be
  // removed only at the end.
  std::erase_if(jobs, [](const WorkflowJob& job) { return job.commands.empty(); });
  return jobs;
}

// Returns the direct children of one top-level section. For "services:" with "  web:" and "
// image: nginx" below it, the result is "web" alone.
std::vector<std::string> extract_section_keys(std::string_view text, std::string_view section) {
  std::vector<std::string> keys;
  bool inside = false;
  constexpr std::size_t kUnfixed = std::string_view::npos;
  std::size_t child_indent = kUnfixed;
  const auto header = std::string(section) + ":";
  for (const auto line : text_lines(text)) {
    if (keys.size() >= kBuildListLimit) break;
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const auto indent = indentation_of(line);
    if (indent == 0) {
      // The whole trimmed line must equal the header, so a section with a value on the same line
      // is not entered.
      inside = trimmed == header;
      child_indent = kUnfixed;
      continue;
    }
    if (!inside) continue;
    // The first child line sets the indent; deeper lines belong to a child and are skipped by the
    // next test.
    if (child_indent == kUnfixed) child_indent = indent;
    if (indent != child_indent || trimmed.front() == '-') continue;
    const auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = trim_white_space(trimmed.substr(0, colon));
    if (!key.empty()) keys.emplace_back(key);
  }
  return keys;
}

// Takes the part before the first equals sign and drops the rest: "export API_URL = x" gives
// "API_URL". Lines without an equals sign are ignored, and a repeated name is kept once.
std::vector<std::string> extract_env_names(std::string_view text) {
  std::vector<std::string> names;
  for (const auto raw : text_lines(text)) {
    if (names.size() >= kBuildListLimit) break;
    const auto line = trim_white_space(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    auto name = trim_white_space(line.substr(0, equals));
    while (name.starts_with("export ")) name.remove_prefix(7);
    name = trim_white_space(name);
    // Only letters, digits and underscores pass, so "MY-KEY=1" is left out. The unsigned char
    // parameter keeps isalnum defined for bytes above 127.
    const bool valid = !name.empty() && std::all_of(name.begin(), name.end(),
                                                    [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
    if (valid && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

// Runs the collectors in a fixed order, which is also the order of the items in the collection. It
// does its file work in the calling thread.
ProviderOutput collect_build_evidence(const ProviderContext& request, const sync::CancellationToken& cancel) {
  // The widened scope is a local that the run refers to, so it has to be declared before the run
  // and stay alive through the loop.
  const auto scope = project_wide_scope(request.scope);
  BuildRun run{request.scope.workspace_path, scope, {}};
  std::error_code error;
  // A root that is missing or not a directory runs no collector and gives a complete output with
  // no items.
  if (std::filesystem::is_directory(run.root, error)) {
    const std::vector<std::function<void(BuildRun&)>> collectors = {
        collect_package_scripts, collect_cargo_manifests,  collect_make_targets, collect_ci_workflows,
        collect_test_configs,    collect_compose_services, collect_env_examples, collect_fixture_dirs};
    for (const auto& collector : collectors) {
      // Cancellation is looked at between collectors, not within one. What was gathered up to then
      // is kept, and the flag marks the output partial.
      if (cancel.is_cancelled()) {
        run.collection.truncated = true;
        break;
      }
      collector(run);
    }
  }
  ProviderOutput output;
  output.source_id = "build";
  output.capability = SourceCapability::kGeneric;
  output.completion = run.collection.truncated ? SourceCompletion::kPartial : SourceCompletion::kComplete;
  // The maximum size means no further cap on items here; the limits applied while collecting are
  // the ones that count.
  append_evidence_items(output, std::move(run.collection.items), std::numeric_limits<std::size_t>::max());
  return output;
}

}  // namespace qz::project_context
