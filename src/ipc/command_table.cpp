#include "ipc/command_table.hpp"

namespace qz::ipc {

void CommandTable::add(CommandDescriptor descriptor) {
  if (auto it = index_.find(descriptor.name); it != index_.end()) {
    auto& row = rows_[it->second];
    index_.erase(it);
    row = std::move(descriptor);
    index_.emplace(row.name, static_cast<std::size_t>(&row - rows_.data()));
    return;
  }
  rows_.push_back(std::move(descriptor));
  // The vector may have moved its strings: rebuild the views.
  index_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
}

const CommandDescriptor* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

}  // namespace qz::ipc
