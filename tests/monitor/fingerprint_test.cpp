/*
 * Pins down how a message is reduced to a stable text and how that text, together with the
 * environment, becomes a fingerprint. Messages that differ only in times, ids, numbers, case or
 * spacing have to fall together, and a change to those rules can shift the digests expected below.
 */
#include "monitor/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::monitor {
namespace {

TEST(MessageFingerprint, NormalisesTimesIdsNumbersQuotesAndSpace) {
  const std::string long_quote(50, 'q');
  // Eight digits in a row already count as a hex id, while the short 0x1f only has its digits
  // replaced. Lines after the first are ignored, so a message that starts with a line break comes
  // out empty.
  const struct {
    std::string message;
    std::string normalised;
  } cases[] = {
      {"ERROR  Timeout after 3000ms at 2024-05-01T10:20:30.123Z for 3F2B8C1E-9D4A-4B7E-8F00-1C2D3E4F5A6B (req "
       "0x1f)\n    at stack.frame()",
       "error timeout after <n>ms at <ts> for <uuid> (req <n>x<n>f)"},
      {"user 12345678 said 'short'", "user <hex> said 'short'"},
      {"2024-05-01 10:20:30+02:00 job 7 done", "<ts> job <n> done"},
      {"bad \"" + long_quote + "\" id deadbeef00", "bad \"" + std::string(40, 'q') + "\u2026\" id <hex>"},
      {"\nsecond line only", ""},
      {"  Trailing\r\nnext", "trailing"},
      // Full Unicode lower-casing and white space, digits of other scripts.
      {"\u00C9CHEC\u00A0\u0663 fois", "\u00E9chec <n> fois"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_message(c.message), c.normalised) << c.message;
}

TEST(MessageFingerprint, MatchesKnownDigestsAndCutsAtCharacters) {
  EXPECT_EQ(message_fingerprint("prod", "abc"), "3ae7c4ed7150f62237e0cbfa24fd9f15");
  EXPECT_EQ(message_fingerprint("prod", "user 12345678 said 'short'"), "6b37fd1ef6da9d2ac09df3f1eb27d5e7");
  EXPECT_NE(message_fingerprint("dev", "abc"), message_fingerprint("prod", "abc"));
  EXPECT_EQ(message_fingerprint("prod", "Disk FULL  on\tnode\nstack a"),
            message_fingerprint("prod", "disk full on node"));

  // 300 characters of two bytes each: the cut counts characters.
  std::string wide;
  for (int i = 0; i < 301; ++i) wide += "\u00E9";
  const std::string normalised = normalize_message(wide + " tail");
  EXPECT_EQ(normalised.size(), 600u);
  // The 301st letter is already past the cut, so the x or y after it cannot change the
  // fingerprint.
  EXPECT_EQ(message_fingerprint("prod", wide + "x"), message_fingerprint("prod", wide + "y"));
}

}  // namespace
}  // namespace qz::monitor
