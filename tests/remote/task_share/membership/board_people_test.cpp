// A board's roster, people and participants as the cloud sends them and as
// the interface receives them, and the invitation commands' input rules.

#include <gtest/gtest.h>

#include "board_devices.hpp"
#include "remote/task_share/membership/cloud_record_checks.hpp"
#include "remote/task_share/membership/member_roster.hpp"
#include "remote/task_share/membership/membership_commands.hpp"

namespace qz::remote {
namespace board_people_test {

using testing::BoardCloud;

constexpr char kBoard[] = "5b0c7d2e-8f1a-4c3b-9d6e-0a1b2c3d4e5f";
// Used both as the account of the signed-in device and as a member's account. The membership ids
// kA, kB and kC differ in their second character, so their sorted order is easy to read.
constexpr char kOwner[] = "11111111-1111-4111-8111-111111111111";
constexpr char kA[] = "1aaaaaaa-0000-4000-8000-000000000001";
constexpr char kB[] = "1bbbbbbb-0000-4000-8000-000000000002";
constexpr char kC[] = "1ccccccc-0000-4000-8000-000000000003";
constexpr char kAccount1[] = "2aaaaaaa-0000-4000-8000-000000000001";
constexpr char kAccount2[] = "2bbbbbbb-0000-4000-8000-000000000002";

TaskShareMemberWire member(const char* membership, const char* account, std::string name = "Name") {
  return {membership, account, std::move(name)};
}

// Reduces a roster check to one comparable string: the error text, or the first two characters of
// each membership id in the order returned. An accepted empty roster gives an empty string, which
// no refusal here does.
std::string roster_outcome(TaskShareMembersWire reply) {
  auto roster = check_board_member_roster(std::move(reply));
  if (!roster) return roster.error();
  std::string order;
  for (const auto& m : roster->members) order += m.membership_id.substr(0, 2) + " ";
  return order;
}

TEST(MemberRoster, IsSortedAndRefusesARepeatedMembershipOrAccountWhereverItStands) {
  struct Case {
    const char* name;
    TaskShareMembersWire reply;
    std::string expected;
  };
  // Repeated accounts are tried as neighbours and apart. In the second case, sorting by membership
  // puts accounts 1, 2, 1 in a row, so comparing neighbours after that sort would miss the repeat.
  // The counters come first: a generation of 0 is reported although the member's account is
  // malformed too. The name limit is 256 bytes counted before trimming, since 255 letters and two
  // spaces make 257 and are refused.
  const Case cases[] = {
      {"sorted", {{member(kB, kAccount2), member(kA, kAccount1)}, 3, 3}, "1a 1b "},
      {"empty", {{}, 1, 1}, ""},
      {"same membership",
       {{member(kA, kAccount1), member(kB, kAccount2), member(kA, kOwner)}, 3, 3},
       "Quillarbor Cloud returned a duplicate board member."},
      {"same account, neighbours",
       {{member(kA, kAccount1), member(kB, kAccount1)}, 3, 3},
       "Quillarbor Cloud returned a duplicate board member."},
      {"same account, apart",
       {{member(kA, kAccount1), member(kB, kAccount2), member(kC, kAccount1)}, 3, 3},
       "Quillarbor Cloud returned a duplicate board member."},
      {"three members, three accounts",
       {{member(kC, kOwner), member(kA, kAccount1), member(kB, kAccount2)}, 3, 3},
       "1a 1b 1c "},
      {"counters before members",
       {{member(kA, "NOT-A-UUID")}, 0, 3},
       "Task-sync membership generation is outside the uint53 range."},
      {"epoch after generation",
       {{}, 9007199254740991ULL, 9007199254740992ULL},
       "Task-sync key epoch is outside the uint53 range."},
      {"upper-case account",
       {{member(kA, "2AAAAAAA-0000-4000-8000-000000000001")}, 1, 1},
       "Task-sync identifiers must be canonical lowercase UUIDs."},
      {"blank name", {{member(kA, kAccount1, " \t ")}, 1, 1}, "Quillarbor Cloud returned an invalid board member."},
      {"256 bytes", {{member(kA, kAccount1, std::string(256, 'n'))}, 1, 1}, "1a "},
      {"257 bytes",
       {{member(kA, kAccount1, std::string(255, 'n') + "  ")}, 1, 1},
       "Quillarbor Cloud returned an invalid board member."},
  };
  for (const Case& c : cases) EXPECT_EQ(roster_outcome(c.reply), c.expected) << c.name;
}

TEST(MemberRoster, AReplyWithAnUndeclaredMemberDoesNotRead) {
  BoardCloud board;
  auto owner = board.device(kOwner);
  // The reply is correct but for one additional member, so the refusal shows that unknown members
  // are not ignored when a response is read.
  board.cloud.script(std::string("/v1/task-shares/") + kBoard + "/members", 200,
                     R"({"members":[],"membership_generation":1,"key_epoch":1,"extra":0})");
  auto listed = board.run(list_task_share_members(owner->context(), kBoard));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "Quillarbor Cloud returned an invalid task-sync response.");
}

TEST(BoardPeople, ListingsGiveTheInterfaceItsCamelCaseRecords) {
  BoardCloud board;
  board.cloud.add_board(kBoard, 2, 2);
  // The editor is added before the owner, and with spaces around the name, so that the listing
  // below shows both the order and the trimming.
  board.cloud.add_board_member(kBoard, {kB, kAccount2, "  Bea  ", "editor", "key_pending"});
  board.cloud.add_board_member(kBoard, {kA, kOwner, "Olive", "owner", "active"});
  auto owner = board.device(kOwner);

  auto people = board.run(list_task_share_people(owner->context(), kBoard));
  ASSERT_TRUE(people.has_value()) << people.error();
  // People come in the cloud's order, kB before kA, unlike the sorted roster. The account ids are
  // known to the cloud yet reach the interface as empty strings.
  EXPECT_EQ(json::encode_text(*people),
            std::string(R"([{"membershipId":")") + kB + R"(","memberAccountId":"","collaborationDisplayName":"Bea"},)" +
                R"({"membershipId":")" + kA + R"(","memberAccountId":"","collaborationDisplayName":"Olive"}])");

  // The spaces and the line break around the address are removed before it is sent; the listing
  // then gives back the bare address.
  ASSERT_TRUE(board.run(invite_task_share_member(owner->context(), kBoard, "  c@example.org\n")).has_value());
  auto participants = board.run(list_task_share_participants(owner->context(), kBoard));
  ASSERT_TRUE(participants.has_value()) << participants.error();
  ASSERT_EQ(participants->size(), 3u);
  // Sorted by id whatever the kind: the invitation's id sorts first.
  EXPECT_EQ((*participants)[0].email, "c@example.org");
  // With the invitation in front, the two members follow in id order, so kA comes before kB
  // although it was added later.
  EXPECT_EQ((*participants)[1].membership_id, kA);
  // The comparison stops after 57 characters, just where the invitation's id begins, because the
  // test does not fix that id. A missing membership id must be written as null, not left out.
  EXPECT_EQ(json::encode_text((*participants)[0]).substr(0, 57),
            R"({"kind":"invitation","membershipId":null,"invitationId":")");
}

TEST(BoardPeople, WithoutTheParticipantsRouteTheRosterGivesActiveEditors) {
  BoardCloud board;
  board.cloud.add_board(kBoard, 2, 2);
  board.cloud.add_board_member(kBoard, {kA, kOwner, "Olive", "owner", "active"});
  board.cloud.add_board_member(kBoard, {kB, kAccount2, "Bea", "editor", "active"});
  auto owner = board.device(kOwner);
  const std::string route = std::string("/v1/task-shares/") + kBoard + "/participants";

  // A 404 whose body is not even JSON stands for a cloud without this route, and the client then
  // turns to the member roster.
  board.cloud.script(route, 404, "<html></html>");
  auto fallback = board.run(list_task_share_participants(owner->context(), kBoard));
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  ASSERT_EQ(fallback->size(), 2u);
  // The roster records hold no role or state, so these are filled in. Even Olive, the board's
  // owner, is therefore reported as an active editor.
  for (const auto& member : *fallback) {
    EXPECT_EQ(member.role, "editor");
    EXPECT_EQ(member.state, "active");
  }

  // A 403 is a real answer from the route and must reach the caller as an error, without the
  // fallback. Its message is empty, so the text ends after the status.
  board.cloud.script(route, 403, R"({"error":{"code":"FORBIDDEN","message":""}})");
  EXPECT_EQ(board.run(list_task_share_participants(owner->context(), kBoard)).error(),
            "Quillarbor Cloud rejected the task-sync request (FORBIDDEN, HTTP 403).");
}

TEST(BoardPeople, ParticipantsThatBreakTheirKindAreRefusedWhole) {
  // The two valid records serve as templates. A member has a membership and account id but no
  // email; an invitation has its own id and an email but no member fields.
  const TaskShareParticipantWire good_member{"member", kA,           std::nullopt, kAccount1,
                                             "Ann",    std::nullopt, "editor",     "active"};
  const TaskShareParticipantWire good_invitation{"invitation", std::nullopt, kB,       std::nullopt,
                                                 std::nullopt, "a@b",        "editor", "requested"};
  EXPECT_TRUE(validate_participant_wire(good_member).has_value());
  EXPECT_TRUE(validate_participant_wire(good_invitation).has_value());
  auto owner_invitation = good_invitation;
  owner_invitation.role = "owner";
  auto pending_member = good_member;
  pending_member.state = "pending";
  auto long_name = good_member;
  // One byte over the 256 that the roster accepts for a name.
  long_name.collaboration_display_name = std::string(257, 'n');
  for (const auto& bad : {owner_invitation, pending_member, long_name}) {
    EXPECT_EQ(validate_participant_wire(bad).error(), "Quillarbor Cloud returned an invalid shared-board participant.");
  }

  // Of two faults, the role is named before an identifier, an identifier
  // before a field of the other kind.
  constexpr char kInvalid[] = "Quillarbor Cloud returned an invalid shared-board participant.";
  constexpr char kNotCanonical[] = "Task-sync identifiers must be canonical lowercase UUIDs.";
  // Puts the first group of kA in capitals, giving 1AAAAAAA-0000-4000-8000-000000000001: the same
  // UUID in a form that is not canonical.
  const std::string upper = std::string(kA).substr(0, 1) + "AAAAAAA" + std::string(kA).substr(8);
  struct Case {
    const char* name;
    TaskShareParticipantWire participant;
    const char* error;
  };
  // Starts from a valid member whose id is already wrong and lets the case add a second fault, so
  // the error returned tells which check runs first.
  auto member_with = [&](auto change) {
    auto p = good_member;
    p.membership_id = upper;
    change(p);
    return p;
  };
  // The same construction for an invitation, whose identifier is in another field.
  auto invitation_with = [&](auto change) {
    auto p = good_invitation;
    p.invitation_id = upper;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"member: role, then id", member_with([](auto& p) { p.role = "viewer"; }), kInvalid},
      {"member: id, then an invitation field", member_with([](auto& p) { p.email = "a@b"; }), kNotCanonical},
      {"invitation: role, then id", invitation_with([](auto& p) { p.role = "reader"; }), kInvalid},
      {"invitation: id, then a member field", invitation_with([&](auto& p) { p.membership_id = kC; }),
       kNotCanonical},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_participant_wire(c.participant).error(), c.error) << c.name;
}

TEST(Invitations, AddressesAndConfirmationsAreCheckedAsSent) {
  BoardCloud board;
  board.cloud.add_board(kBoard, 1, 1);
  auto owner = board.device(kOwner);
  // 318 letters and "@b" make 320 bytes, the longest address accepted; the added "c" below makes
  // 321.
  const std::string at_320 = std::string(318, 'a') + "@b";
  EXPECT_TRUE(board.run(invite_task_share_member(owner->context(), kBoard, at_320)).has_value());
  const std::string invalid = "Enter a valid email address to invite a collaborator.";
  EXPECT_EQ(board.run(invite_task_share_member(owner->context(), kBoard, at_320 + "c")).error(), invalid);
  EXPECT_EQ(board.run(invite_task_share_member(owner->context(), kBoard, "   ")).error(), invalid);
  EXPECT_EQ(board.run(invite_task_share_member(owner->context(), kBoard, "no-at-sign")).error(), invalid);

  const std::string invitations = std::string("/v1/task-shares/") + kBoard + "/invitations";
  // The address "a@" passes the input rule and the request goes out. It is the reply that is
  // refused, since its message holds nothing but spaces although requested is true.
  board.cloud.script(invitations, 200, R"({"requested":true,"message":"   "})");
  EXPECT_EQ(board.run(invite_task_share_member(owner->context(), kBoard, "a@")).error(),
            "Quillarbor Cloud could not accept the invitation request.");

  const std::string invitation = "1ddddddd-0000-4000-8000-000000000004";
  // The reply confirms the same UUID in capitals. The id is compared as text, so this does not
  // count as a confirmation of the invitation that was asked for.
  board.cloud.script(invitations + "/" + invitation, 200,
                     R"({"ok":true,"cancelled_invitation_id":"1DDDDDDD-0000-4000-8000-000000000004"})");
  EXPECT_EQ(board.run(cancel_task_share_invitation(owner->context(), kBoard, invitation)).error(),
            "Quillarbor Cloud did not confirm cancellation of that invitation.");
  // A scripted reply serves one request. This second call gets the fake cloud's own answer, which
  // repeats the id exactly, and succeeds.
  EXPECT_TRUE(board.run(cancel_task_share_invitation(owner->context(), kBoard, invitation)).has_value());
}

}  // namespace board_people_test
}  // namespace qz::remote
