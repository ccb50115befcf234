/*
 * Answers that the list is local for whatever task it gets, reading none of its arguments, so the
 * caller does the write.
 */
#include "lifecycle/project_tasks/shared_board_save.hpp"

namespace qz::lifecycle {

Result<std::optional<storage::ProjectTask>, std::string> save_on_shared_board(storage::Database&,
                                                                              const storage::ProjectTask&,
                                                                              std::int64_t) {
  // A success holding an empty optional, which is different from an error: an error would mean
  // that the board refused.
  return std::optional<storage::ProjectTask>{};
}

}  // namespace qz::lifecycle
