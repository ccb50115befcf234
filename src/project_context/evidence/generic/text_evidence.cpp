/*
 * Reads a file's text and reduces it to a bounded record of path tokens, declared commands, policy
 * sentences and its first line, which later steps use instead of the text. extract_text_evidence
 * is the entry: it tries the cache, then checks that the file may be read, reads it, has
 * read_record fill the record and stores the result. The cache is guarded by a mutex, and a cached
 * record is used only while its content hash equals the listed one. What was left out is reported
 * through flags on the record and on the source, not as an error.
 */
#include "project_context/evidence/generic/text_evidence.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/evidence/contained_read.hpp"
#include "project_context/evidence/generic/text_pattern.hpp"

namespace qz::project_context {

namespace {

constexpr std::size_t kPathTokenLimit = 512;
constexpr std::size_t kPathTokenLength = 512;
constexpr std::size_t kTokenLines = 400;
constexpr std::size_t kTextCommandLimit = 60;
constexpr std::size_t kSentenceLimit = 40;
constexpr std::uint64_t kReadLimit = 1048576;
constexpr std::uint64_t kRecordWeightLimit = 65536;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t record_weight(const TextEvidence& record) {
  std::uint64_t total = record.content_hash.size();
  for (const auto& token : record.path_tokens) total = saturating_add(total, token.size());
  for (const auto& command : record.commands) {
    total = saturating_add(saturating_add(total, command.name.size()), command.command.size());
  }
  for (const auto& sentence : record.policy_sentences) total = saturating_add(total, sentence.text.size());
  if (record.first_line) total = saturating_add(total, record.first_line->size());
  return total;
}

// Relies on byte_total being set, as apply_byte_budget and empty_record do; store and prune both
// use it, so the cache total stays consistent.
std::uint64_t entry_weight(std::string_view path, const TextEvidence& record) {
  return saturating_add(path.size(), record.byte_total);
}

std::string file_name_lower(std::string_view path) {
  return to_ascii_lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
}

// Shortens `text` in place; true when it had to.
bool shorten(std::string& text, std::size_t count) {
  // Counts characters, not bytes. The ellipsis comes on top, so a shortened text has `count` + 3
  // characters.
  if (utf8_char_count(text) <= count) return false;
  text = truncate_chars_with_ellipsis(text, count);
  return true;
}

// Needs at least one slash between segments of letters, digits and `_@.-`, so `src/a.ts` is found
// and `a.ts` is not.
void read_path_tokens(TextEvidence& record, const std::vector<std::string_view>& lines) {
  static const TextPattern kPathToken("[A-Za-z0-9_@.\\-]+(?:/[A-Za-z0-9_@.\\-]+)+");
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < lines.size() && i < kTokenLines; ++i) {
    std::size_t start = 0;
    while (auto match = kPathToken.find(lines[i], start)) {
      start = match->end > match->begin ? match->end : match->begin + 1;
      const auto token = lines[i].substr(match->begin, match->end - match->begin);
      if (utf8_char_count(token) > kPathTokenLength) {
        record.path_tokens_truncated = record.truncated = true;
        continue;
      }
      // Tested before the limit, so a repeat of a kept token does not mark a full list as
      // truncated.
      if (seen.contains(token)) continue;
      if (record.path_tokens.size() >= kPathTokenLimit) {
        record.path_tokens_truncated = record.truncated = true;
        return;
      }
      seen.emplace(token);
      record.path_tokens.emplace_back(token);
    }
  }
}

// The first test that fits picks the reader, by file name before path. A kind added here must also
// be accepted by is_command_source_file, or derive_declared_commands makes no claims from it.
std::vector<DeclaredCommand> declared_commands_of(std::string_view path, std::string_view text) {
  const auto name = file_name_lower(path);
  if (name == "makefile" || name == "gnumakefile") return read_make_targets(text);
  if (name == "cargo.toml") return read_cargo_commands(text);
  if (name == "package.json") return read_package_scripts(text);
  if (is_ci_workflow_path(path)) return read_ci_run_steps(text);
  if (is_policy_file(path)) return read_policy_commands(text);
  return {};
}

void read_policy_sentences(TextEvidence& record, const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto item = list_item_text(lines[i]);
    // Judged on the whole item, before shortening, so a rule word past character 1,000 still
    // counts.
    if (!item || !is_policy_sentence(*item)) continue;
    if (record.policy_sentences.size() >= kSentenceLimit) {
      record.policy_sentences_truncated = record.truncated = true;
      return;
    }
    if (shorten(*item, 1000)) record.truncated = true;
    const auto line = i + 1 > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                        : static_cast<std::uint32_t>(i + 1);
    record.policy_sentences.push_back({std::move(*item), line});
  }
}

// Drops items from the back until the record weighs at most 65,536 bytes: path tokens go first,
// then policy sentences, commands and the first line. The content hash is kept whatever its size,
// hence the final break.
void apply_byte_budget(TextEvidence& record) {
  record.byte_total = record_weight(record);
  while (record.byte_total > kRecordWeightLimit) {
    if (!record.path_tokens.empty()) {
      record.path_tokens.pop_back();
      record.path_tokens_truncated = true;
    } else if (!record.policy_sentences.empty()) {
      record.policy_sentences.pop_back();
      record.policy_sentences_truncated = true;
    } else if (!record.commands.empty()) {
      record.commands.pop_back();
    } else if (record.first_line) {
      record.first_line.reset();
    } else {
      break;
    }
    record.truncated = true;
    record.byte_total = record_weight(record);
  }
}

// Stands for a file that is too large, binary or not UTF-8. It keeps the hash, so a cached copy
// matches and the file is not read again until it changes.
TextEvidence empty_record(const WorkspaceFile& file) {
  TextEvidence record;
  record.content_hash = file.content_hash;
  record.byte_total = record.content_hash.size();
  return record;
}

TextEvidence read_record(const WorkspaceFile& file, std::string_view text) {
  TextEvidence record;
  record.content_hash = file.content_hash;
  const auto lines = split_text_lines(text);
  const auto& kind = file.classification;
  if (kind == "ci" || kind == "test" || kind == "docs" || kind == "source" || kind == "policy") {
    read_path_tokens(record, lines);
  }
  auto commands = declared_commands_of(file.path, text);
  if (commands.size() > kTextCommandLimit) {
    commands.resize(kTextCommandLimit);
    record.truncated = true;
  }
  for (auto& command : commands) {
    if (shorten(command.name, 128)) record.truncated = true;
    if (shorten(command.command, 200)) record.truncated = true;
  }
  record.commands = std::move(commands);
  if (is_policy_file(file.path)) read_policy_sentences(record, lines);
  if (!lines.empty()) {
    std::string first(lines.front());
    if (shorten(first, 512)) record.truncated = true;
    record.first_line = std::move(first);
  }
  // Has to come last: it weighs the lists after their own limits and sets the byte_total that the
  // cache relies on.
  apply_byte_budget(record);
  return record;
}

}  // namespace

// Returns false and changes nothing when the entry, the count or the total would pass a limit; an
// older record of the path then stays, and the hash check in extract_text_evidence keeps it from
// being used for changed content. `record` must not be null.
bool TextEvidenceCache::store(const std::string& path, std::shared_ptr<const TextEvidence> record) {
  const std::uint64_t weight = entry_weight(path, *record);
  if (weight > kEntryWeightLimit) return false;
  std::lock_guard lock(mutex_);
  const auto existing = entries_.find(path);
  // Only a new path needs a free slot, so a full cache can still replace entries.
  if (existing == entries_.end() && entries_.size() >= kEntryLimit) return false;
  const std::uint64_t replaced = existing == entries_.end() ? 0 : entry_weight(path, *existing->second);
  const std::uint64_t total = (total_ < replaced ? 0 : total_ - replaced) + weight;
  if (total > kTotalWeightLimit) return false;
  total_ = total;
  entries_.insert_or_assign(path, std::move(record));
  return true;
}

// The shared pointer keeps the record alive for the caller even if prune or clear drops the entry
// meanwhile. The hash is not compared here; that is the caller's part.
std::shared_ptr<const TextEvidence> TextEvidenceCache::lookup(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto entry = entries_.find(path);
  if (entry == entries_.end()) return nullptr;
  return entry->second;
}

// Keeps the entries whose path is listed with the same hash and sums the total afresh from them.
void TextEvidenceCache::prune(const std::map<std::string, std::string, std::less<>>& listed_hashes) {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto listed = listed_hashes.find(entry->first);
    if (listed == listed_hashes.end() || listed->second != entry->second->content_hash) {
      entry = entries_.erase(entry);
      continue;
    }
    total = saturating_add(total, entry_weight(entry->first, *entry->second));
    ++entry;
  }
  total_ = total;
}

void TextEvidenceCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  total_ = 0;
}

std::size_t TextEvidenceCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t TextEvidenceCache::total_weight() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// A null result means the file could not be read and marks the evidence incomplete; limits mark it
// bounded instead and still give a record. The flags are only set here, not reset, so they add up
// over the files of a scan.
std::shared_ptr<const TextEvidence> extract_text_evidence(TextEvidenceSource& source, const WorkspaceFile& file) {
  if (source.cache != nullptr) {
    if (auto cached = source.cache->lookup(file.path); cached && cached->content_hash == file.content_hash) {
      if (cached->truncated) source.evidence_bounded = true;
      return cached;
    }
  }
  // A null set means no restriction. The cache is asked first, so a cached record is returned even
  // for a path missing from the set.
  if (source.readable_paths != nullptr && !source.readable_paths->contains(file.path)) {
    source.evidence_incomplete = true;
    return nullptr;
  }
  std::shared_ptr<const TextEvidence> record;
  if (file.size > kReadLimit) {
    record = std::make_shared<const TextEvidence>(empty_record(file));
  } else {
    auto read = read_contained_file(source.root, file.path, kReadLimit);
    if (!read.has_value()) {
      source.evidence_incomplete = true;
      return nullptr;
    }
    const std::string_view text = read->bytes;
    const bool binary = text.substr(0, 8192).find('\0') != std::string_view::npos;
    record = std::make_shared<const TextEvidence>(binary || !is_valid_utf8(text) ? empty_record(file)
                                                                                  : read_record(file, text));
  }
  if (record->truncated) source.evidence_bounded = true;
  // A refused store does not lose the record for this call; the caller still gets it, and only
  // reuse is lost.
  if (source.cache != nullptr && !source.cache->store(file.path, record)) source.evidence_bounded = true;
  return record;
}

// Also matches workflows of a nested project, such as `tools/x/.github/workflows/ci.yml`. The
// leading slash in the second test keeps `my.github/workflows/` out.
bool is_ci_workflow_path(std::string_view path) {
  const auto lower = to_ascii_lower(path);
  const bool inside = lower.starts_with(".github/workflows/") || lower.find("/.github/workflows/") != std::string::npos;
  return inside && (lower.ends_with(".yml") || lower.ends_with(".yaml"));
}

bool is_policy_file(std::string_view path) {
  const auto name = file_name_lower(path);
  return name == "agents.md" || name == "claude.md" || name == ".cursorrules" || name == "quillarbor.md" ||
         name == "contributing.md";
}

std::optional<std::string> list_item_text(std::string_view line) {
  static const TextPattern kListItem("^[ \t]*(?:[-*+]|\\d+[.)])[ \t]+(.+)$");
  const auto match = kListItem.find(line);
  // The first group is the text after the marker: `  2) Run tests` gives `Run tests`.
  if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
  const auto text = trim_white_space(*match->groups[0]);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Gives lower-case words with one space between them and at both ends, so a search for a
// space-padded word finds whole words: `Don't push!` becomes ` don't push `. Text without words
// gives a single space.
std::string normalize_words(std::string_view text) {
  std::string out = " ";
  for (const char32_t c : decode_utf8(text)) {
    if (c == '-' || c == '\'' || is_unicode_letter_or_number(c)) {
      std::string one;
      append_utf8(one, c);
      out += to_full_unicode_lower(one);
    } else if (out.back() != ' ') {
      out.push_back(' ');
    }
  }
  if (out.back() != ' ') out.push_back(' ');
  return out;
}

// True when a rule word stands anywhere or the first word is an imperative: `Use tabs` passes by
// its first word, `Tabs we use` does not.
bool is_policy_sentence(std::string_view text) {
  static constexpr std::array<std::string_view, 18> kRuleWords = {
      "must",   "must not", "never",  "always", "do not", "don't",  "required", "require", "forbidden",
      "should", "shall",    "avoid",  "ensure", "prefer", "only",   "cannot",   "can't",   "non-negotiable"};
  static constexpr std::array<std::string_view, 40> kImperatives = {
      "use",    "run",     "add",    "keep",   "avoid",    "prefer",  "ensure",  "never",  "always", "do",
      "don't",  "write",   "call",   "return", "handle",   "check",   "reuse",   "follow", "treat",  "apply",
      "store",  "put",     "place",  "register", "update", "remove",  "delete",  "replace", "verify", "test",
      "document", "name",  "import", "export", "wrap",     "route",   "emit",    "read",   "make",   "spawn"};
  const std::string words = normalize_words(text);
  for (const auto word : kRuleWords) {
    if (words.find(" " + std::string(word) + " ") != std::string::npos) return true;
  }
  // Searching from 1 skips the leading space. In ` use tabs ` the first word ends at 4, giving
  // three characters; text without words gives an empty view, which matches nothing.
  const auto first_end = words.find(' ', 1);
  const std::string_view first = std::string_view(words).substr(1, first_end == std::string::npos ? 0 : first_end - 1);
  return std::find(kImperatives.begin(), kImperatives.end(), first) != kImperatives.end();
}

std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t count) {
  if (utf8_char_count(text) <= count) return std::string(text);
  return std::string(utf8_leading_characters(text, count)) + "...";
}

}  // namespace qz::project_context
