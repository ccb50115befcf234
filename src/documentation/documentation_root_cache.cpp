#include "documentation/documentation_root_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <list>
#include <memory>
#include <optional>
#include <utility>

#include "core/sync/guarded.hpp"

namespace qz::documentation {
namespace documentation_root_cache_detail {

// What an entry is, looked at without following a link.
struct EntryIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

// A missing entry or a plain directory; nothing for anything else (a link,
// a file, a stat failure), which is never kept.
std::optional<EntryIdentity> folder_entry(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return EntryIdentity{};
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) return std::nullopt;
  return EntryIdentity{true, info.st_dev, info.st_ino};
}

// The directory `path` leads to (links followed).
std::optional<EntryIdentity> directory_target(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return EntryIdentity{true, info.st_dev, info.st_ino};
}

std::filesystem::path docs_folder(const DocumentationRoot& root) { return root.workspace / "docs"; }

struct KeptRoot {
  std::string workspace;
  ReadableDocumentationRoot resolved;
  EntryIdentity workspace_target;
  EntryIdentity docs;
  EntryIdentity documentation;
  // The texts looked at again, built once with the entry: the canonical
  // workspace and its docs folder.
  std::string canonical = resolved.root.workspace.string();
  std::filesystem::path docs_path = docs_folder(resolved.root);
};

// Most recently used first. Entries are shared, never changed, so a look-up
// hands one out without copying its paths.
sync::Guarded<std::list<std::shared_ptr<const KeptRoot>>>& kept_roots() {
  static auto* roots = new sync::Guarded<std::list<std::shared_ptr<const KeptRoot>>>();  // never destroyed
  return *roots;
}

std::shared_ptr<const KeptRoot> find_kept(std::string_view workspace) {
  auto roots = kept_roots().lock();
  for (auto at = roots->begin(); at != roots->end(); ++at) {
    if ((*at)->workspace != workspace) continue;
    roots->splice(roots->begin(), *roots, at);
    return roots->front();
  }
  return nullptr;
}

void keep(KeptRoot kept) {
  auto entry = std::make_shared<const KeptRoot>(std::move(kept));
  auto roots = kept_roots().lock();
  std::erase_if(*roots,
                [&](const std::shared_ptr<const KeptRoot>& root) { return root->workspace == entry->workspace; });
  roots->push_front(std::move(entry));
  if (roots->size() > kMaxCachedDocumentationRoots) roots->pop_back();
}

// Whether the kept root still stands, looked at in the order the resolution
// walks: the workspace, then each folder below it.
bool still_stands(const KeptRoot& kept) {
  const auto target = directory_target(kept.workspace);
  if (!target || *target != kept.workspace_target) return false;
  if (kept.canonical != kept.workspace) {
    const auto canonical_target = directory_target(kept.canonical);
    if (!canonical_target || *canonical_target != kept.workspace_target) return false;
  }
  const auto docs = folder_entry(kept.docs_path);
  if (!docs || *docs != kept.docs) return false;
  if (!docs->exists) return true;
  const auto documentation = folder_entry(kept.resolved.root.folder);
  return documentation && *documentation == kept.documentation;
}

// The identities a freshly resolved root is kept with, taken after the
// resolution: a change between the two makes them disagree with the next
// look, which resolves again.
std::optional<KeptRoot> identities_of(std::string_view workspace, const DocumentationRoot& root) {
  KeptRoot kept{std::string(workspace), {root, false}, {}, {}, {}};
  const auto target = directory_target(kept.workspace);
  const auto docs = folder_entry(kept.docs_path);
  if (!target || !docs) return std::nullopt;
  kept.workspace_target = *target;
  kept.docs = *docs;
  if (docs->exists) {
    const auto documentation = folder_entry(root.folder);
    if (!documentation) return std::nullopt;
    kept.documentation = *documentation;
  }
  kept.resolved.folder_exists = kept.documentation.exists;
  return kept;
}

}  // namespace documentation_root_cache_detail

Result<ReadableDocumentationRoot, std::string> resolve_documentation_root_for_reading(std::string_view workspace) {
  using namespace documentation_root_cache_detail;
  if (auto kept = find_kept(workspace); kept && still_stands(*kept)) return kept->resolved;
  QZ_TRY(DocumentationRoot root, resolve_documentation_root(workspace, false));
  std::optional<KeptRoot> kept = identities_of(workspace, root);
  if (!kept) {
    std::error_code error;
    return ReadableDocumentationRoot{root, std::filesystem::is_directory(root.folder, error)};
  }
  ReadableDocumentationRoot resolved = kept->resolved;
  keep(std::move(*kept));
  return resolved;
}

}  // namespace qz::documentation
