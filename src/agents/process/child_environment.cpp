/*
 * Holds an environment as an ordered list of name and value pairs; insertions go through set,
 * which keeps names unique.
 */
#include "agents/process/child_environment.hpp"

extern char** environ;

namespace qz::agents {

ChildEnvironment ChildEnvironment::from_entries(const std::vector<std::string>& entries) {
  ChildEnvironment env;
  for (const auto& entry : entries) {
    auto equals = entry.find('=');
    // Drops entries with no '=' or an empty name. Only the first '=' splits, so "A=b=c" gives A
    // the value "b=c".
    if (equals == std::string::npos || equals == 0) continue;
    env.set(std::string_view(entry).substr(0, equals), entry.substr(equals + 1));
  }
  return env;
}

ChildEnvironment ChildEnvironment::from_process() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return from_entries(entries);
}

// Replacing a value keeps the variable's place in the order, so of duplicate entries the last
// value wins at the first one's position.
void ChildEnvironment::set(std::string_view name, std::string value) {
  for (auto& [existing, existing_value] : variables_) {
    if (existing == name) {
      existing_value = std::move(value);
      return;
    }
  }
  variables_.emplace_back(std::string(name), std::move(value));
}

void ChildEnvironment::remove(std::string_view name) {
  std::erase_if(variables_, [name](const auto& variable) { return variable.first == name; });
}

// The pointer refers into the list: a later set, remove or clear can invalidate it.
const std::string* ChildEnvironment::find(std::string_view name) const {
  for (const auto& [existing, value] : variables_) {
    if (existing == name) return &value;
  }
  return nullptr;
}

std::vector<std::string> ChildEnvironment::entries() const {
  std::vector<std::string> out;
  out.reserve(variables_.size());
  for (const auto& [name, value] : variables_) out.push_back(name + "=" + value);
  return out;
}

}  // namespace qz::agents
