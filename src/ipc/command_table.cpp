#include "ipc/command_table.hpp"

#include <fmt/format.h>

#include "ipc/command_binding.hpp"

namespace qz::ipc {

void CommandTable::add(CommandDescriptor descriptor) {
  if (auto it = index_.find(descriptor.name); it != index_.end()) {
    const std::size_t at = it->second;
    index_.erase(it);
    rows_[at] = std::move(descriptor);
    bound_[at] = false;
    index_.emplace(rows_[at].name, at);
    return;
  }
  rows_.push_back(std::move(descriptor));
  bound_.push_back(false);
  // The vector may have moved its strings: rebuild the views.
  index_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

namespace {
std::string_view mode_word(CommandMode mode) {
  return mode == CommandMode::kSynchronous ? "synchronous" : "asynchronous";
}
}  // namespace

Result<void, std::string> CommandTable::bind(CommandBinding binding) {
  auto it = index_.find(binding.name);
  if (it == index_.end()) return fail(fmt::format("command `{}` is registered but not in the command list", binding.name));
  auto& row = rows_[it->second];
  if (row.mode != binding.kind) {
    return fail(fmt::format("command `{}` is listed as {} but its handler is {}", binding.name, mode_word(row.mode),
                            mode_word(binding.kind)));
  }
  if (bound_[it->second]) return fail(fmt::format("command `{}` is registered twice", binding.name));
  row.run_sync = std::move(binding.run_sync);
  row.make_task = std::move(binding.make_task);
  bound_[it->second] = true;
  return {};
}

const CommandDescriptor* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

}  // namespace qz::ipc
