/*
 * Keeps a bounded, locked set of session ids, and a guard that adds one id on construction and
 * removes it on destruction unless disarmed. The guard holds a plain pointer to the table, so the
 * table must outlive it.
 */
#include "documentation/spec_writer/spec_writer_sessions.hpp"

#include <utility>

#include "core/white_space.hpp"

namespace qz::documentation {

void SpecWriterSessions::add(std::string_view session_id) {
  if (is_blank(session_id)) return;
  auto ids = ids_.lock();
  // The eviction comes before the insert, so the new id is never its own victim: with 512 ids
  // held, a 513th drops the smallest, while re-adding a held id drops none.
  if (ids->size() >= kCapacity && !ids->contains(session_id)) ids->erase(ids->begin());
  ids->emplace(session_id);
}

void SpecWriterSessions::remove(std::string_view session_id) {
  auto ids = ids_.lock();
  if (auto found = ids->find(session_id); found != ids->end()) ids->erase(found);
}

bool SpecWriterSessions::contains(std::string_view session_id) { return ids_.lock()->contains(session_id); }

SpecWriterSessionGuard::SpecWriterSessionGuard(SpecWriterSessions& sessions, std::string session_id)
    : sessions_(&sessions), session_id_(std::move(session_id)) {
  sessions_->add(session_id_);
}

SpecWriterSessionGuard::SpecWriterSessionGuard(SpecWriterSessionGuard&& other) noexcept
    : sessions_(std::exchange(other.sessions_, nullptr)),
      session_id_(std::move(other.session_id_)),
      disarmed_(other.disarmed_) {}

SpecWriterSessionGuard::~SpecWriterSessionGuard() {
  if (sessions_ != nullptr && !disarmed_) sessions_->remove(session_id_);
}

}  // namespace qz::documentation
