#pragma once
// TeamVerification: the lead's verdict on one finished wave. The same record
// is the body of the lead's `team-verification` block, the verdict applied to
// the board and the JSON kept in the verification cache, so it is always read
// and written through these traits (a key given twice in text is refused;
// an unknown key is skipped, but what it holds counts toward the text's
// nesting limit).

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::team {

enum class TeamVerificationStatus { kPass, kFail };

struct VerificationCheck {
  std::string name;
  bool passed = false;
  std::string evidence;
  friend bool operator==(const VerificationCheck&, const VerificationCheck&) = default;
};

struct TeamVerification {
  std::uint64_t wave = 0;
  std::string fingerprint;
  TeamVerificationStatus status = TeamVerificationStatus::kPass;
  std::string summary;
  std::vector<std::string> failed_tasks;
  std::vector<VerificationCheck> checks;
  friend bool operator==(const TeamVerification&, const TeamVerification&) = default;
};

}  // namespace qz::team

template <>
struct qz::json::EnumTraits<qz::team::TeamVerificationStatus> {
  static constexpr auto names = std::to_array<EnumName<team::TeamVerificationStatus>>(
      {{team::TeamVerificationStatus::kPass, "pass"}, {team::TeamVerificationStatus::kFail, "fail"}});
};

template <>
struct qz::json::RecordTraits<qz::team::VerificationCheck> {
  using R = team::VerificationCheck;
  static constexpr std::string_view name = "VerificationCheck";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("passed", &R::passed), field("evidence", &R::evidence));
};

template <>
struct qz::json::RecordTraits<qz::team::TeamVerification> {
  using R = team::TeamVerification;
  static constexpr std::string_view name = "TeamVerification";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("wave", &R::wave), field("fingerprint", &R::fingerprint), field("status", &R::status),
                      field("summary", &R::summary), field("failedTasks", &R::failed_tasks).with_default(),
                      field("checks", &R::checks));
};
