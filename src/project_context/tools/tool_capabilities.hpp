#pragma once
// The tool capabilities the project-context bridge has issued: capability
// text -> the grant it stands for. A capability's tool URL
// (/pc-mcp/{capability}) is served only while its text is here and has been
// used within the last 24 hours; every successful lookup renews it.
//
// Lock order: a blocking leaf, held for one table operation; taken while the
// ContextBridgeSlot is held, never the other way round.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sync/guarded.hpp"

namespace qz::project_context {

// Who a capability was issued to; handed to every tool call made with it.
struct BridgeGrant {
  std::string session_id = {};
  std::string project_key = {};
  std::string workspace_key = {};
  std::string project_path = {};
  std::string workspace_path = {};  // the project path when the session has no workspace of its own
  std::string agent_id = {};
};

inline constexpr std::chrono::seconds kCapabilityIdleLifetime{86'400};
inline constexpr int kCallsInFlightPerCapability = 8;

// The calls of one capability that are in dispatch; a call that passed its
// lookup keeps the counter alive even if the capability is revoked meanwhile.
class CallPermits {
 public:
  // Takes a permit without waiting; false when all are taken.
  [[nodiscard]] bool try_take();
  void give_back();

 private:
  std::atomic<int> in_flight_{0};
};

// A permit held for the lifetime of this object (none when `taken` is false).
class CallPermit {
 public:
  explicit CallPermit(std::shared_ptr<CallPermits> permits);
  ~CallPermit();
  CallPermit(const CallPermit&) = delete;
  CallPermit& operator=(const CallPermit&) = delete;
  [[nodiscard]] bool taken() const { return permits_ != nullptr; }

 private:
  std::shared_ptr<CallPermits> permits_;
};

struct CapabilityLookup {
  BridgeGrant grant;
  std::shared_ptr<CallPermits> permits;
};

class ToolCapabilities {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ToolCapabilities(Clock now = &std::chrono::steady_clock::now);

  // Registers a fresh random capability for the grant and returns its text.
  [[nodiscard]] std::string issue(BridgeGrant grant);
  // The grant of a live capability (the text trimmed of white space), which
  // is renewed; an expired one is removed and gives none.
  [[nodiscard]] std::optional<CapabilityLookup> lookup(std::string_view capability);
  // A capability already issued to the session, as it stands: neither
  // renewed nor expired (only a lookup expires one).
  [[nodiscard]] std::optional<std::string> find_session_capability(std::string_view session_id);
  // Removes every capability issued to the session; how many there were.
  std::size_t revoke_session(std::string_view session_id);
  void clear();

 private:
  struct Entry {
    BridgeGrant grant;
    std::chrono::steady_clock::time_point last_used_at;
    std::shared_ptr<CallPermits> permits;
  };
  [[nodiscard]] bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;

  Clock now_;
  sync::Guarded<std::unordered_map<std::string, Entry>> by_capability_;
};

// 32 random bytes from the kernel as unpadded URL-safe Base64: 43 characters.
[[nodiscard]] std::string mint_capability_text();

}  // namespace qz::project_context
