/*
 * Describes a project's folder layout in three forms: a text tree, a list of familiar directories
 * and a list of notable files. All three rest on list_entries, which reads one folder without
 * recursing. Names stay raw bytes while paths are built from them and become valid UTF-8 only for
 * output, so an oddly encoded folder can still be opened. The tree replaces the one in the record,
 * while the other two lists are appended to.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "scaffold/analysis_probes.hpp"

namespace qz::scaffold::analysis {
namespace layout_detail {

struct Entry {
  std::string name;  // raw bytes
  bool directory = false;
};

// The entries of a folder in listing order, without "." and "..". The
// entry's own type counts: a link to a folder is not a folder.
std::vector<Entry> list_entries(const Path& folder) {
  // A folder that cannot be opened gives the same empty list as an empty one, so callers need no
  // error path.
  std::vector<Entry> entries;
  DIR* stream = ::opendir(folder.c_str());
  if (stream == nullptr) return entries;
  while (const dirent* item = ::readdir(stream)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    bool directory = item->d_type == DT_DIR;
    // Some file systems do not report a type here, so it has to be asked for. lstat is used
    // because it does not follow links, which keeps this case in line with DT_DIR; if it fails,
    // the entry counts as a file.
    if (item->d_type == DT_UNKNOWN) {
      struct stat info {};
      directory = ::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    // The name is copied because readdir may overwrite its entry on the next call.
    entries.push_back({std::string(name), directory});
  }
  ::closedir(stream);
  return entries;
}

// Counts direct children only, including hidden entries and those the tree leaves out.
std::size_t count_entries(const Path& folder) { return list_entries(folder).size(); }

// Compares bytes, so upper case sorts before lower case: README comes before app.
void sort_by_name(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

// Applies to files and folders alike. The listed names must match exactly, so "build" is skipped
// but "builder" is kept.
bool left_out_of_tree(std::string_view name) {
  constexpr auto kSkipped = std::to_array<std::string_view>(
      {"node_modules", "dist", "build", "target", "venv", "__pycache__", "coverage", "vendor"});
  return name.starts_with('.') || std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

// Levels 0, 1 and 2 are printed; a folder on level 2 gets its own line but its contents do not.
constexpr int kTreeDepth = 3;
constexpr std::size_t kCollapseAbove = 10;

// Appends one line per visible entry, then recurses into each folder that is not collapsed. A link
// to a folder is not marked as a directory, so it is printed like a file and link cycles cannot
// trap the recursion.
void build_project_tree(const Path& folder, const std::string& prefix, int depth, std::vector<std::string>& lines) {
  if (depth == kTreeDepth) return;
  std::vector<Entry> entries = list_entries(folder);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.directory != b.directory) return a.directory;
    return a.name < b.name;
  });
  // Filtering has to precede the loop, otherwise a skipped entry could be taken for the last one
  // and the final visible line would get the wrong branch mark.
  std::erase_if(entries, [](const Entry& entry) { return left_out_of_tree(entry.name); });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    const std::string line = prefix + (last ? "└── " : "├── ") + to_valid_utf8(entries[i].name);
    if (!entries[i].directory) {
      lines.push_back(line);
      continue;
    }
    const Path child = folder / entries[i].name;
    const std::size_t count = count_entries(child);
    // Folders directly under the root are always expanded. Deeper ones collapse from 11 entries
    // on: src with 40 entries is opened, while src/components with 11 becomes "components/ (11
    // items)". The count includes entries that the tree itself would hide.
    if (depth > 0 && count > kCollapseAbove) {
      lines.push_back(line + "/ (" + std::to_string(count) + " items)");
      continue;
    }
    lines.push_back(line + "/");
    // The vertical bar is carried down only while more siblings follow; below the last entry the
    // column stays blank.
    build_project_tree(child, prefix + (last ? "    " : "│   "), depth + 1, lines);
  }
}

// Decides what follows a directory's description: the number of its entries, or their names.
enum class Kind { kCounted, kListed };

struct KeyDirectory {
  std::string_view path;
  std::string_view description;
  Kind kind;
};

// Rows are tested in this order, which is also the order of the output.
constexpr auto kKeyDirectories = std::to_array<KeyDirectory>({
    {"src/app", "Next.js App Router pages and layouts", Kind::kCounted},
    {"src/pages", "Page components (file-based routing)", Kind::kListed},
    {"src/routes", "Route definitions (file-based routing)", Kind::kListed},
    {"app", "Application routes or entry point", Kind::kCounted},
    {"pages", "Page components", Kind::kCounted},
    {"src/components", "React components", Kind::kListed},
    {"src/hooks", "Custom React hooks", Kind::kListed},
    {"src/stores", "State management stores", Kind::kListed},
    {"src/store", "State management store", Kind::kListed},
    {"src/lib", "Shared utilities and helpers", Kind::kListed},
    {"src/utils", "Utility functions", Kind::kListed},
    {"src/types", "TypeScript type definitions", Kind::kListed},
    {"src/services", "Service layer / API clients", Kind::kListed},
    {"src/api", "API route handlers", Kind::kListed},
    {"prisma", "Prisma ORM schema and migrations", Kind::kCounted},
    {"drizzle", "Drizzle ORM configuration", Kind::kCounted},
    {"migrations", "Database migrations", Kind::kCounted},
    {"supabase", "Supabase configuration and functions", Kind::kCounted},
    {"tests", "Test files", Kind::kCounted},
    {"__tests__", "Test files", Kind::kCounted},
    {"test", "Test files", Kind::kCounted},
    {"e2e", "End-to-end tests", Kind::kCounted},
    {".github/workflows", "CI/CD workflows", Kind::kCounted},
    {"docker", "Docker configuration", Kind::kCounted},
    {"scripts", "Build and utility scripts", Kind::kCounted},
    {"public", "Static assets", Kind::kCounted},
    {"assets", "Project assets", Kind::kCounted},
    {"src/styles", "Stylesheets", Kind::kCounted},
    {"src/config", "Configuration files", Kind::kCounted},
    {"src/middleware", "Middleware handlers", Kind::kListed},
    {"src/models", "Data models", Kind::kListed},
    {"src/controllers", "Request controllers", Kind::kCounted},
});

constexpr auto kKeyFiles = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"src/lib/ai-providers.ts", "AI provider configuration"},
    {"src/lib/ai-provider.ts", "AI provider configuration"},
    {"src/config/ai.ts", "AI configuration"},
    {"src/lib/api.ts", "API client"},
    {"src/lib/api-client.ts", "API client"},
    {"src/lib/auth.ts", "Authentication utilities"},
    {"src/lib/db.ts", "Database client"},
    {"src/lib/prisma.ts", "Prisma client instance"},
    {"src/lib/drizzle.ts", "Drizzle client instance"},
    {"src/lib/supabase.ts", "Supabase client"},
    {"src/lib/firebase.ts", "Firebase configuration"},
    {"src/lib/stripe.ts", "Stripe integration"},
    {"src/lib/utils.ts", "Shared utility functions"},
    {"src/lib/constants.ts", "Application constants"},
    {"src/lib/schema.ts", "Validation schemas"},
    {"src/lib/validators.ts", "Input validators"},
    {"src/lib/i18n.ts", "Internationalization setup"},
    {"src/middleware.ts", "Next.js middleware"},
    {"src/instrumentation.ts", "Instrumentation/monitoring setup"},
    {"src/env.ts", "Environment variable validation"},
    {"src/env.mjs", "Environment variable validation"},
});

// The first word found in a name decides, so order matters: client-config.ts matches "client"
// before "config" and is described as an API/service client. Words must be lower case, because the
// name is lowered before the search.
constexpr auto kLibraryWords = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"schema", "Schema/format detection"},
    {"detect", "Schema/format detection"},
    {"provider", "Service provider configuration"},
    {"client", "API/service client"},
    {"config", "Configuration"},
    {"hook", "Custom hook utilities"},
    {"store", "State management"},
    {"middleware", "Middleware"},
    {"context", "React context provider"},
});

// Removes at most one suffix, so Button.test.tsx becomes Button.test.
std::string without_source_suffix(std::string name) {
  for (std::string_view suffix : {".tsx", ".ts", ".jsx", ".js", ".vue", ".svelte"}) {
    if (std::string_view(name).ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return name;
}

constexpr std::size_t kListedItems = 8;

// "a, b, c", or the first eight and ", and {n} more".
std::string listed_contents(const Path& folder) {
  // Sorting makes the choice of the first eight independent of the order in which the file system
  // lists entries.
  std::vector<Entry> entries = list_entries(folder);
  sort_by_name(entries);
  std::vector<std::string> items;
  for (const Entry& entry : entries) {
    // Hidden entries are dropped before anything is counted, so the closing "more" figure covers
    // visible items only.
    if (entry.name.starts_with('.')) continue;
    std::string name = to_valid_utf8(entry.name);
    items.push_back(entry.directory ? name + " (" + std::to_string(count_entries(folder / entry.name)) + " items)"
                                    : without_source_suffix(std::move(name)));
  }
  std::string text;
  const std::size_t shown = std::min(items.size(), kListedItems);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  // With 11 visible items, eight are named and the text ends in ", and 3 more"; with exactly eight
  // nothing is added.
  if (items.size() > kListedItems) text += ", and " + std::to_string(items.size() - kListedItems) + " more";
  return text;
}

void find_key_directories(const Path& root, ProjectAnalysis& record) {
  for (const KeyDirectory& row : kKeyDirectories) {
    const Path folder = root / row.path;
    if (!is_folder(folder)) continue;
    std::string description(row.description);
    if (row.kind == Kind::kCounted) {
      // An empty folder keeps its bare description instead of showing "(0 items)".
      if (const std::size_t count = count_entries(folder); count > 0) {
        description += " (" + std::to_string(count) + " items)";
      }
    } else if (std::string contents = listed_contents(folder); !contents.empty()) {
      description += ": " + contents;
    }
    record.key_directories.push_back({std::string(row.path), std::move(description)});
  }
}

// Works in two passes: exact paths from the table first, then the names in src/lib matched by
// word. The first pass has to run first, because its more specific descriptions take precedence in
// the duplicate check.
void find_key_files(const Path& root, ProjectAnalysis& record) {
  for (const auto& [path, description] : kKeyFiles) {
    if (entry_exists(root / path)) record.key_files.push_back({std::string(path), std::string(description)});
  }
  if (!is_folder(root / "src/lib")) return;
  for (const Entry& entry : list_entries(root / "src/lib")) {
    std::string key = "src/lib/" + to_valid_utf8(entry.name);
    if (std::any_of(record.key_files.begin(), record.key_files.end(),
                    [&](const TextPair& pair) { return pair.first == key; })) {
      continue;
    }
    const std::string lower = to_full_unicode_lower(to_valid_utf8(entry.name));
    for (const auto& [word, description] : kLibraryWords) {
      if (lower.find(word) == std::string::npos) continue;
      // The key is moved away here, so the break is required as well as limiting each entry to one
      // description.
      record.key_files.push_back({std::move(key), std::string(description)});
      break;
    }
  }
}

}  // namespace layout_detail

void describe_layout(const Path& root, ProjectAnalysis& record) {
  using namespace layout_detail;
  std::vector<std::string> lines;
  build_project_tree(root, "", 0, lines);
  // Cleared first, so a repeated call does not join two trees. Newlines go between lines only,
  // with none at the end.
  record.directory_tree.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) record.directory_tree += '\n';
    record.directory_tree += lines[i];
  }
  find_key_directories(root, record);
  find_key_files(root, record);
}

}  // namespace qz::scaffold::analysis
