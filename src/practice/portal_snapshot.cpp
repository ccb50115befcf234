/*
 * Compares two views of a case, hashes one view, and reads and writes the one kept in the case
 * folder. The comparison works on display text: each list is joined into one string, then trimmed
 * and compared like a single field. The hash takes the stored text untrimmed, so extra white space
 * around the court name alters the hash but is no listed change.
 */
#include "practice/portal_snapshot.hpp"

#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"

namespace qz::practice {
namespace {

std::optional<std::string> normalised(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An empty list arrives as empty text and becomes absent, so the first hearing of a case shows as
// a change from none.
void record_change(std::vector<PortalChange>& changes, std::string field, const std::optional<std::string>& old_text,
                   const std::optional<std::string>& new_text) {
  auto before = normalised(old_text);
  auto after = normalised(new_text);
  if (before == after) return;
  changes.push_back(PortalChange{.field = std::move(field), .old_value = std::move(before), .new_value = std::move(after)});
}


// Absent parts leave their spaces behind: a date and a description without a time are joined by
// two spaces.
std::string hearing_text(const SnapshotHearing& hearing) {
  const std::string joined =
      hearing.date.value_or("") + " " + hearing.time.value_or("") + " " + hearing.description.value_or("");
  return std::string(trim_white_space(joined));
}

template <class Item, class Render>
std::string list_text(const std::vector<Item>& items, Render render) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "; ";
    text += render(items[i]);
  }
  return text;
}

}  // namespace

std::string party_label(const SnapshotParty& party) {
  const auto role = normalised(party.role);
  return role ? party.name + " (" + *role + ")" : party.name;
}

// An absent role and an empty one hash alike. Order and separators must stay as they are, or
// hashes already kept in case records no longer match. Number "1/2024" with court "X" and nothing
// else is hashed as "1/2024|X||||||".
std::string snapshot_hash(const CaseSnapshot& snapshot) {
  git::Sha256Digest digest;
  const auto optional = [&](const std::optional<std::string>& value) {
    if (value) digest.update(*value);
  };
  digest.update(snapshot.number);
  for (const auto* value : {&snapshot.court, &snapshot.section, &snapshot.stage, &snapshot.category}) {
    digest.update("|");
    optional(*value);
  }
  digest.update("|");
  for (const auto& party : snapshot.parties) {
    digest.update(party.name).update("/");
    optional(party.role);
    digest.update(";");
  }
  digest.update("|");
  for (const auto& hearing : snapshot.hearings) {
    optional(hearing.date);
    digest.update("/");
    optional(hearing.time);
    digest.update("/");
    optional(hearing.description);
    digest.update(";");
  }
  digest.update("|");
  for (const auto& appeal : snapshot.appeals) digest.update(appeal).update(";");
  return digest.hex();
}

// The number is not compared. Lists are compared in their stored order, so the same parties in
// another order count as a change.
std::vector<PortalChange> diff_snapshots(const CaseSnapshot& previous, const CaseSnapshot& current) {
  const auto same = [](const std::string& appeal) { return appeal; };
  std::vector<PortalChange> changes;
  record_change(changes, "stage", previous.stage, current.stage);
  record_change(changes, "court", previous.court, current.court);
  record_change(changes, "section", previous.section, current.section);
  record_change(changes, "category", previous.category, current.category);
  record_change(changes, "parties", list_text(previous.parties, party_label), list_text(current.parties, party_label));
  record_change(changes, "hearings", list_text(previous.hearings, hearing_text),
                list_text(current.hearings, hearing_text));
  record_change(changes, "appeals", list_text(previous.appeals, same), list_text(current.appeals, same));
  return changes;
}

std::optional<std::string> latest_hearing_date(const CaseSnapshot& snapshot) {
  std::optional<std::string> latest;
  for (const auto& hearing : snapshot.hearings) {
    if (!normalised(hearing.date)) continue;
    // Text order is time order for year-first dates: "2024-05-02" beats "2023-12-30". Of equal
    // dates the first stays, and the text is returned untrimmed.
    if (!latest || *hearing.date > *latest) latest = hearing.date;
  }
  return latest;
}

std::filesystem::path portal_snapshot_path(const std::filesystem::path& case_folder) {
  return case_folder / "portal-snapshot.json";
}

std::optional<CaseSnapshot> read_portal_snapshot(const std::filesystem::path& case_folder) {
  // The reader's message is dropped here, so the caller cannot tell a missing file from a damaged
  // one.
  auto snapshot = read_json_record<CaseSnapshot>(portal_snapshot_path(case_folder), "portal snapshot");
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

// The snapshot goes through the studio's record writer, so a failure names
// the temporary as every record write does.
StudioResult write_portal_snapshot(const std::filesystem::path& case_folder, const CaseSnapshot& snapshot) {
  return write_json_atomic(portal_snapshot_path(case_folder), snapshot);
}

}  // namespace qz::practice
