// The shell check a stored operation passes, and the journal behind it.

#include <gtest/gtest.h>

#include <functional>

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/operation_shell.hpp"
#include "support/session_database.hpp"

namespace qz::remote {
namespace operation_shell_test {

// Encodes 32 bytes of which only the first varies, giving ids of a digest's length whose order is
// easy to set: byte 1 encodes to text starting "AQ" and byte 2 to text starting "Ag", so
// asset_id(1) sorts before asset_id(2).
std::string asset_id(unsigned char first) {
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(first);
  return base64url_encode(std::string_view(bytes));
}

// Builds the smallest operation the check accepts. The asset references and schema version keep
// their defaults, so the "as built" row also proves that those defaults are valid.
remote::QueuedTaskSyncOperation shell() {
  remote::QueuedTaskSyncOperation op;
  op.shared_project_id = "b-1";
  op.operation_id = "op-1";
  op.actor_device_id = "dev-1";
  op.operation_class = "task.restore";
  op.ciphertext = "c";
  op.ciphertext_hash = "h";
  op.signature = "s";
  op.membership_generation = 1;
  op.key_epoch = 1;
  return op;
}

TEST(OperationShell, RefusesWhatCannotBeAStoredOperation) {
  const std::string invalid = "Task-sync operation shell is invalid.";
  const std::string refs = "Task-sync operation asset references are invalid.";
  const std::string a = asset_id(1);
  const std::string b = asset_id(2);
  struct Case {
    const char* name;
    std::function<void(remote::QueuedTaskSyncOperation&)> change;
    std::string expected;
  };
  // Two sentences are told apart here. Text that is not a JSON array of strings gets the
  // references sentence, while a readable list that repeats or descends gets the general one.
  // Class names are case-sensitive, and a generation must be above 0. An empty expected string
  // means the operation is accepted.
  const Case cases[] = {
      {"as built", [](auto&) {}, ""},
      {"two ascending refs", [&](auto& op) { op.asset_refs_json = "[\"" + a + "\",\"" + b + "\"]"; }, ""},
      {"empty signature", [](auto& op) { op.signature.clear(); }, invalid},
      {"generation 0", [](auto& op) { op.membership_generation = 0; }, invalid},
      {"empty refs text", [](auto& op) { op.asset_refs_json.clear(); }, refs},
      {"refs object", [](auto& op) { op.asset_refs_json = "{}"; }, refs},
      {"ref number", [](auto& op) { op.asset_refs_json = "[1]"; }, refs},
      {"refs repeated", [&](auto& op) { op.asset_refs_json = "[\"" + a + "\",\"" + a + "\"]"; }, invalid},
      {"refs descending", [&](auto& op) { op.asset_refs_json = "[\"" + b + "\",\"" + a + "\"]"; }, invalid},
      {"class case", [](auto& op) { op.operation_class = "Task.Create"; }, invalid},
      {"schema", [](auto& op) { op.schema_version = 1; }, invalid},
  };
  for (const Case& c : cases) {
    // Each row changes a fresh shell, so one row's damage cannot cause the next row's refusal.
    auto op = shell();
    c.change(op);
    auto checked = check_operation_shell(op);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.name;
  }
  std::string many = "[";
  // The conditional supplies the separator together with the opening quote, so the first id has no
  // comma before it. The loop yields 257 references.
  for (int i = 0; i < 257; ++i) many += (i ? ",\"" : "\"") + asset_id(static_cast<unsigned char>(i % 256)) + "\"";
  auto op = shell();
  op.asset_refs_json = many + "]";
  EXPECT_EQ(check_operation_shell(op).error(), invalid);
}

TEST(OperationShell, ARefusedShellIsNeverJournaled) {
  qz::testing::SessionDatabase db;
  auto op = shell();
  op.ciphertext.clear();
  // The error is the shell check's own sentence, so the journal call hands the refusal through
  // unchanged. The intact shell is then accepted by the same database under the same operation id.
  EXPECT_EQ(journal_checked_inbox_operation(*db.database(), op, 1, 1).error(), "Task-sync operation shell is invalid.");
  EXPECT_TRUE(journal_checked_inbox_operation(*db.database(), shell(), 1, 1).has_value());
}

}  // namespace operation_shell_test
}  // namespace qz::remote
