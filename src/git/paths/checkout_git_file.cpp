/*
 * Asks git where a named file of a checkout lives and remembers the answer for the process. An
 * entry is used only while the ".git" identity equals the recorded one and the file is still
 * present; otherwise it is erased and git is asked again. Without an identity the table is neither
 * read nor written.
 */
#include "git/paths/checkout_git_file.hpp"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "core/sync/guarded.hpp"
#include "git/paths/dot_git_identity.hpp"
#include "git/paths/git_folder_file.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace checkout_git_file_detail {

struct CachedFile {
  fs::FileStamp dot_git;
  std::filesystem::path file;
};

// Keyed by the canonical checkout path, a zero byte and the file's name.
sync::Guarded<std::map<std::string, CachedFile>>& cache() {
  // Allocated once and never destroyed, so calls during program exit still find it.
  static auto* table = new sync::Guarded<std::map<std::string, CachedFile>>();
  return *table;
}

bool file_present(const std::filesystem::path& file) {
  // lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

}  // namespace checkout_git_file_detail

Result<std::filesystem::path, std::string> locate_checkout_git_file(const std::filesystem::path& checkout,
                                                                    std::string_view name) {
  using namespace checkout_git_file_detail;
  std::error_code error;
  const auto canonical = std::filesystem::canonical(checkout, error);
  const auto identity = error ? std::nullopt : dot_git_identity(canonical);
  const std::string key = canonical.native() + '\0' + std::string(name);
  if (identity) {
    // The lock ends with this block and is not held while git runs; insert_or_assign below copes
    // with a second caller storing the same key.
    auto table = cache().lock();
    if (auto found = table->find(key); found != table->end()) {
      if (found->second.dot_git == *identity && file_present(found->second.file)) return found->second.file;
      table->erase(found);
    }
  }
  auto located = run_git_text(checkout, {"rev-parse", "--git-path", std::string(name)});
  if (!located.success || located.stdout_text.empty()) return fail(std::move(located.stderr_text));
  QZ_TRY(std::filesystem::path file, git_folder_entry(checkout, located.stdout_text));
  // Kept only for a file that exists, and when the ".git" entry did not
  // change while git looked.
  if (identity && file_present(file) && dot_git_identity(canonical) == identity) {
    cache().lock()->insert_or_assign(key, CachedFile{.dot_git = *identity, .file = file});
  }
  return file;
}

}  // namespace qz::git
