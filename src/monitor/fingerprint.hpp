#pragma once
// The fingerprint that files an error line under a finding: the message's
// first line with times, ids and numbers replaced by placeholders, hashed
// together with the source's environment, so the same error seen again with
// other values lands in the same finding while dev and prod stay apart.

#include <string>
#include <string_view>

namespace qz::monitor {

// The first line, lower-cased, with timestamps, UUIDs, hexadecimal words and
// digit runs replaced, long quoted strings cut to 40 characters, white space
// folded, trimmed and cut to 300 characters.
[[nodiscard]] std::string normalize_message(std::string_view message);

// 32 lower-case hexadecimal digits of SHA-256 over "{environment}|{normalised}".
[[nodiscard]] std::string message_fingerprint(std::string_view environment, std::string_view message);

// The first `limit` characters (code points) of `text`.
[[nodiscard]] std::string_view cut_characters(std::string_view text, std::size_t limit);

}  // namespace qz::monitor
