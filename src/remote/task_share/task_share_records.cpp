/*
 * Writes the two member records for the interface, once as text through a Writer and once as a
 * Value tree. These functions hide the ones inherited from RecordCodec, while the snake-case names
 * in RecordTraits stay in use for reading: membership_id comes in and membershipId goes out. The
 * keys are spelled out by hand in both forms, so a new field has to be added to the traits, to
 * write and to to_value alike.
 */
#include "remote/task_share/task_share_records.hpp"

namespace qz::json {

void Codec<remote::TaskShareMemberStateWire>::write(Writer& w, const remote::TaskShareMemberStateWire& v) {
  w.begin_object();
  w.key("membershipId");
  w.string(v.membership_id);
  w.key("memberAccountId");
  w.string(v.member_account_id);
  w.key("state");
  w.string(v.state);
  w.end_object();
}

Value Codec<remote::TaskShareMemberStateWire>::to_value(const remote::TaskShareMemberStateWire& v) {
  return Value(Object{{"membershipId", v.membership_id},
                      {"memberAccountId", v.member_account_id},
                      {"state", v.state}});
}

void Codec<remote::TaskShareMemberRemovalWire>::write(Writer& w, const remote::TaskShareMemberRemovalWire& v) {
  w.begin_object();
  w.key("ok");
  w.boolean(v.ok);
  w.key("receiptId");
  // An absent receipt is still written, as null, so the key is present in each answer; to_value
  // does the same with an empty Value.
  if (v.receipt_id) {
    w.string(*v.receipt_id);
  } else {
    w.null();
  }
  w.key("removedMembershipId");
  w.string(v.removed_membership_id);
  w.key("highWater");
  w.integer(v.high_water);
  w.key("membershipGeneration");
  w.integer(v.membership_generation);
  w.key("keyEpoch");
  w.integer(v.key_epoch);
  w.key("keyState");
  w.string(v.key_state);
  w.key("memberStates");
  w.begin_array();
  for (const auto& member : v.member_states) Codec<remote::TaskShareMemberStateWire>::write(w, member);
  w.end_array();
  w.end_object();
}

Value Codec<remote::TaskShareMemberRemovalWire>::to_value(const remote::TaskShareMemberRemovalWire& v) {
  Array members;
  members.reserve(v.member_states.size());
  // Each member goes through its own codec, so nested entries get camelCase keys too.
  for (const auto& member : v.member_states) members.push_back(Codec<remote::TaskShareMemberStateWire>::to_value(member));
  return Value(Object{{"ok", v.ok},
                      {"receiptId", v.receipt_id ? Value(*v.receipt_id) : Value()},
                      {"removedMembershipId", v.removed_membership_id},
                      {"highWater", v.high_water},
                      {"membershipGeneration", v.membership_generation},
                      {"keyEpoch", v.key_epoch},
                      {"keyState", v.key_state},
                      {"memberStates", std::move(members)}});
}

}  // namespace qz::json
