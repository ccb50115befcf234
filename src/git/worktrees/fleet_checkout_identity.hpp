#pragma once
// Reading which branch and commit a fleet checkout is on, before fleet
// integration trusts it. Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::git {

enum class FleetCheckout : std::uint8_t { kWorker, kStaging };

struct FleetCheckoutIdentity {
  std::string branch;
  std::string head;
  friend bool operator==(const FleetCheckoutIdentity&, const FleetCheckoutIdentity&) = default;
};

// The branch ("git symbolic-ref -q --short HEAD"), then the commit
// ("git rev-parse --verify HEAD^{commit}"). A detached or unreadable
// checkout fails with "Fleet worker checkout is detached or unavailable." /
// "Fleet staging checkout is detached or unavailable." before its commit is
// read; a branch without a commit with "Could not resolve the Fleet worker
// HEAD." / "Could not resolve the Fleet staging checkout HEAD.".
Result<FleetCheckoutIdentity, std::string> read_fleet_checkout_identity(const std::filesystem::path& checkout,
                                                                       FleetCheckout which);

// "Fleet could not apply the verified staged run: <detail>".
[[nodiscard]] std::string fleet_apply_staged_run_error(std::string_view detail);

}  // namespace qz::git
