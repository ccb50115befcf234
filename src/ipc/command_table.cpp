/*
 * Keeps the rows in a vector, with a parallel bound flag per row and an index from name to
 * position. Rows are laid down first by add(); bind() then fills in their handlers, and lookups go
 * through the same index.
 */
#include "ipc/command_table.hpp"

#include <fmt/format.h>

#include "ipc/command_binding.hpp"

namespace qz::ipc {

void CommandTable::reserve(std::size_t rows) {
  rows_.reserve(rows);
  bound_.reserve(rows);
  index_.reserve(rows);
}

void CommandTable::add(CommandDescriptor descriptor) {
  if (auto it = index_.find(std::string_view(descriptor.name)); it != index_.end()) {
    rows_[it->second] = std::move(descriptor);
    // A replaced row loses its bound mark, so bind() accepts a handler for it again.
    bound_[it->second] = false;
    return;
  }
  index_.emplace(descriptor.name, rows_.size());
  rows_.push_back(std::move(descriptor));
  bound_.push_back(false);
}

namespace {
std::string_view mode_word(CommandMode mode) {
  return mode == CommandMode::kSynchronous ? "synchronous" : "asynchronous";
}
}  // namespace

Result<void, std::string> CommandTable::bind(CommandBinding binding) {
  auto it = index_.find(std::string_view(binding.name));
  if (it == index_.end()) return fail(fmt::format("command `{}` is registered but not in the command list", binding.name));
  auto& row = rows_[it->second];
  // Every check comes before the first write, so a failed bind leaves the row as it was.
  if (row.mode != binding.kind) {
    return fail(fmt::format("command `{}` is listed as {} but its handler is {}", binding.name, mode_word(row.mode),
                            mode_word(binding.kind)));
  }
  if (bound_[it->second]) return fail(fmt::format("command `{}` is registered twice", binding.name));
  row.run_sync = std::move(binding.run_sync);
  row.make_task = std::move(binding.make_task);
  row.task_start = binding.task_start;
  bound_[it->second] = true;
  return {};
}

// The pointer aims into rows_, so a later add() that grows the vector invalidates it.
const CommandDescriptor* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

}  // namespace qz::ipc
