#pragma once
// Browser proof is retired: what earlier versions stored stays readable, and
// every command that would edit that data, run a proof or prepare the
// browser runtime answers one fixed error. The interface learns the state
// from the availability record.

#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace qz::browser_proof {

inline constexpr std::string_view kBrowserProofRetiredCode = "BROWSER_PROOF_RETIRED";
inline constexpr std::string_view kBrowserProofRetiredMessage =
    "BROWSER_PROOF_RETIRED: Browser Proof editing and execution are unavailable while the feature is being rebuilt. "
    "Existing Browser Proof data remains preserved and read-only.";

struct BrowserProofAvailability {
  std::string status = "retired";
  bool read_only = true;
  bool data_preserved = true;
  std::string error_code{kBrowserProofRetiredCode};
  std::string message{kBrowserProofRetiredMessage};
};

}  // namespace qz::browser_proof

template <>
struct qz::json::RecordTraits<qz::browser_proof::BrowserProofAvailability> {
  using R = browser_proof::BrowserProofAvailability;
  static constexpr std::string_view name = "BrowserProofAvailability";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("readOnly", &R::read_only),
                      field("dataPreserved", &R::data_preserved), field("errorCode", &R::error_code),
                      field("message", &R::message));
};
