#pragma once
// FieldArena: the memory a connection's header fields live in, taken again
// by each request on a kept-alive connection instead of from the heap: a
// request's fields and its response's are a dozen small blocks that all go
// when the exchange ends.
//
// A bump arena: blocks come from its storage in order and are handed back
// in any order; once every block is back the next one starts at the front
// again. The storage is sized by what the connection's exchanges asked for:
// a fresh connection's first request takes its fields from the heap, and
// once they are all back the storage grows to hold that much (up to
// kMostBytes), so that the next exchange of its size needs the heap no more.
// A block that does not fit comes from the heap: no request is refused for
// want of room.
//
// FieldAllocator is the allocator Beast's field table takes. One made
// without an arena uses the heap; a copy of a message gets the heap too, so
// that only messages built on the connection ever use its arena, and they
// end before it does.

#include <cstddef>
#include <memory>
#include <type_traits>

namespace qz::loopback {

class FieldArena {
 public:
  // A request with more fields than this takes the rest from the heap each
  // time, so that one such request leaves no connection holding more.
  static constexpr std::size_t kMostBytes = 8192;

  FieldArena() = default;
  FieldArena(const FieldArena&) = delete;
  FieldArena& operator=(const FieldArena&) = delete;

  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t alignment);
  void deallocate(void* block, std::size_t bytes, std::size_t alignment) noexcept;

  // Whether `block` lies in the arena's storage.
  [[nodiscard]] bool holds(const void* block) const noexcept;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  void all_back() noexcept;

  std::unique_ptr<std::byte[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  // What the blocks out since everything was last back would have taken.
  std::size_t asked_ = 0;
  std::size_t live_ = 0;  // blocks out, from the storage or the heap
};

template <class T>
class FieldAllocator {
 public:
  using value_type = T;
  // A message moved keeps its blocks where they are; one assigned a copy
  // copies the fields into its own memory.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  FieldAllocator() noexcept = default;
  explicit FieldAllocator(FieldArena* arena) noexcept : arena_(arena) {}
  template <class U>
  FieldAllocator(const FieldAllocator<U>& other) noexcept : arena_(other.arena()) {}  // NOLINT: rebinding

  [[nodiscard]] T* allocate(std::size_t count) {
    if (arena_ == nullptr) return std::allocator<T>().allocate(count);
    return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    if (arena_ == nullptr) {
      std::allocator<T>().deallocate(block, count);
      return;
    }
    arena_->deallocate(block, count * sizeof(T), alignof(T));
  }

  [[nodiscard]] FieldAllocator select_on_container_copy_construction() const noexcept { return FieldAllocator(); }
  [[nodiscard]] FieldArena* arena() const noexcept { return arena_; }

  template <class U>
  friend bool operator==(const FieldAllocator& a, const FieldAllocator<U>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  FieldArena* arena_ = nullptr;
};

}  // namespace qz::loopback
