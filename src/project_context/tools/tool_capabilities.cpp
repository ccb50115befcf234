/*
 * Issues random capability texts, resolves them to their grants and limits how many calls each may
 * have running. Issuing stores a grant with a fresh permit counter; a lookup renews the entry and
 * hands out a copy of the grant together with the shared counter, from which a CallPermit then
 * takes one place for its own lifetime. The table is lock-guarded, while the counter is atomic and
 * is used without the table's lock.
 */
#include "project_context/tools/tool_capabilities.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <utility>

#include "core/base64.hpp"
#include "core/panic/panic.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {

bool CallPermits::try_take() {
  // A failed exchange reloads `current`, so the limit is tested again before each retry. With 7
  // calls in flight and two callers racing, one raises the count to 8 and the other then sees 8
  // and gets false.
  int current = in_flight_.load();
  while (current < kCallsInFlightPerCapability) {
    if (in_flight_.compare_exchange_weak(current, current + 1)) return true;
  }
  return false;
}

void CallPermits::give_back() { in_flight_.fetch_sub(1); }

CallPermit::CallPermit(std::shared_ptr<CallPermits> permits) {
  // The pointer is kept only when a permit was taken, so the destructor gives back exactly what
  // this object holds.
  if (permits && permits->try_take()) permits_ = std::move(permits);
}

CallPermit::~CallPermit() {
  if (permits_) permits_->give_back();
}

std::string mint_capability_text() {
  std::array<char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The kernel may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from `filled` until all 32 are there.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) QZ_PANIC("getrandom failed while minting a tool capability");
    filled += static_cast<std::size_t>(got);
  }
  // 32 bytes encode to 44 characters, the last being one '=' of padding; without it 43 remain.
  std::string text = base64_encode(std::string_view(bytes.data(), bytes.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

ToolCapabilities::ToolCapabilities(Clock now) : now_(std::move(now)) {}

bool ToolCapabilities::expired(const Entry& entry, std::chrono::steady_clock::time_point now) const {
  // Strictly greater: an entry idle for exactly 86,400 seconds is still live.
  return now - entry.last_used_at > kCapabilityIdleLifetime;
}

std::string ToolCapabilities::issue(BridgeGrant grant) {
  std::string capability = mint_capability_text();
  Entry entry{.grant = std::move(grant), .last_used_at = now_(), .permits = std::make_shared<CallPermits>()};
  by_capability_.lock()->insert_or_assign(capability, std::move(entry));
  return capability;
}

std::optional<CapabilityLookup> ToolCapabilities::lookup(std::string_view capability) {
  const std::string key(trim_white_space(capability));
  if (key.empty()) return std::nullopt;
  const auto now = now_();
  auto table = by_capability_.lock();
  const auto found = table->find(key);
  if (found == table->end()) return std::nullopt;
  if (expired(found->second, now)) {
    table->erase(found);
    return std::nullopt;
  }
  found->second.last_used_at = now;
  // The result owns its grant copy and shares the counter, so it stays usable after the entry is
  // erased.
  return CapabilityLookup{found->second.grant, found->second.permits};
}

std::optional<std::string> ToolCapabilities::find_session_capability(std::string_view session_id) {
  const std::string_view wanted = trim_white_space(session_id);
  if (wanted.empty()) return std::nullopt;
  // No expiry here: a capability past its day stays findable until a lookup
  // meets it, so the hook server can tell an unresolved capability from a
  // session that never had one.
  auto table = by_capability_.lock();
  // The map is unordered, so with several capabilities for one session it is unspecified which is
  // returned.
  for (const auto& [capability, entry] : *table) {
    if (entry.grant.session_id == wanted) return capability;
  }
  return std::nullopt;
}

std::size_t ToolCapabilities::revoke_session(std::string_view session_id) {
  return std::erase_if(*by_capability_.lock(), [&](const auto& entry) { return entry.second.grant.session_id == session_id; });
}

void ToolCapabilities::clear() { by_capability_.lock()->clear(); }

}  // namespace qz::project_context
