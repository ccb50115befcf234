#pragma once
// WalCheckpointer: copies the main database's write-ahead log back into the
// file outside the connection's lock.
//
// SQLite's own automatic checkpoint runs inside whichever commit takes the
// log past its threshold, so one unlucky operation would hold the database
// lock (and every user waiting for it) for tens of milliseconds of copying
// and flushing. Instead the connection's commits only mark a checkpoint due,
// and the operation that committed runs it once it has released the lock
// (never another caller, which would pay for a write it did not make): a
// passive checkpoint on a second connection of its own, which readers and
// writers of the first go on past. Durability is unchanged (a checkpoint
// never decides what is committed), and so is the log's size bound.
//
// Lock order: the checkpoint connection's lock is taken only after the
// database lock is released, never waited for (a checkpoint already running
// covers the one asked for), and nothing is taken under it.

#include <mutex>
#include <optional>
#include <string>

#include "storage/connection.hpp"

namespace qz::storage {

class WalCheckpointer {
 public:
  // The log size, in pages, past which a checkpoint is due: SQLite's own
  // automatic threshold.
  static constexpr int kDuePages = 1000;

  explicit WalCheckpointer(std::string path) : path_(std::move(path)) {}
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Takes the place of `connection`'s automatic checkpoint. The connection
  // must not outlive this.
  void attach(Connection& connection);

  // A passive checkpoint when a commit on this thread marked one due and
  // none is running. Blocking; call without the database lock.
  void run_if_due();

  // Closes the checkpoint connection; later calls do nothing.
  void close();

  // Whether a commit on this thread marked a checkpoint due that has not run
  // yet. Out of line, as every access to the mark: inlined into a coroutine,
  // a thread_local's address may be kept across a suspension.
  [[nodiscard]] bool due() const;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int log_pages);

  // The checkpointer whose commit on this thread made a checkpoint due.
  static thread_local const WalCheckpointer* due_on_this_thread_;

  std::string path_;
  std::mutex lock_;
  std::optional<Connection> connection_;
  bool closed_ = false;
};

}  // namespace qz::storage
