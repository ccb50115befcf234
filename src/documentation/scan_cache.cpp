/*
 * Keeps read documents in memory per root and relative path, together with the file stamp they
 * were read under. cached_document answers only while the stamp still matches, remember_document
 * stores or replaces an entry, and keep_only_scanned drops paths that are not in the scanned set.
 * All three hold the one guard while they work on the table, and root_entry relies on its caller
 * holding it.
 */
#include "documentation/scan_cache.hpp"

#include <map>
#include <optional>
#include <utility>

#include "core/sync/guarded.hpp"

namespace qz::documentation {
namespace {

constexpr std::chrono::seconds kQuietTime{2};

struct CachedDocument {
  fs::FileStamp identity;
  SharedDocument document;
};

struct RootDocuments {
  std::map<std::string, CachedDocument, std::less<>> by_path;
  std::size_t content_bytes = 0;
  std::uint64_t last_used = 0;
};

struct Cache {
  std::map<std::string, RootDocuments, std::less<>> roots;
  std::uint64_t uses = 0;
};

sync::Guarded<Cache>& cache() {
  static auto* shared = new sync::Guarded<Cache>();
  return *shared;
}

// The root's entry, made (and the least recently used root dropped) on demand.
RootDocuments& root_entry(Cache& table, const std::string& root) {
  auto found = table.roots.find(root);
  if (found == table.roots.end()) {
    if (table.roots.size() >= kMaxCachedRoots) {
      // `last_used` comes from the counter `uses`, not from a clock, so the smallest value marks
      // the root untouched longest.
      auto oldest = table.roots.begin();
      for (auto at = table.roots.begin(); at != table.roots.end(); ++at) {
        if (at->second.last_used < oldest->second.last_used) oldest = at;
      }
      table.roots.erase(oldest);
    }
    found = table.roots.emplace(root, RootDocuments{}).first;
  }
  found->second.last_used = ++table.uses;
  return found->second;
}

}  // namespace

SharedDocument cached_document(const std::string& root, std::string_view relative, const fs::FileStamp& identity) {
  auto table = cache().lock();
  auto found_root = table->roots.find(root);
  if (found_root == table->roots.end()) return nullptr;
  auto found = found_root->second.by_path.find(relative);
  if (found == found_root->second.by_path.end() || found->second.identity != identity) return nullptr;
  found_root->second.last_used = ++table->uses;
  return found->second.document;
}

void remember_document(const std::string& root, std::string_view relative, const fs::FileStamp& identity,
                       SharedDocument document, std::chrono::system_clock::time_point now) {
  const std::chrono::nanoseconds since_epoch =
      std::chrono::seconds(identity.changed.seconds) + std::chrono::nanoseconds(identity.changed.nanoseconds);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  // A file changed under two seconds ago is not stored, since another write could still land on
  // the same change time. Changed at 10.0 s, it is skipped at 11.9 s and can be stored from 12.0 s
  // on.
  if (changed + kQuietTime > now) return;
  auto table = cache().lock();
  RootDocuments& entry = root_entry(*table, root);
  auto found = entry.by_path.find(relative);
  if (found != entry.by_path.end()) {
    // The old entry goes first, so its bytes do not count against the limit; if the new content
    // does not fit, the path stays uncached.
    entry.content_bytes -= found->second.document->content.size();
    entry.by_path.erase(found);
  }
  if (entry.content_bytes + document->content.size() > kMaxCachedBytes) return;
  // The size has to be read before `document` is moved from.
  entry.content_bytes += document->content.size();
  entry.by_path.emplace(std::string(relative), CachedDocument{identity, std::move(document)});
}

void keep_only_scanned(const std::string& root, const std::set<std::string, std::less<>>& scanned) {
  auto table = cache().lock();
  auto found_root = table->roots.find(root);
  if (found_root == table->roots.end()) return;
  RootDocuments& entry = found_root->second;
  std::erase_if(entry.by_path, [&](const auto& cached) {
    if (scanned.contains(cached.first)) return false;
    entry.content_bytes -= cached.second.document->content.size();
    return true;
  });
}

}  // namespace qz::documentation
