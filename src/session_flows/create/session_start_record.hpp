#pragma once
// What a worktree session's start is about to make, written before
// `git worktree add`: a start killed before the session's row names its new
// worktree leaves a checkout and a branch that no row names, and in a
// project without worktree sessions nothing else would ever find them. The
// record is one file, "<data>/session-starts/<session id>.json"; the start
// removes it when it ends, however it ends (a start that fails cleans up
// what it made itself and says what it kept).
//
// At the next start, before any session is loaded, each record left behind
// is settled: the worktree git has on the record's branch goes when no row
// names it and it holds no work (killed_start_worktree.hpp), and the branch
// then goes when it is still exactly as its creation left it
// (start_leftovers.hpp). A worktree that cannot go yet (a process may still
// write in it, or it may hold work) keeps the record, with the reason, and
// every later start looks again; each reason is reported once.
// Blocking (files, git, database); start-up reports go to `err`.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::session_flows {

struct SessionStartRecord {
  std::string session_id;
  std::string project_path;
  std::string branch;  // the fresh branch the start's worktree is made on
  std::optional<std::string> kept_because = std::nullopt;
  friend bool operator==(const SessionStartRecord&, const SessionStartRecord&) = default;
};

// Durable before it returns; the folder is made when missing. Failures:
// "Could not record the session start: {error}".
Result<void, std::string> record_session_start(const std::filesystem::path& data_dir, const SessionStartRecord& record);

// Never fails: a record left behind is settled at the next start.
void clear_session_start(const std::filesystem::path& data_dir, std::string_view session_id);

void settle_interrupted_session_starts(storage::Database& database, const std::filesystem::path& data_dir,
                                       std::FILE* err);

}  // namespace qz::session_flows

template <>
struct qz::json::RecordTraits<qz::session_flows::SessionStartRecord> {
  using R = session_flows::SessionStartRecord;
  static constexpr std::string_view name = "SessionStartRecord";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id),
                                                 field("projectPath", &R::project_path), field("branch", &R::branch),
                                                 field("keptBecause", &R::kept_because).skip_if_none());
};
