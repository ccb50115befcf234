#pragma once
// CommandTable: every IPC command name the core accepts, matched exactly
// (byte for byte, case-sensitive, no trimming or aliases).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "ipc/command_descriptor.hpp"

namespace qz::ipc {
struct CommandBinding;
}

namespace qz::ipc {

class CommandTable {
 public:
  // Names are 9 to 56 bytes long; anything outside is unknown without lookup.
  static constexpr std::size_t kMinNameLength = 9;
  static constexpr std::size_t kMaxNameLength = 56;

  // Makes room for `rows` rows, so that adding them moves nothing and never
  // rehashes the index.
  void reserve(std::size_t rows);

  // Adds a row; a name already present is replaced (a built command takes the
  // place of its not-yet-implemented entry).
  void add(CommandDescriptor descriptor);

  // Puts a built handler into the row of its name, which keeps its subsystem,
  // mode and parameter marker. Fails, naming the command, when the name has no
  // row, when the handler's kind (synchronous or asynchronous) is not the
  // row's mode, or when the row is bound already.
  Result<void, std::string> bind(CommandBinding binding);

  [[nodiscard]] const CommandDescriptor* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return rows_.size(); }
  [[nodiscard]] const std::vector<CommandDescriptor>& rows() const { return rows_; }

 private:
  // Looks names up as string_view without building a string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::vector<CommandDescriptor> rows_;
  std::vector<bool> bound_;  // per row: a handler was bound by bind()
  // Owns its keys, so growing rows_ never invalidates the index: each add
  // costs O(1) and registering the whole surface is linear.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace qz::ipc
