/*
 * Checks the validation of a recovery snapshot, a JSON text that must agree with the run ID,
 * session IDs and provider passed beside it. One valid text serves as the template: with() swaps a
 * piece of it, and validate() checks the result against fixed values and returns "ok" or the
 * displayed error. The cases can therefore compare plain strings.
 */
#include "git/handover/store/handover_recovery_snapshot.hpp"

#include "core/app_error.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::git {
namespace {

// The unknown member "extra" and the empty draft are there on purpose: neither makes a snapshot
// invalid.
constexpr std::string_view kValidSnapshot =
    R"({"version":1,"run":{"id":"run-1","sourceSessionId":"src","targetSessionId":"dst","phase":"executing",)"
    R"("target":{"provider":"codex","model":"gpt-5"}},"composer":{"draft":"","attachments":[]},"extra":true})";

// Replaces the first match only. Keep the quotes in the search text: "target": with its quotes
// does not match targetSessionId. If the text is not found, the check fails and replace throws, so
// a changed template cannot leave a case testing the unchanged text.
std::string with(std::string_view from, std::string_view to) {
  std::string text(kValidSnapshot);
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

std::string validate(const std::string& payload, std::optional<std::string> target = "dst") {
  auto checked = validate_handover_recovery_snapshot(payload, "run-1", "src", target, "codex");
  return checked.has_value() ? "ok" : checked.error().display();
}

// Builds a list of empty objects, so a count of 2 gives [{},{}]. The attachment cases depend only
// on how many there are.
std::string attachments(int count) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) list += (i > 0 ? ",{}" : "{}");
  return with("\"attachments\":[]", "\"attachments\":" + list + "]");
}

// Each check in its order, with the first failing one deciding the message.
TEST(HandoverRecoverySnapshot, ChecksInOrder) {
  const std::string lead = "Database error: Invalid handover recovery snapshot: ";
  // Fills the valid text up to the size limit. The closing brace is cut off, a pad member is
  // opened, and the 2 held back leave room for its closing quote and the brace. One more blank
  // would still be valid JSON, so the next case can fail on size alone.
  const std::string padded_to_limit = [] {
    std::string head(kValidSnapshot.substr(0, kValidSnapshot.size() - 1));
    head += ",\"pad\":\"";
    return head + std::string(kMaxHandoverRecoverySnapshotBytes - head.size() - 2, 'x') + "\"}";
  }();
  ASSERT_EQ(padded_to_limit.size(), kMaxHandoverRecoverySnapshotBytes);
  // The version must be the integer 1, so 1.0 and "1" are refused, and an array, which has no
  // version member, ends at the same check. Misspelled member names keep the JSON valid while the
  // member goes missing. IDs are compared with case, so "SRC" is not "src".
  const struct {
    const char* name;
    std::string payload;
    std::string expected;
  } cases[] = {
      {"valid", std::string(kValidSnapshot), "ok"},
      {"exactly 512 KiB", padded_to_limit, "ok"},
      {"one byte more", padded_to_limit + " ", lead + "payload is empty or exceeds 512 KiB"},
      {"empty", "", lead + "payload is empty or exceeds 512 KiB"},
      {"not JSON", "{\"version\":", "JSON"},
      {"version 1.0", with("\"version\":1", "\"version\":1.0"), lead + "unsupported version"},
      {"version as text", with("\"version\":1", "\"version\":\"1\""), lead + "unsupported version"},
      {"root is an array", "[1]", lead + "unsupported version"},
      {"no run", with("\"run\":", "\"nur\":"), lead + "run is missing"},
      {"no target", with("\"target\":", "\"tagret\":"), lead + "target is missing"},
      {"other run id", with("\"run-1\"", "\"run-2\""), lead + "durable identity/configuration mismatch"},
      {"other source", with("\"src\"", "\"SRC\""), lead + "durable identity/configuration mismatch"},
      {"other target", with("\"dst\"", "\"other\""), lead + "durable identity/configuration mismatch"},
      {"other provider", with("\"codex\"", "\"grok\""), lead + "durable identity/configuration mismatch"},
      {"empty model", with("\"gpt-5\"", "\"\""), lead + "durable identity/configuration mismatch"},
      {"column phase", with("\"executing\"", "\"preparing\""), lead + "durable identity/configuration mismatch"},
      {"no composer", with("\"composer\":", "\"composr\":"), lead + "composer is missing"},
      {"no draft", with("\"draft\":\"\",", ""), lead + "composer payload is malformed"},
      {"20 attachments", attachments(20), "ok"},
      {"21 attachments", attachments(21), lead + "composer payload is malformed"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // "JSON" is a marker, not a message. The parser's own words follow the prefix, so only the
    // prefix is compared.
    if (test.expected == "JSON") {
      EXPECT_THAT(validate(test.payload), ::testing::StartsWith("Database error: Invalid handover recovery snapshot JSON: "));
    } else {
      EXPECT_EQ(validate(test.payload), test.expected);
    }
  }
}

// A run without a target must not name one in its snapshot; null (or no
// member) is what such a run stores.
TEST(HandoverRecoverySnapshot, RunWithoutTarget) {
  const std::string mismatch = "Database error: Invalid handover recovery snapshot: durable identity/configuration mismatch";
  EXPECT_EQ(validate(std::string(kValidSnapshot), std::nullopt), mismatch);
  EXPECT_EQ(validate(with("\"dst\"", "null"), std::nullopt), "ok");
  EXPECT_EQ(validate(with("\"targetSessionId\":\"dst\",", ""), std::nullopt), "ok");
  // The rule works in the other direction too: a run that has a target refuses a snapshot whose
  // target is null.
  EXPECT_EQ(validate(with("\"dst\"", "null"), "dst"), mismatch);
}

}  // namespace
}  // namespace qz::git
