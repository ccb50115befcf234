#pragma once
// SpecWriterRuns: the running spec-writer runs, by run token, each with the
// helper session it drives and its run handle (opaque, released when its
// entry is replaced or removed). It proves which sessions belong to the spec
// writer: closing a spec-writer session asks it beside SpecWriterSessions.
//
// Lock order: a leaf, held for one map access. A holder that failed inside
// leaves a usable map behind (plain std::mutex).

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/sync/guarded.hpp"

namespace qz::agents {

class SpecWriterRuns {
 public:
  // A new random token (UUID text) for the run; an entry already under that
  // token has its handle released.
  std::string register_run(std::string_view session_id, std::shared_ptr<void> run_handle);
  // Removes the run; its handle is released.
  void remove_run(std::string_view token);
  // Whether any registered run carries the session id (exact text).
  [[nodiscard]] bool owns_session(std::string_view session_id);

 private:
  struct Run {
    std::string session_id;
    std::shared_ptr<void> handle;
  };
  sync::Guarded<std::map<std::string, Run, std::less<>>> runs_;
};

}  // namespace qz::agents
