#pragma once
// SpecWriterSessionCheck: what the session core asks of the spec writer
// about a session: whether it is one of the spec writer's hidden helper
// sessions, whose agent events the turn bookkeeping skips. The spec writer
// lives above the agents, so it installs its session table in AppState at
// start-up; without one no session is a spec-writer helper.
//
// The check takes the table's own lock (a leaf) for one look-up
// (documentation/spec_writer/spec_writer_sessions.hpp).

#include <string_view>

namespace qz::agents {

class SpecWriterSessionCheck {
 public:
  virtual ~SpecWriterSessionCheck() = default;

  // Whether the id (exact text) is a hidden spec-writer session.
  [[nodiscard]] virtual bool is_spec_writer_session(std::string_view session_id) = 0;
};

}  // namespace qz::agents
