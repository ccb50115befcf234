/*
 * Takes a quick look at a project folder and renders the result as Markdown. The analysis starts
 * from defaults taken from the folder itself, then lets package.json override the name and supply
 * a description and scripts. Rendering touches no files: it works only from the analysis it is
 * given and leaves out the parts that are absent.
 */
#include "scaffold/project_guide.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/json/parse.hpp"
#include "platform/fs/read_file.hpp"
#include "scaffold/install_command.hpp"

namespace qz::scaffold {
namespace project_guide_detail {

constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat cannot
// reach. A folder of that name counts as present.
bool present(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string detect_language(const std::filesystem::path& folder) {
  // The first match decides, so order matters: a TypeScript project usually has package.json as
  // well, and with both files present the answer must be TypeScript, not JavaScript.
  constexpr auto kManifests = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"tsconfig.json", "TypeScript"},
      {"package.json", "JavaScript"},
      {"Cargo.toml", "Rust"},
      {"go.mod", "Go"},
      {"pyproject.toml", "Python"},
      {"requirements.txt", "Python"},
      {"Gemfile", "Ruby"},
      {"pom.xml", "Java"},
      {"build.gradle", "Java"},
      {"composer.json", "PHP"},
  });
  for (const auto& [file, language] : kManifests) {
    if (present(folder / file)) return std::string(language);
  }
  return "Unknown";
}

// Each field is checked on its own, so a "name" of the wrong type does not stop the description or
// scripts from being read. Text that cannot be parsed, or whose top level is not an object, leaves
// the analysis unchanged.
void read_package_json(const std::filesystem::path& folder, ProjectAnalysis& analysis) {
  auto text = fs::read_file(folder / "package.json", {.max_bytes = kMaxManifestBytes});
  if (!text.has_value()) return;
  auto manifest = json::parse(*text);
  if (!manifest.has_value()) return;
  const json::Object* object = manifest->as_object();
  if (object == nullptr) return;
  if (const json::Value* name = object->find("name"); name != nullptr && name->as_string() != nullptr) {
    analysis.name = *name->as_string();
  }
  if (const json::Value* description = object->find("description");
      description != nullptr && description->as_string() != nullptr) {
    analysis.description = *description->as_string();
  }
  const json::Value* scripts = object->find("scripts");
  if (scripts == nullptr || scripts->as_object() == nullptr) return;
  for (const auto& [script, command] : *scripts->as_object()) {
    if (command.as_string() != nullptr) analysis.scripts.push_back({script, *command.as_string()});
  }
}

}  // namespace project_guide_detail

ProjectAnalysis analyze_project_for_guide(const std::filesystem::path& folder) {
  using namespace project_guide_detail;
  ProjectAnalysis analysis;
  analysis.name = folder.filename().string();
  analysis.language = detect_language(folder);
  // Keeps the first word of the command: "pnpm install" gives pnpm. A command without a space is
  // kept whole, since find then gives npos.
  if (auto install = detect_install_command(folder)) analysis.package_manager = install->substr(0, install->find(' '));
  // Must come after the folder name is set, because the manifest's name replaces it.
  read_package_json(folder, analysis);
  return analysis;
}

std::string render_claude_md(const ProjectAnalysis& analysis) {
  std::string text = fmt::format("# {}\n\n", analysis.name);
  if (analysis.description && !analysis.description->empty()) text += *analysis.description + "\n\n";
  text += "## Project\n\n";
  text += fmt::format("- Language: {}\n", analysis.language);
  if (analysis.package_manager) text += fmt::format("- Package manager: {}\n", *analysis.package_manager);
  if (!analysis.scripts.empty()) {
    // npm is the fallback runner when no package manager was detected.
    const std::string runner = analysis.package_manager.value_or("npm");
    text += "\n## Commands\n\n";
    for (const auto& script : analysis.scripts) {
      text += fmt::format("- `{} run {}`: {}\n", runner, script.first, script.second);
    }
  }
  return text;
}

}  // namespace qz::scaffold
