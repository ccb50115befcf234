/*
 * Hands out blocks by moving `used_` forward and falls back to the heap when one does not fit.
 * Nothing is reused singly: `live_` counts blocks from both sources, and storage is rewound or
 * replaced only when it reaches zero.
 */
#include "platform/loopback/field_arena.hpp"

#include <algorithm>
#include <functional>
#include <new>

namespace qz::loopback {

namespace {

constexpr std::size_t aligned_up(std::size_t offset, std::size_t alignment) {
  // Needs a power of two: 13 aligned to 8 is 20 with the low three bits cleared, 16.
  return (offset + alignment - 1) & ~(alignment - 1);
}

}  // namespace

void* FieldArena::allocate(std::size_t bytes, std::size_t alignment) {
  const std::size_t start = aligned_up(used_, alignment);
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t) && start + bytes <= capacity_) {
    block = storage_.get() + start;
    used_ = start + bytes;
  } else {
    block = ::operator new(bytes, std::align_val_t(alignment));
  }
  // Heap blocks count too, so all_back learns the full need.
  asked_ = aligned_up(asked_, alignment) + bytes;
  ++live_;
  return block;
}

void FieldArena::deallocate(void* block, std::size_t bytes, std::size_t alignment) noexcept {
  if (!holds(block)) ::operator delete(block, bytes, std::align_val_t(alignment));
  if (--live_ == 0) all_back();
}

bool FieldArena::holds(const void* block) const noexcept {
  const auto* byte = static_cast<const std::byte*>(block);
  return capacity_ > 0 && std::less_equal<>()(storage_.get(), byte) &&
         std::less<>()(byte, storage_.get() + capacity_);
}

void FieldArena::all_back() noexcept {
  used_ = 0;
  if (asked_ > capacity_ && capacity_ < kMostBytes) {
    // A little over what was asked, so that a field more next time still fits.
    const std::size_t wanted = std::min(aligned_up(asked_ + asked_ / 8, 256), kMostBytes);
    // On failure the old storage stays in use.
    if (auto* grown = new (std::nothrow) std::byte[wanted]) {
      storage_.reset(grown);
      capacity_ = wanted;
    }
  }
  asked_ = 0;
}

}  // namespace qz::loopback
