/*
 * Pins which UUID texts and which integers the task-sync code accepts, and the exact error text
 * for those it refuses. The integer checks share the upper bound 2^53 - 1 but differ in how they
 * treat zero and negative values and in their wording, so they cannot be swapped for one another.
 */
#include "remote/task_share/crypto/identifiers.hpp"

#include <gtest/gtest.h>

namespace qz::remote {
namespace {

TEST(TaskSyncIdentifiers, OnlyTheCanonicalFormWithAVersionFrom1To8) {
  // The first digit of the third group is the version: 4 and 7 pass, while 0, 9 and f fail. The
  // first digit of the fourth group is not restricted, as 0 and c pass there. One uppercase digit
  // is enough to refuse a text.
  const std::pair<std::string_view, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"017f22e2-79b0-7cc3-98c4-dc0c0c07398f", true},
      {"0f8fad5b-d9cb-469f-0165-70867728950e", true},
      {"0f8fad5b-d9cb-469f-c165-70867728950e", true},
      {"0f8fad5b-d9cb-469F-a165-70867728950e", false},
      {"00000000-0000-0000-0000-000000000000", false},
      {"0f8fad5b-d9cb-969f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-f69f-a165-70867728950e", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
  };
  for (const auto& [text, canonical] : cases) {
    EXPECT_EQ(require_canonical_uuid(text).has_value(), canonical) << text;
  }
  EXPECT_EQ(require_canonical_uuid("x").error(), "Task-sync identifiers must be canonical lowercase UUIDs.");
}

TEST(TaskSyncIdentifiers, TheFourRangeChecksKeepTheirOwnRangesAndTexts) {
  EXPECT_TRUE(require_safe_integer(1, "key epoch").has_value());
  EXPECT_TRUE(require_safe_integer(9007199254740991ULL, "key epoch").has_value());
  EXPECT_EQ(require_safe_integer(0, "membership generation").error(),
            "Task-sync membership generation is outside the uint53 range.");
  EXPECT_FALSE(require_safe_integer(9007199254740992ULL, "key epoch").has_value());

  // Comparing the result with a number also proves success, since a result holding an error equals
  // no value. Unlike the check above, this one accepts 0, and it words a negative value
  // differently from one that is too large.
  EXPECT_EQ(require_safe_counter(0, "sync cursor"), 0U);
  EXPECT_EQ(require_safe_counter(-1, "key epoch").error(), "The decrypted task board has an invalid key epoch.");
  EXPECT_EQ(require_safe_counter(9007199254740992LL, "key epoch").error(),
            "A task has an invalid key epoch for encrypted sharing.");
  EXPECT_EQ(require_safe_counter(9007199254740991LL, "key epoch"), 9007199254740991ULL);

  // Here a negative value gets the same wording that the counter check keeps for values that are
  // too large.
  EXPECT_EQ(require_json_safe_integer(-1, "update time").error(),
            "A task has an invalid update time for encrypted sharing.");
  EXPECT_EQ(require_json_safe_integer(9007199254740991LL, "update time"), 9007199254740991ULL);

  // 2^63 is one above the largest signed 64-bit value and gets the wording of a negative counter,
  // while 2^53 gets the wording of one that is too large. A value in range comes back unchanged,
  // despite the function's name.
  EXPECT_EQ(invalid_board_field_error(1ULL << 63U, "creation time").error(),
            "The decrypted task board has an invalid creation time.");
  EXPECT_EQ(invalid_board_field_error(1ULL << 53U, "creation time").error(),
            "A task has an invalid creation time for encrypted sharing.");
  EXPECT_EQ(invalid_board_field_error(7, "creation time"), 7);
}

}  // namespace
}  // namespace qz::remote
