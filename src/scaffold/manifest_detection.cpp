/*
 * Fills a ProjectAnalysis from the manifests at a project's root. package.json is read first and
 * sets the language; the readers for pyproject.toml, go.mod and Gemfile then act only while the
 * language is still "Unknown", so the first of them to match claims the project. Cargo.toml is the
 * exception: it adds its findings to a JavaScript project too. All of them write into the same
 * record, so a later reader can build on or replace what an earlier one stored.
 */
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "scaffold/analysis_probes.hpp"

namespace qz::scaffold::analysis {
namespace manifest_detail {

// Assigns only when a version was found, so a failed lookup never erases a value already in the
// record.
void set_version(ProjectAnalysis& record, std::optional<std::string> version) {
  if (version) record.framework_version = std::move(version);
}

// The first of two version lookups that gives a value.
std::optional<std::string> version_of(const json::Value& manifest, std::string_view first, std::string_view second) {
  if (auto version = dependency_version(manifest, first)) return version;
  return dependency_version(manifest, second);
}

// The lock files stand in the same order as the JavaScript ones in detect_install_command. Change
// both together, or the reported manager and the suggested install command could disagree.
std::optional<std::string> package_manager_from_lockfiles(const Path& root) {
  constexpr auto kLockFiles = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"pnpm-lock.yaml", "pnpm"},
      {"yarn.lock", "yarn"},
      {"bun.lockb", "bun"},
      {"bun.lock", "bun"},
      {"package-lock.json", "npm"},
  });
  for (const auto& [file, manager] : kLockFiles) {
    if (entry_exists(root / file)) return std::string(manager);
  }
  // Without a lock file, package.json alone means npm.
  if (entry_exists(root / "package.json")) return "npm";
  return std::nullopt;
}

// Refines a project that depends on react. Specific frameworks are tested before general ones,
// because an Expo project normally lists react-native as well and would otherwise be reported as
// plain React Native. Vite is recognised by its config file at the root, not by its dependency
// entry.
void detect_react_variant(const json::Value& manifest, const Path& root, ProjectAnalysis& record) {
  const std::string react = dependency_version(manifest, "react").value_or("");
  // Falls back to React's own version: a project with expo-router but no expo entry reports the
  // React version.
  auto version_or_react = [&](std::string_view package) {
    return dependency_version(manifest, package).value_or(react);
  };
  if (has_dependency(manifest, "@remix-run/react") || has_dependency(manifest, "remix")) {
    record.framework = "Remix";
    record.framework_version = version_or_react("@remix-run/react");
  } else if (has_dependency(manifest, "gatsby")) {
    record.framework = "Gatsby";
    record.framework_version = version_or_react("gatsby");
  } else if (has_dependency(manifest, "expo") || has_dependency(manifest, "expo-router")) {
    record.framework = "Expo (React Native)";
    record.framework_version = version_or_react("expo");
  } else if (has_dependency(manifest, "react-native")) {
    record.framework = "React Native";
    record.framework_version = version_or_react("react-native");
  } else if (entry_exists(root / "vite.config.ts") || entry_exists(root / "vite.config.js") ||
             entry_exists(root / "vite.config.mjs")) {
    record.framework = "React + Vite";
    // With react at 18.2.0 and vite at 5.0.0 this gives "React 18.2.0, Vite 5.0.0". Without a vite
    // version the React version stands alone, and if that is empty too the field stays unset.
    if (auto vite = dependency_version(manifest, "vite")) {
      record.framework_version = "React " + react + ", Vite " + *vite;
    } else if (!react.empty()) {
      record.framework_version = react;
    }
  } else {
    record.framework = "React";
    if (!react.empty()) record.framework_version = react;
  }
}

void detect_next_routing(const Path& root, ProjectAnalysis& record) {
  // The app folder is tested first, so a project holding both app and pages counts as App Router.
  // With neither folder the router type stays unset.
  if (is_folder(root / "src/app") || is_folder(root / "app")) {
    record.router_type = "App Router";
    record.architecture_notes.emplace_back("Next.js App Router with server components");
  } else if (is_folder(root / "src/pages") || is_folder(root / "pages")) {
    record.router_type = "Pages Router";
  }
}

// Chooses a single framework from the dependencies; the first match ends the search. Next.js and
// Nuxt come before react and vue because their projects often list those libraries too. The server
// libraries come last, so a project with both react and express is reported by its React variant.
void detect_framework(const json::Value& manifest, const Path& root, ProjectAnalysis& record) {
  auto has = [&](std::string_view package) { return has_dependency(manifest, package); };
  auto simple = [&](std::string_view name, std::string_view package) {
    record.framework = std::string(name);
    set_version(record, dependency_version(manifest, package));
  };
  if (has("next")) {
    simple("Next.js", "next");
    detect_next_routing(root, record);
  } else if (has("astro")) {
    simple("Astro", "astro");
  } else if (has("@sveltejs/kit") || has("svelte")) {
    record.framework = has("@sveltejs/kit") ? "SvelteKit" : "Svelte";
    // The kit's version is preferred: @sveltejs/kit 2.5.0 beside svelte 4.2.0 reports 2.5.0.
    set_version(record, version_of(manifest, "@sveltejs/kit", "svelte"));
    if (is_folder(root / "src/routes")) record.router_type = "File-based routing";
  } else if (has("nuxt") || has("nuxt3")) {
    record.framework = "Nuxt";
    set_version(record, version_of(manifest, "nuxt", "nuxt3"));
    // Replaces the "TypeScript/JavaScript" that read_package_manifest stored before calling here.
    record.language = "Vue/TypeScript";
  } else if (has("vue")) {
    simple("Vue", "vue");
    record.language = "Vue/TypeScript";
  } else if (has("react")) {
    detect_react_variant(manifest, root, record);
  } else if (has("express")) {
    simple("Express.js", "express");
  } else if (has("fastify")) {
    simple("Fastify", "fastify");
  } else if (has("hono")) {
    simple("Hono", "hono");
  }
}

void read_cargo_manifest(const Path& root, ProjectAnalysis& record) {
  if (!entry_exists(root / "Cargo.toml")) return;
  // The language is claimed only if package.json did not set it, but the rest of this function
  // runs either way.
  if (record.language == "Unknown") record.language = "Rust";
  if (auto text = read_text(root / "Cargo.toml")) {
    toml::table table;
    bool parsed = true;
    try {
      table = toml::parse(*text);
    } catch (const toml::parse_error&) {
      // toml++ throws on bad syntax. Catching it here means a broken Cargo.toml loses only its
      // details: the language stays set and the Tauri check below still runs.
      parsed = false;
    }
    if (parsed) {
      // A description taken from package.json wins over the crate's.
      if (!record.description) {
        if (auto description = table["package"]["description"].value<std::string>()) record.description = *description;
      }
      // A missing key or a value that is not a string gives nothing, so "edition.workspace = true"
      // adds no convention.
      if (auto edition = table["package"]["edition"].value<std::string>()) {
        record.conventions.push_back("Rust edition: " + *edition);
      }
      if (table.contains("workspace")) {
        record.has_monorepo = true;
        record.architecture_notes.emplace_back("Cargo workspace (monorepo)");
      }
    }
  }
  if (entry_exists(root / "src-tauri/tauri.conf.json")) {
    // Replaces a framework found in package.json, so a React frontend inside a Tauri application
    // is reported as Tauri.
    record.framework = "Tauri";
    record.architecture_notes.emplace_back("Tauri desktop application (Rust + Web frontend)");
  }
}

void read_pyproject(const Path& root, ProjectAnalysis& record) {
  if (!entry_exists(root / "pyproject.toml") || record.language != "Unknown") return;
  // Set before the text is read, so an unreadable pyproject.toml still marks the project as
  // Python.
  record.language = "Python";
  auto text = read_text(root / "pyproject.toml");
  if (!text) return;
  // The file is searched as lowercase text, not parsed as TOML: "Django>=4.2" matches "django"
  // wherever it stands. The first framework found wins, while the pytest and SQLAlchemy checks
  // below are independent of it.
  const std::string lower = to_full_unicode_lower(*text);
  auto mentions = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (mentions("fastapi")) {
    record.framework = "FastAPI";
  } else if (mentions("django")) {
    record.framework = "Django";
  } else if (mentions("flask")) {
    record.framework = "Flask";
  }
  if (mentions("pytest")) record.test_framework = "pytest";
  if (mentions("sqlalchemy")) {
    record.orm = "SQLAlchemy";
    record.database = "SQLAlchemy";
  }
}

void read_go_module(const Path& root, ProjectAnalysis& record) {
  if (!entry_exists(root / "go.mod") || record.language != "Unknown") return;
  record.language = "Go";
  auto text = read_text(root / "go.mod");
  if (!text) return;
  // A plain, case-sensitive text search: a require line for github.com/labstack/echo gives Echo.
  // When several names occur, the order of these branches decides.
  if (text->find("gin-gonic") != std::string::npos) {
    record.framework = "Gin";
  } else if (text->find("echo") != std::string::npos) {
    record.framework = "Echo";
  } else if (text->find("fiber") != std::string::npos) {
    record.framework = "Fiber";
  }
}

void read_gemfile(const Path& root, ProjectAnalysis& record) {
  if (!entry_exists(root / "Gemfile") || record.language != "Unknown") return;
  record.language = "Ruby";
  // config/routes.rb is where Rails keeps its routes, so its presence tells a Rails application
  // from other Ruby projects.
  if (entry_exists(root / "config/routes.rb")) record.framework = "Ruby on Rails";
}

}  // namespace manifest_detail

// Returns before touching the record when package.json is missing, unreadable or not valid JSON.
// The language then stays as the caller set it, which leaves the project open to the other
// manifest readers.
void read_package_manifest(const Path& root, ProjectAnalysis& record) {
  using namespace manifest_detail;
  auto text = read_text(root / "package.json");
  if (!text) return;
  auto manifest = json::parse(*text);
  if (!manifest.has_value()) return;
  record.language = "TypeScript/JavaScript";
  // An empty or non-string description is ignored, so that Cargo.toml may still supply one.
  if (const json::Value* description = manifest->find("description");
      description != nullptr && description->as_string() != nullptr && !description->as_string()->empty()) {
    record.description = *description->as_string();
  }
  record.package_manager = package_manager_from_lockfiles(root);
  if (const json::Value* scripts = manifest->find("scripts"); scripts != nullptr && scripts->as_object() != nullptr) {
    // The list is replaced, not extended. Without a "scripts" object, whatever it held before
    // remains.
    record.scripts.clear();
    for (const auto& [name, command] : *scripts->as_object()) {
      // A script whose command is not a string is kept by name with an empty command.
      record.scripts.push_back({name, command.as_string() != nullptr ? *command.as_string() : std::string()});
    }
  }
  detect_framework(*manifest, root, record);
  detect_dependency_stack(*manifest, root, record);
}

// Cargo.toml goes first, so a folder that also has a pyproject.toml is reported as Rust; the later
// readers then find the language taken.
void read_other_manifests(const Path& root, ProjectAnalysis& record) {
  using namespace manifest_detail;
  read_cargo_manifest(root, record);
  read_pyproject(root, record);
  read_go_module(root, record);
  read_gemfile(root, record);
}

}  // namespace qz::scaffold::analysis
