#pragma once
// A folder's repository facts (its private and shared git folders, whether it
// is a work tree, its top level, its prefix below that top and its HEAD),
// read by one "git rev-parse" for all of them, for the checks of one proof.
//
// A proof that asks the same folder several of these questions opens a
// RepositoryFactsScope on its thread; while it lives, each folder's facts
// are read once (keyed by the folder as spelled, lexically normalised) and
// the questions are answered from that read. A scope opened inside another
// shares the outer one's reads, unless it asks for fresh ones (a re-check
// after a git step that may have changed what the outer one saw). Outside a
// scope, or when the combined read fails (no work tree, an unborn HEAD), no
// facts are given and the caller asks git its own question, so its refusal
// texts stay those of that question. Blocking.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qz::git {

struct RepositoryFacts {
  std::filesystem::path git_dir;     // absolute ("--absolute-git-dir")
  std::filesystem::path common_dir;  // absolute ("--path-format=absolute --git-common-dir")
  bool inside_work_tree = false;     // "--is-inside-work-tree"
  std::filesystem::path top_level;   // absolute ("--show-toplevel")
  std::string prefix;                // "--show-prefix" without its line end
  std::string head;                  // "HEAD": the full object id
};

class RepositoryFactsScope {
 public:
  enum class Reads : std::uint8_t { kShared, kFresh };
  explicit RepositoryFactsScope(Reads reads = Reads::kShared);
  ~RepositoryFactsScope();
  RepositoryFactsScope(const RepositoryFactsScope&) = delete;
  RepositoryFactsScope& operator=(const RepositoryFactsScope&) = delete;

 private:
  using Table = std::map<std::string, std::optional<RepositoryFacts>>;
  std::shared_ptr<Table> outer_;
  bool installed_ = false;
};

// The facts of `folder` within the current scope; nothing outside a scope
// or when git could not answer them all in one run.
[[nodiscard]] std::optional<RepositoryFacts> scoped_repository_facts(const std::filesystem::path& folder);

// Reads the facts of every given folder the current scope has not read yet,
// side by side (one git run each, at the same time), for a proof that is
// about to ask about all of them: the answers are those a read on first use
// would give. Nothing outside a scope.
void prefetch_repository_facts(const std::vector<std::filesystem::path>& folders);
// The facts of a checkout (as spelled and as its canonical path) and of its
// project (canonical path), which the checks of a linked checkout all ask.
void prefetch_checkout_and_project_facts(const std::filesystem::path& project, const std::filesystem::path& checkout);

// "git rev-parse --is-inside-work-tree" says "true"; from the scope's facts
// when it has them.
[[nodiscard]] bool folder_is_inside_work_tree(const std::filesystem::path& folder);

// "git rev-parse HEAD" (trimmed); from the scope's facts when it has them.
[[nodiscard]] std::optional<std::string> folder_head(const std::filesystem::path& folder);

}  // namespace qz::git
