#include "agents/process/ownership_receipt_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/process/ownership_registration.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "platform/process/contained_spawn.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

TEST(OwnershipReceiptCheckTest, SessionWithALiveProcessIsRefusedUntilItEnds) {
  qz::testing::OwnershipStoreFixture store;
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
  auto held = process::spawn_held({.argv = {"/bin/sleep", "100"}});
  ASSERT_THAT(held, IsOk());
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  const auto pid = static_cast<std::uint32_t>(*child->id());
  auto record = persist_process_ownership_record(store.context, pid, OwnedProcessKind::kLanguageServer, "s-1", {});
  ASSERT_THAT(record, IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"),
              HasError("session s-1 still owns process " + std::to_string(pid) + " through registration " +
                       record->record_id));
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-2"), IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "a\x01"), HasError("invalid Quillarbor session id \"a\\u{1}\""));
  ASSERT_THAT(child->kill(), IsOk());
  ASSERT_THAT(child->wait_blocking(), IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
}

}  // namespace
}  // namespace qz::agents
