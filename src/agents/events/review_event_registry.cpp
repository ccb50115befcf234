/*
 * Keeps one entry per session id under a lock and hands its registrant a capability that shares
 * the entry's event queue. Published events are pushed to that queue, and the capability's holder
 * reads them from its end. An entry goes away by a release with the matching token, by the drop of
 * an armed capability, or by remove_turn, which asks for no token. The calls that return a Result
 * report an unusable lock as an error, while publishing and the cleanup paths carry on regardless.
 */
#include "agents/events/review_event_registry.hpp"

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"

namespace qz::agents {
namespace {

constexpr std::string_view kUnavailable = "Review event registry is unavailable";

std::string unavailable() { return std::string(kUnavailable); }

}  // namespace

ReviewEventCapability::ReviewEventCapability(std::string session_id, std::shared_ptr<ReviewEventRegistry> registry,
                                             std::shared_ptr<SessionEventQueue> events, std::string token)
    : session_id_(std::move(session_id)),
      registry_(std::move(registry)),
      events_(std::move(events)),
      token_(std::move(token)) {}

// The source is left disarmed and with null pointers, so its destructor neither releases the entry
// nor closes the queue that now belongs to the new object.
ReviewEventCapability::ReviewEventCapability(ReviewEventCapability&& other) noexcept
    : session_id_(std::move(other.session_id_)),
      registry_(std::move(other.registry_)),
      events_(std::move(other.events_)),
      token_(std::move(other.token_)),
      armed_(std::exchange(other.armed_, false)) {}

ReviewEventCapability::~ReviewEventCapability() {
  // The entry goes first, so later publishes find no session. A publish that had already copied
  // the queue pointer is refused by push once the reader is closed. The queue is closed for a
  // disarmed capability too.
  if (armed_ && registry_) registry_->release_on_drop(session_id_, token_);
  if (events_) events_->close_reader();
}

Result<ReviewEventCapability, std::string> ReviewEventRegistry::register_turn(std::string_view session_id,
                                                                              ReviewTurnContext context) {
  // Only registration trims. The other calls look the id up as given, so they need the trimmed
  // form that the capability's session_id() returns.
  const std::string id(trim_white_space(session_id));
  if (id.empty()) return fail(std::string("Review session id cannot be empty"));
  auto events = std::make_shared<SessionEventQueue>();
  std::string token = ids::new_uuid_v4();
  {
    auto entries = entries_.lock();
    if (!entries.has_value()) return fail(unavailable());
    if ((*entries)->contains(id)) return fail("Review session " + id + " already has an exclusive backend turn");
    (*entries)->emplace(id, ReviewTurnEntry{.context = std::move(context),
                                            .events = events,
                                            .turn_gate = std::make_shared<sync::AsyncMutex>(),
                                            .token = token});
  }
  // shared_from_this needs the registry itself to be owned by a shared_ptr. The capability then
  // keeps the registry alive for its own cleanup.
  return ReviewEventCapability(id, shared_from_this(), std::move(events), std::move(token));
}

Result<bool, std::string> ReviewEventRegistry::release(std::string_view session_id, std::string_view token) {
  auto entries = entries_.lock();
  if (!entries.has_value()) return fail(unavailable());
  const auto found = (*entries)->find(std::string(session_id));
  // The token guards a successor: if remove_turn dropped this entry and the same id was registered
  // again, the old token no longer matches and the new entry stays.
  if (found == (*entries)->end() || found->second.token != token) return false;
  (*entries)->erase(found);
  return true;
}

void ReviewEventRegistry::release_on_drop(const std::string& session_id, const std::string& token) {
  auto entries = entries_.lock_ignoring_poison();
  const auto found = entries->find(session_id);
  if (found != entries->end() && found->second.token == token) entries->erase(found);
}

Result<std::optional<ReviewTurnEntry>, std::string> ReviewEventRegistry::find(std::string_view session_id) {
  auto entries = entries_.lock();
  if (!entries.has_value()) return fail(unavailable());
  const auto found = (*entries)->find(std::string(session_id));
  if (found == (*entries)->end()) return std::optional<ReviewTurnEntry>();
  // The copy shares the queue and the turn gate with the stored entry, so locking the gate through
  // it excludes other holders; context and token are separate copies.
  return std::optional<ReviewTurnEntry>(found->second);
}

Result<bool, std::string> ReviewEventRegistry::has_turn(std::string_view session_id) {
  auto entries = entries_.lock();
  if (!entries.has_value()) return fail(unavailable());
  return (*entries)->contains(std::string(session_id));
}

bool ReviewEventRegistry::publish(std::string_view session_id, json::Value event) {
  std::shared_ptr<SessionEventQueue> events;
  {
    auto entries = entries_.lock_ignoring_poison();
    const auto found = entries->find(std::string(session_id));
    if (found == entries->end()) return false;
    // Keeping a reference lets the push run outside the registry's lock, even if the entry is
    // erased meanwhile.
    events = found->second.events;
  }
  // An unbounded queue: a review that stopped reading loses the event, the
  // session still counts as under its backend turn.
  (void)events->push(std::move(event));
  return true;
}

void ReviewEventRegistry::remove_turn(std::string_view session_id) {
  auto entries = entries_.lock_ignoring_poison();
  entries->erase(std::string(session_id));
}

Result<bool, std::string> release_held_review_capability(ReviewEventCapability& capability) {
  if (!capability.registry()) return false;
  // A failure returns from here with the capability still armed, so its destructor tries the
  // removal again, ignoring the poisoned state.
  QZ_TRY(const bool released, capability.registry()->release(capability.session_id(), capability.token()));
  if (released) capability.disarm();
  return released;
}

}  // namespace qz::agents
