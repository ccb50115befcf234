// The registration order of managed state from declared needs: catches an
// entry registered before what it needs, an order that depends on anything
// but the input, and a bad table that starts instead of naming its fault.

#include "ipc/state_order.hpp"

#include <gmock/gmock.h>

#include <string>

#include "core/panic/panic.hpp"

namespace qz::ipc {
namespace {

using ::testing::ElementsAre;

StateEntry entry(std::string_view name, std::vector<std::string_view> needs = {}) {
  return {name, std::move(needs), [](const StateContext&) {}};
}

std::vector<std::string_view> names(const std::vector<StateEntry>& entries) {
  std::vector<std::string_view> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

constexpr std::string_view kGiven[] = {"Database"};

TEST(StateOrderTest, EachEntryFollowsWhatItNeedsAndTiesKeepTheirOrder) {
  // C needs D (declared after it) and the given database; B needs nothing.
  auto ordered = order_by_needs({entry("A"), entry("C", {"D", "Database"}), entry("B"), entry("D", {"A"})}, kGiven, {});
  EXPECT_THAT(names(ordered), ElementsAre("A", "B", "D", "C"));
}

TEST(StateOrderTest, LeadingEntriesGoFirstInTheirOrderOnceTheirNeedsAllow) {
  constexpr std::string_view kLeading[] = {"Root", "Second", "Third"};
  // Third needs X, so X goes just before it; Second, declared last, still
  // comes right after Root.
  auto ordered = order_by_needs({entry("X"), entry("Third", {"X"}), entry("Y", {"Root"}), entry("Root"),
                                 entry("Second")},
                                kGiven, kLeading);
  EXPECT_THAT(names(ordered), ElementsAre("Root", "Second", "X", "Third", "Y"));
}

TEST(StateOrderTest, ABadTableNamesBothEnds) {
  constexpr std::string_view kLeading[] = {"Absent"};
  struct Case {
    std::string what;
    std::vector<StateEntry> entries;
    std::span<const std::string_view> leading;
    std::string message;
  };
  const Case cases[] = {
      {"missing provider", {entry("A"), entry("B", {"Gone"})}, {},
       "managed state 'B' needs 'Gone', which no subsystem registers"},
      {"cycle", {entry("Free"), entry("Lead", {"A"}), entry("A", {"B"}), entry("B", {"A"})}, {},
       "managed state cycle: A needs B needs A"},
      {"needs itself", {entry("A", {"A"})}, {}, "managed state cycle: A needs A"},
      {"registered twice", {entry("A"), entry("A")}, {}, "managed state 'A' is registered twice"},
      {"leading name nobody registers", {entry("A")}, kLeading,
       "managed state 'Absent' is registered first, but no subsystem registers it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)order_by_needs(c.entries, kGiven, c.leading);
      ADD_FAILURE() << "the table was accepted";
    } catch (const Panic& panic) {
      EXPECT_EQ(panic.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace qz::ipc
