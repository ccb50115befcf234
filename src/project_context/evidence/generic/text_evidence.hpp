#pragma once
// What the text of one listed file says, bounded: the path-like tokens it
// mentions, the commands it declares, the rules a policy file states and its
// first line; and the cache that keeps these records from one scan to the
// next while the file's content hash stays the same (2,000 entries, 64 KiB
// per entry, 16 MiB in all). The cache is used under its own lock, never held
// while a file is read. Blocking.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/evidence/generic/declared_commands.hpp"
#include "project_context/workspace/workspace_listing.hpp"

namespace qz::project_context {

struct PolicySentence {
  std::string text;
  std::uint32_t line = 0;

  friend bool operator==(const PolicySentence&, const PolicySentence&) = default;
};

struct TextEvidence {
  std::string content_hash;
  std::vector<std::string> path_tokens;  // distinct, first seen first, at most 512
  bool path_tokens_truncated = false;
  std::vector<DeclaredCommand> commands;  // at most 60
  std::vector<PolicySentence> policy_sentences;  // at most 40
  bool policy_sentences_truncated = false;
  std::optional<std::string> first_line;
  std::uint64_t byte_total = 0;
  bool truncated = false;  // anything was cut for a limit

  friend bool operator==(const TextEvidence&, const TextEvidence&) = default;
};

class TextEvidenceCache {
 public:
  static constexpr std::size_t kEntryLimit = 2000;
  static constexpr std::uint64_t kEntryWeightLimit = 65536;
  static constexpr std::uint64_t kTotalWeightLimit = 16777216;

  // Stores or replaces the record of `path`; false when a limit refused it.
  bool store(const std::string& path, std::shared_ptr<const TextEvidence> record);
  [[nodiscard]] std::shared_ptr<const TextEvidence> lookup(std::string_view path) const;
  // Keeps only the entries whose path is listed with the same content hash.
  void prune(const std::map<std::string, std::string, std::less<>>& listed_hashes);
  void clear();
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::uint64_t total_weight() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const TextEvidence>, std::less<>> entries_;
  std::uint64_t total_ = 0;
};

// What a run may read of the workspace, and what it learned about reading.
struct TextEvidenceSource {
  std::filesystem::path root;
  TextEvidenceCache* cache = nullptr;
  const std::set<std::string, std::less<>>* readable_paths = nullptr;  // an incremental run's
  bool evidence_incomplete = false;  // a record was missing
  bool evidence_bounded = false;     // a record was truncated or refused by the cache
};

// The cached record while the content hash holds; otherwise the file is read
// beneath the root (a regular file inside it only) unless an incremental run
// may not read it. Null when it may not or cannot be read.
[[nodiscard]] std::shared_ptr<const TextEvidence> extract_text_evidence(TextEvidenceSource& source,
                                                                      const WorkspaceFile& file);

[[nodiscard]] bool is_ci_workflow_path(std::string_view path);
[[nodiscard]] bool is_policy_file(std::string_view path);
// A Markdown bullet's or numbered item's text, trimmed; none otherwise.
[[nodiscard]] std::optional<std::string> list_item_text(std::string_view line);
[[nodiscard]] bool is_policy_sentence(std::string_view text);
// " word word ": lower-cased letters, digits, "-" and "'", every other run a space.
[[nodiscard]] std::string normalize_words(std::string_view text);
// The text itself, or its first `count` characters and "...".
[[nodiscard]] std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t count);

}  // namespace qz::project_context
