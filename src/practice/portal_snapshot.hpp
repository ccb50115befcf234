#pragma once
// The courts portal's view of one case at one moment, the changes between
// two such views as the inbox shows them, the hash a case record keeps of
// its last view, and the `portal-snapshot.json` file of a case folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "practice/record_files.hpp"

namespace qz::practice {

struct SnapshotParty {
  std::string name;
  std::optional<std::string> role = std::nullopt;
};

struct SnapshotHearing {
  std::optional<std::string> date = std::nullopt;
  std::optional<std::string> time = std::nullopt;
  std::optional<std::string> description = std::nullopt;
};

struct CaseSnapshot {
  std::string number;
  std::optional<std::string> court = std::nullopt;
  std::optional<std::string> section = std::nullopt;
  std::optional<std::string> stage = std::nullopt;
  std::optional<std::string> category = std::nullopt;
  std::vector<SnapshotParty> parties = {};
  std::vector<SnapshotHearing> hearings = {};
  std::vector<std::string> appeals = {};
};

struct PortalChange {
  std::string field;
  std::optional<std::string> old_value = std::nullopt;
  std::optional<std::string> new_value = std::nullopt;
  friend bool operator==(const PortalChange&, const PortalChange&) = default;
};

// SHA-256, in lower-case hex, of the snapshot's fields joined with "|",
// list items closed by ";" (the number is part of it; absent values add nothing).
[[nodiscard]] std::string snapshot_hash(const CaseSnapshot& snapshot);

// The party as the change list shows it: "name (role)", or the name alone
// when the role is absent or blank.
[[nodiscard]] std::string party_label(const SnapshotParty& party);

// The changed fields, in the order stage, court, section, category,
// parties, hearings, appeals; values trimmed, a blank one counted absent.
[[nodiscard]] std::vector<PortalChange> diff_snapshots(const CaseSnapshot& previous, const CaseSnapshot& current);

// The greatest non-blank hearing date, as text order.
[[nodiscard]] std::optional<std::string> latest_hearing_date(const CaseSnapshot& snapshot);

[[nodiscard]] std::filesystem::path portal_snapshot_path(const std::filesystem::path& case_folder);
// None when the file is missing, unreadable or not a snapshot: each counts as
// no earlier view of the case.
[[nodiscard]] std::optional<CaseSnapshot> read_portal_snapshot(const std::filesystem::path& case_folder);
StudioResult write_portal_snapshot(const std::filesystem::path& case_folder, const CaseSnapshot& snapshot);

}  // namespace qz::practice

template <>
struct qz::json::RecordTraits<qz::practice::SnapshotParty> {
  using T = qz::practice::SnapshotParty;
  static constexpr std::string_view name = "SnapshotParty";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("role", &T::role).with_default());
};

template <>
struct qz::json::RecordTraits<qz::practice::SnapshotHearing> {
  using T = qz::practice::SnapshotHearing;
  static constexpr std::string_view name = "SnapshotHearing";
  static constexpr auto fields =
      std::make_tuple(field("date", &T::date).with_default(), field("time", &T::time).with_default(),
                      field("description", &T::description).with_default());
};

template <>
struct qz::json::RecordTraits<qz::practice::CaseSnapshot> {
  using T = qz::practice::CaseSnapshot;
  static constexpr std::string_view name = "CaseSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("number", &T::number), field("court", &T::court).with_default(),
      field("section", &T::section).with_default(), field("stage", &T::stage).with_default(),
      field("category", &T::category).with_default(), field("parties", &T::parties).with_default(),
      field("hearings", &T::hearings).with_default(), field("appeals", &T::appeals).with_default());
};

// Both values may be null, but an array names them.
template <>
struct qz::json::RecordTraits<qz::practice::PortalChange> {
  using T = qz::practice::PortalChange;
  static constexpr std::string_view name = "PortalChange";
  static constexpr auto fields = std::make_tuple(field("field", &T::field), field("oldValue", &T::old_value),
                                                 field("newValue", &T::new_value));
};
