/*
 * Measures a board snapshot's canonical text and refuses one too long for a single frame.
 */
#include "remote/task_share/engine/board_capacity.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/engine/closed_schema.hpp"

namespace qz::remote {

Result<std::size_t, std::string> encoded_board_state_size(const TaskSyncV2Snapshot& snapshot) {
  // The state built here is thrown away; the call is made for its rule check, so a broken rule is
  // reported before any size.
  QZ_TRY_VOID(build_board_state(snapshot));
  QZ_TRY(std::string text, encode_canonical_json(json::encode(snapshot)));
  return text.size();
}

Result<void, std::string> require_board_capacity(const TaskSyncV2Snapshot& snapshot) {
  QZ_TRY(std::size_t size, encoded_board_state_size(snapshot));
  // A text of exactly the limit still fits.
  if (size > kLargestFramePlaintext) {
    return fail(fmt::format(
        "The shared task board is full: its encrypted state would take {} bytes, more than the {} one board snapshot "
        "can hold. Shorten or merge tasks on this board before adding more.",
        size, kLargestFramePlaintext));
  }
  return {};
}

}  // namespace qz::remote
