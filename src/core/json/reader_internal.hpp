#pragma once
// What the reader's two ways of building a value tree share (reader.cpp, the
// checking steps; reader_tree.cpp, the fast path for well-formed text).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/value.hpp"

namespace qz::json::reader_internal {

// Finds a repeated key among the members of an object as it is read: by a
// linear look for the handful of members most objects have, through a hash
// index (made only for larger objects) past that, so a large object costs
// linear time. The linear look compares a word-sized fingerprint of each key
// (its length and its first and last bytes) before any key's bytes, so a new
// key costs one compare per member instead of one string compare each.
class MemberLookup {
 public:
  static constexpr std::size_t kLinearKeyLimit = 16;

  // The member already under `key`, or nullptr. The next appended() is for
  // this key.
  Value* find(Object& object, std::string_view key) {
    const std::size_t count = object.size();
    if (count < kLinearKeyLimit) {
      pending_ = fingerprint(key);
      for (std::size_t k = 0; k < count; ++k) {
        if (fingerprints_[k] != pending_) continue;
        Object::Entry& entry = *(object.begin() + static_cast<std::ptrdiff_t>(k));
        if (entry.first == key) return &entry.second;
      }
      return nullptr;
    }
    return find_indexed(object, key);
  }

  // After a member under the key last looked for was appended as the
  // object's last.
  void appended(const Object& object, std::string_view key) {
    const std::size_t at = object.size() - 1;
    if (at < kLinearKeyLimit) {
      fingerprints_[at] = pending_;
    } else if (index_) {
      index_->emplace(std::string(key), at);
    }
  }

 private:
  [[gnu::noinline]] Value* find_indexed(Object& object, std::string_view key) {
    if (!index_) {
      index_.emplace();
      for (std::size_t k = 0; k < object.size(); ++k) index_->emplace(object.entries()[k].first, k);
    }
    const auto it = index_->find(std::string(key));
    if (it == index_->end()) return nullptr;
    return &(object.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
  }

  // Equal keys have equal fingerprints; most unequal keys of one object
  // differ in length or in their first or last eight bytes.
  static std::uint64_t fingerprint(std::string_view key) {
    const std::size_t n = key.size();
    const char* p = key.data();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t first = 0;
      std::uint32_t last = 0;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      head = first;
      tail = last;
    } else if (n > 0) {
      head = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 8);
      tail = static_cast<unsigned char>(p[n / 2]);
    }
    return (head ^ ((tail << 29) | (tail >> 35))) + n * 0x9E3779B97F4A7C15ULL;
  }

  std::uint64_t fingerprints_[kLinearKeyLimit];
  std::uint64_t pending_ = 0;
  std::optional<std::unordered_map<std::string, std::size_t>> index_;
};

}  // namespace qz::json::reader_internal
