#pragma once
// The error text of a provider's refusal, built from what its error body
// says. One of four forms:
//   message  "{label} API error {code}: {message}" when the body is JSON with
//            a string at error.message (code: a non-negative integer at
//            error.code, else the bare status number; the message cut to
//            300 bytes at a character start);
//   title    "{label} API error {status}: Provider returned error page ({title})"
//            for an HTML page (it opens with "<!doctype" or "<html", ASCII
//            case ignored, at its very first byte) with a <title> element;
//   HTML     "{label} API error {status}: Provider returned HTML error page";
//   plain    "{label} API error {status}: {body}", the body cut to 500 bytes
//            at a character start.
// {status} is status_display's form. Pure; never fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::model_client {

[[nodiscard]] std::string provider_error_text(std::string_view label, std::uint16_t status, std::string_view body);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// UTF-8 character.
[[nodiscard]] std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);

}  // namespace qz::model_client
