/*
 * Keeps the secrets in a map behind one mutex, so the code under test and the test itself may call
 * it from different threads. read() and write() are counted and use up injected failures before
 * they touch the map. put() and get() go straight to the entries, so seeding and checking change
 * neither the counters nor the pending failures.
 */
#pragma once
// An in-memory credential store for tests: entries by (service, account),
// every read and write recorded, and failures injected per operation (the
// next reads fail as unavailable, the next writes are rejected).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.hpp"

namespace qz::testing {

class MemoryCredentialStore final : public credentials::CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;

  Result<std::optional<std::string>, credentials::CredentialStoreError> read(std::string_view service,
                                                                             std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so reads() includes the attempts that failed.
    ++reads_;
    // After fail_next_reads(2), two reads fail and the third reaches the map.
    if (failing_reads_ > 0) {
      --failing_reads_;
      return fail(credentials::CredentialStoreError{credentials::CredentialStoreError::Kind::kUnavailable, "injected"});
    }
    auto found = entries_.find(Key(service, account));
    // A missing entry is a success holding an empty optional, which callers can tell apart from an
    // unavailable store.
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  Result<void, credentials::CredentialStoreError> write(std::string_view service, std::string_view account,
                                                        std::string_view secret) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    // A rejected write returns before the map changes, so an earlier secret stays readable.
    if (failing_writes_ > 0) {
      --failing_writes_;
      return fail(
          credentials::CredentialStoreError{credentials::CredentialStoreError::Kind::kWriteRejected, "injected"});
    }
    entries_[Key(service, account)] = std::string(secret);
    return {};
  }

  Result<void, credentials::CredentialStoreError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing, so removal succeeds either way; it is neither counted
    // nor failed by injection.
    entries_.erase(Key(service, account));
    return {};
  }

  void put(std::string service, std::string account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[Key(std::move(service), std::move(account))] = std::move(secret);
  }
  [[nodiscard]] std::optional<std::string> get(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(Key(service, account));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void fail_next_reads(int count) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier count rather than adding to it; 0 cancels it.
    failing_reads_ = count;
  }
  void fail_next_writes(int count) {
    std::lock_guard lock(mutex_);
    failing_writes_ = count;
  }
  [[nodiscard]] int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  [[nodiscard]] int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  int failing_reads_ = 0;
  int failing_writes_ = 0;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace qz::testing
