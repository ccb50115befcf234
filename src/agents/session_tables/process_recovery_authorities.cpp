/*
 * Moves agents between the table and checkouts, so that one place at a time owns each.
 * register_authority stores an agent, take moves its entry into a checkout, and the checkout's
 * destructor stores it again unless take_lease emptied it.
 */
#include "agents/session_tables/process_recovery_authorities.hpp"

#include "core/ids/ids.hpp"

namespace qz::agents {

namespace {
constexpr const char* kLeaseGone = "Recovery process lease is no longer populated";
}  // namespace

std::string ProcessRecoveryAuthorities::register_authority(std::string owner_session_id, AgentHandle agent) {
  std::string token = ids::new_uuid_v4();
  RecoveryAuthority replaced;  // dropped after the lock is released
  {
    auto table = table_.lock();
    auto [entry, inserted] = table->try_emplace(token);
    // Moving the old entry out first keeps the assignment below from destroying its agent under
    // the lock.
    if (!inserted) replaced = std::move(entry->second);
    entry->second = RecoveryAuthority{std::move(owner_session_id), std::move(agent)};
  }
  return token;
}

Result<RecoveryAuthorityCheckout, std::string> ProcessRecoveryAuthorities::take(std::string_view token) {
  auto table = table_.lock();
  auto found = table->find(std::string(token));
  if (found == table->end()) return fail("Process recovery authority " + std::string(token) + " is unavailable");
  auto node = table->extract(found);
  // The table is still locked here. The temporary checkout, once moved into the Result, has a null
  // registry_, so its destructor does not try to lock the table again.
  return RecoveryAuthorityCheckout(*this, std::move(node.key()), std::move(node.mapped()));
}

// Sees stored entries only: an authority that is checked out does not count until it is put back.
bool ProcessRecoveryAuthorities::owned_by(std::string_view session_id) {
  auto table = table_.lock();
  for (const auto& [token, authority] : *table) {
    if (authority.owner_session_id == session_id) return true;
  }
  return false;
}

std::vector<std::string> ProcessRecoveryAuthorities::tokens_of(std::string_view session_id) {
  std::vector<std::string> tokens;
  auto table = table_.lock();
  for (const auto& [token, authority] : *table) {
    if (authority.owner_session_id == session_id) tokens.push_back(token);
  }
  return tokens;
}

RecoveryAuthorityCheckout::RecoveryAuthorityCheckout(RecoveryAuthorityCheckout&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      token_(std::move(other.token_)),
      authority_(std::move(other.authority_)) {}

RecoveryAuthorityCheckout::~RecoveryAuthorityCheckout() {
  // Nothing goes back from a moved-from checkout or after take_lease, which keeps entries without
  // an agent out of the table.
  if (registry_ == nullptr || !authority_.agent) return;
  RecoveryAuthority replaced;  // dropped after the lock is released
  {
    auto table = registry_->lock();
    auto [entry, inserted] = table->try_emplace(token_);
    if (!inserted) replaced = std::move(entry->second);
    entry->second = std::move(authority_);
  }
}

Result<AgentSession*, std::string> RecoveryAuthorityCheckout::lease() {
  if (!authority_.agent) return fail(std::string(kLeaseGone));
  // A borrowed pointer: the checkout still owns the agent, so do not keep it past take_lease or
  // the checkout's end.
  return authority_.agent.get();
}

Result<AgentHandle, std::string> RecoveryAuthorityCheckout::take_lease() {
  if (!authority_.agent) return fail(std::string(kLeaseGone));
  return std::move(authority_.agent);
}

}  // namespace qz::agents
