/*
 * Sorts a path into one kind by running a fixed chain of tests over its lower-cased file name,
 * folder names and extension. The order of the tests carries meaning, since many paths satisfy
 * several of them, and "source" is what remains when none applies. Every result is a string
 * literal, so the returned view outlives the local copy that the tests work on.
 */
#include "project_context/workspace/file_classification.hpp"

#include <algorithm>
#include <initializer_list>

namespace qz::project_context {

namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Compares whole segments exactly, so "generated" matches but "generated_code" does not. The words
// are lower-case, hence the caller must lower-case the segments first.
bool any_directory(const std::vector<std::string_view>& directories, std::initializer_list<std::string_view> words) {
  return std::any_of(directories.begin(), directories.end(), [&](std::string_view d) { return is_one_of(d, words); });
}

}  // namespace

bool has_test_directory(const std::vector<std::string_view>& directories) {
  return any_directory(directories,
                       {"e2e", "test", "spec", "tests", "specs", "__test__", "fixtures", "testdata", "__tests__"});
}

std::string_view classify_workspace_file(std::string_view path) {
  std::string lowered(path);
  // Only ASCII letters are folded, which leaves the bytes of UTF-8 names alone. The segments below
  // are views into this string, so it must not change after the split.
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const auto slash = lowered.find('/', start);
    // Without a further slash the length is npos and the rest is taken: "src/a.cc" gives "src" and
    // "a.cc". An empty path still gives one empty segment, which keeps back() valid.
    segments.emplace_back(std::string_view(lowered).substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const std::string_view name = segments.back();
  segments.pop_back();
  const auto& dirs = segments;
  // The last dot counts: "a.tar.gz" has the extension "gz", ".gitignore" has "gitignore" and
  // "makefile" has none.
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

  if (is_one_of(name, {"claude.md", "agents.md", ".clinerules", ".cursorrules", "quillarbor.md", ".windsurfrules",
                       "copilot-instructions.md"})) {
    return "policy";
  }
  // Must precede the config test, which would claim "package-lock.json" by its extension.
  if (is_one_of(name, {"go.sum", "yarn.lock", "cargo.lock", "flake.lock", "poetry.lock", "pipfile.lock",
                       "gemfile.lock", "composer.lock", "pnpm-lock.yaml", "package-lock.json", "packages.lock.json",
                       "npm-shrinkwrap.json"}) ||
      extension == "lock") {
    return "lockfile";
  }
  if (any_directory(dirs, {".buildkite", ".circleci", ".github", ".gitlab"}) ||
      is_one_of(name, {"jenkinsfile", ".travis.yml", "appveyor.yml", ".gitlab-ci.yml", "cloudbuild.yaml",
                       "azure-pipelines.yml"})) {
    return "ci";
  }
  // Comes before the generated test, so "node_modules/x/a.min.js" is "vendor".
  if (any_directory(dirs, {"pods", "vendor", "third_party", "node_modules", "bower_components"})) return "vendor";
  if (name.ends_with(".min.js") || name.ends_with(".min.css") || name.ends_with(".map") ||
      name.find(".generated.") != std::string_view::npos || name.ends_with("_pb2.py") || name.ends_with(".pb.go") ||
      name.ends_with(".g.dart") || any_directory(dirs, {"generated", "gen"})) {
    return "generated";
  }
  if (has_test_directory(dirs) || name.find(".test.") != std::string_view::npos ||
      name.find(".spec.") != std::string_view::npos || name.find("_test.") != std::string_view::npos ||
      name.find("_spec.") != std::string_view::npos || name.starts_with("test_") || name.starts_with("spec_")) {
    return "test";
  }
  // Stands ahead of docs and config, which would otherwise take "requirements.txt" and
  // "package.json".
  if (is_one_of(name, {"go.mod", "pom.xml", "gemfile", "setup.py", "makefile", "setup.cfg", "cargo.toml",
                       "dockerfile", "package.json", "build.gradle", "pubspec.yaml", "tsconfig.json", "composer.json",
                       "package.swift", "pyproject.toml", "cmakelists.txt", "settings.gradle", "requirements.txt",
                       "build.gradle.kts"})) {
    return "manifest";
  }
  if (is_one_of(extension, {"markdown", "md", "adoc", "mdx", "rst", "txt"})) return "docs";
  if (is_one_of(extension, {"png",  "jpg",  "jpeg", "gif", "bmp",   "ico", "icns", "webp", "avif",    "tiff",
                            "pdf",  "psd",  "mp3",  "mp4", "mov",   "avi", "webm", "wav",  "flac",    "woff",
                            "woff2", "ttf", "otf",  "eot", "zip",   "gz",  "bz2",  "xz",   "tar",     "rar",
                            "7z",   "jar",  "war",  "dmg", "pkg",   "msi", "exe",  "dll",  "dylib",   "so",
                            "a",    "o",    "obj",  "class", "wasm", "bin", "sqlite", "sqlite3", "db"})) {
    return "binary";
  }
  // Dotfiles that no earlier test claimed, such as ".gitignore", end up here.
  if (is_one_of(extension, {"json", "toml", "yaml", "yml", "ini", "cfg", "conf", "plist", "properties", "xml"}) ||
      name.starts_with(".")) {
    return "config";
  }
  return "source";
}

}  // namespace qz::project_context
