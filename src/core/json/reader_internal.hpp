#pragma once
// What the reader's two ways of building a value tree share (reader.cpp, the
// checking steps; reader_tree.cpp, the fast path for well-formed text).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"

namespace qz::json::reader_internal {

// Finds a repeated key among the members of an object as it is read: by a
// linear look for the handful of members most objects have, through a hash
// index (made only for larger objects) past that, so a large object costs
// linear time.
class MemberLookup {
 public:
  static constexpr std::size_t kLinearKeyLimit = 16;

  // The member already under `key`, or nullptr.
  Value* find(Object& object, std::string_view key) {
    if (object.size() <= kLinearKeyLimit) return object.find(key);
    if (!index_) {
      index_.emplace();
      for (std::size_t k = 0; k < object.size(); ++k) index_->emplace(object.entries()[k].first, k);
    }
    const auto it = index_->find(std::string(key));
    if (it == index_->end()) return nullptr;
    return &(object.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
  }

  // After a member under `key` was appended as the object's last.
  void appended(const Object& object, std::string_view key) {
    if (index_) index_->emplace(std::string(key), object.size() - 1);
  }

 private:
  std::optional<std::unordered_map<std::string, std::size_t>> index_;
};

}  // namespace qz::json::reader_internal
