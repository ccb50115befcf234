#pragma once
// What the project analysis asks of the file system, and the steps that
// fill its record. Every probe only reads and treats any failure as "not
// there".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "scaffold/project_analysis.hpp"

namespace qz::scaffold::analysis {

using Path = std::filesystem::path;

// Present, links followed (file, folder or anything else).
[[nodiscard]] bool entry_exists(const Path& path);
// Present and a folder, links followed.
[[nodiscard]] bool is_folder(const Path& path);
// The whole file when it reads and is well-formed UTF-8.
[[nodiscard]] std::optional<std::string> read_text(const Path& path);
// Lines split at line feeds, a carriage return before one dropped, no empty
// line after a final line feed.
[[nodiscard]] std::vector<std::string_view> text_lines(std::string_view text);

// Whether "dependencies" or "devDependencies" names `package`.
[[nodiscard]] bool has_dependency(const json::Value& manifest, std::string_view package);
// The listed version from its first digit on, from "dependencies" before
// "devDependencies".
[[nodiscard]] std::optional<std::string> dependency_version(const json::Value& manifest, std::string_view package);

// package.json: language, description, package manager, scripts, framework
// and the libraries its dependencies name. Nothing when it does not parse.
void read_package_manifest(const Path& root, ProjectAnalysis& record);
void detect_dependency_stack(const json::Value& manifest, const Path& root, ProjectAnalysis& record);
// Cargo.toml (with a Tauri shell), pyproject.toml, go.mod and Gemfile.
void read_other_manifests(const Path& root, ProjectAnalysis& record);

// The tree drawing, key folders and key files.
void describe_layout(const Path& root, ProjectAnalysis& record);
// README paragraph, Makefile targets (before the layout), then the coding
// conventions, environment names and infrastructure notes (after it).
void read_readme_and_makefile(const Path& root, ProjectAnalysis& record);
void detect_conventions_and_infrastructure(const Path& root, ProjectAnalysis& record);

}  // namespace qz::scaffold::analysis
