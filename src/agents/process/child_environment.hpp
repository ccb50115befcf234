#pragma once
// The environment an agent child is started with, built up name by name.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::agents {

// An environment under construction, in order; names are unique.
class ChildEnvironment {
 public:
  // From "NAME=value" entries (the process's environ).
  static ChildEnvironment from_entries(const std::vector<std::string>& entries);
  static ChildEnvironment from_process();

  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  void clear() { variables_.clear(); }
  [[nodiscard]] const std::string* find(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> entries() const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& variables() const { return variables_; }

 private:
  std::vector<std::pair<std::string, std::string>> variables_;
};

}  // namespace qz::agents
