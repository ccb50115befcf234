#pragma once
// How much of a string value or a name from the input a failure text echoes.
//
// One rule: a text reader given Echoes::kWhole in its ParseOptions echoes it
// whole; every other failure text echoes its first 300 characters, then "…".
// kWhole is for the readers of documents the user or the core wrote (the
// settings file), where a megabyte is no realistic threat and the whole text
// shows what to mend. Input from outside keeps the cut (IPC arguments, agent
// output, peers' answers, and whatever is decoded from an already parsed
// Value): such a value can be a megabyte long, and the text goes back to the
// caller and into the logs. The IPC layer's own cut of long arguments finds
// only string values as they were sent, neither member names nor a value as
// a failure text escapes it, so it does not stand in for this one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::json {

enum class Echoes : std::uint8_t { kHead, kWhole };

inline constexpr std::size_t kEchoedInputCharacters = 300;

// `text` as a failure text echoes it: whole, or its first
// kEchoedInputCharacters characters, then "…" when there were more.
[[nodiscard]] std::string echoed_input(std::string_view text, Echoes echoes = Echoes::kHead);

}  // namespace qz::json
