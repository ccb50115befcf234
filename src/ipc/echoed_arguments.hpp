#pragma once
// A rejection that quotes an argument quotes at most its first few hundred
// characters, as an argument decoding failure does: a command that names the
// value it could not use ("Session not found: <id>") would otherwise send a
// megabyte-long argument back whole, to the caller and into the logs. Cut in
// one place, where the reply is settled, so no command needs to know. A
// failure that a command reports inside a resolved answer ({"ok": false,
// "detail": "Unknown provider: <name>"}) is cut the same way.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "ipc/ipc_call.hpp"

namespace qz::ipc {

// The string values of a call's arguments (at any depth) that are too long to
// be echoed whole.
class LongArguments {
 public:
  explicit LongArguments(const Payload& payload);

  [[nodiscard]] bool empty() const { return values_.empty(); }

  // `text` with each run that starts with one of the arguments cut where it
  // stops following that argument, as json::echoed_input() cuts: the first
  // characters, then "…". A text that holds no such run is kept as it is.
  [[nodiscard]] std::string cut_echoes(std::string text) const;
  // The same for every string inside a rejection value.
  [[nodiscard]] json::Value cut_echoes(json::Value rejection) const;
  // The same for the texts of each failure a resolved value reports, at any
  // depth: the "detail", "error", "message" and "reason" strings of an
  // object whose "ok" or "success" is false. Everything else is kept as it
  // is: a resolved answer may carry an argument back on purpose.
  [[nodiscard]] json::Value cut_failure_echoes(json::Value resolved) const;

 private:
  std::vector<std::string> values_;
};

// `reply` itself when the call's arguments hold no long string; else a reply
// that cuts their echoes out of a rejection, and out of the failure texts of
// a resolved value, before passing it on.
[[nodiscard]] IpcReply cutting_echoed_arguments(const Payload& payload, IpcReply reply);

}  // namespace qz::ipc
