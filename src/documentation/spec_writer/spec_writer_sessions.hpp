#pragma once
// SpecWriterSessions: the ids of the spec writer's hidden helper sessions,
// whose agent events the turn bookkeeping skips and whose close checks
// membership. At most 512: a new id beyond that drops the smallest one
// (ids ordered byte-wise). A guard registers an id for its own lifetime.
//
// Owned by the spec writer's service (spec_writer_service.hpp), which shares
// it: a managed state object that its create and close flows are handed,
// installed in AppState at start-up, where the session core asks it as its
// SpecWriterSessionCheck.
//
// Lock order: a leaf, held for one set operation. A holder that failed
// inside leaves a usable set behind (plain std::mutex).

#include <set>
#include <string>
#include <string_view>

#include "agents/spec_writer_session_check.hpp"
#include "core/sync/guarded.hpp"

namespace qz::documentation {

class SpecWriterSessions final : public agents::SpecWriterSessionCheck {
 public:
  static constexpr std::size_t kCapacity = 512;

  // A blank id is ignored.
  void add(std::string_view session_id);
  void remove(std::string_view session_id);
  [[nodiscard]] bool contains(std::string_view session_id);

  [[nodiscard]] bool is_spec_writer_session(std::string_view session_id) override { return contains(session_id); }

 private:
  sync::Guarded<std::set<std::string, std::less<>>> ids_;
};

// Registers the id; dropping the guard unregisters it unless disarmed.
class SpecWriterSessionGuard {
 public:
  SpecWriterSessionGuard(SpecWriterSessions& sessions, std::string session_id);
  SpecWriterSessionGuard(SpecWriterSessionGuard&& other) noexcept;
  SpecWriterSessionGuard& operator=(SpecWriterSessionGuard&&) = delete;
  ~SpecWriterSessionGuard();

  // The session outlives the guard (its close unregisters it).
  void disarm() { disarmed_ = true; }

 private:
  SpecWriterSessions* sessions_;
  std::string session_id_;
  bool disarmed_ = false;
};

}  // namespace qz::documentation
