/*
 * Tells whether HEAD may have moved and what a commit's subject is, with as few git runs as it
 * can. The signature joins file stamps and HEAD's content into one string that callers compare for
 * equality, and is withheld when the files cannot vouch for HEAD. Subjects come from a
 * process-wide map behind a lock, filled by git log on a miss.
 */
#include "git/changes/head_facts.hpp"

#include <map>

#include "core/sync/guarded.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/file_stamp.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::git {
namespace head_facts_detail {

constexpr std::size_t kMaxSubjects = 64;

// A file without a stamp still adds text, so a branch file that appears or vanishes changes the
// signature.
std::string file_stamp(const std::filesystem::path& file) {
  const auto stamp = fs::stamp_entry(file);
  return stamp ? fs::stamp_text(*stamp) + ';' : "absent;";
}

// Keyed by the common git folder, a zero byte and the commit id.
sync::Guarded<std::map<std::string, std::optional<std::string>>>& kept_subjects() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static auto* kept = new sync::Guarded<std::map<std::string, std::optional<std::string>>>();
  return *kept;
}

}  // namespace head_facts_detail

std::optional<std::string> head_files_signature(const RepositoryLayout& layout) {
  using namespace head_facts_detail;
  const auto head_file = layout.git_dir / "HEAD";
  const std::string before = file_stamp(head_file);
  auto content = fs::read_file(head_file, {.no_follow = true});
  // Equal stamps on both sides of the read tie the content to the stamp; a HEAD replaced in
  // between gives nothing.
  if (!content.has_value() || file_stamp(head_file) != before) return std::nullopt;
  std::string signature = before + *content;
  const std::string_view text = trim_white_space(*content);
  if (text.starts_with("ref: ")) {
    const std::string_view name = trim_white_space(text.substr(5));
    // Only branches live as files of the common folder; another store
    // (reftable names an invalid branch here) is asked of git.
    if (!name.starts_with("refs/heads/") || name == "refs/heads/.invalid" ||
        name.find("..") != std::string_view::npos) {
      return std::nullopt;
    }
    signature += file_stamp(layout.common_dir / std::string(name));
  }
  signature += file_stamp(layout.common_dir / "packed-refs");
  return signature;
}

std::optional<std::string> commit_subject(const std::filesystem::path& folder, const RepositoryLayout& layout,
                                          const std::string& commit) {
  using namespace head_facts_detail;
  const std::string key = layout.common_dir.native() + '\0' + commit;
  {
    // The inner block frees the lock before git runs. Two callers may therefore miss on the same
    // commit and both ask git; the later insert overwrites the earlier.
    auto kept = kept_subjects().lock();
    if (auto found = kept->find(key); found != kept->end()) return found->second;
  }
  auto subject = git_stdout_trimmed(folder, {"log", "-1", "--format=%s", "--end-of-options", commit});
  auto kept = kept_subjects().lock();
  if (kept->size() >= kMaxSubjects) kept->clear();
  kept->insert_or_assign(key, subject);
  return subject;
}

}  // namespace qz::git
