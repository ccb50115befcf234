/*
 * Turns typed names and case numbers into names and paths for the cabinet's folders, or says why
 * they are refused. A client name goes through sanitize_folder_name; a case number is checked by
 * validate_case_number and made into a slug by case_number_slug, from which case_folder_path and
 * case_json_path build the location. The functions work on text alone and do not touch the disk,
 * so whether a folder exists is for the caller to find out.
 */
#include "practice/folder_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::practice {

namespace {

// Control characters, including DEL and the range 0x80 to 0x9F, and the characters Windows forbids
// in file names. Both separators are among them, so "A/B" becomes the single name "AB".
bool is_removed_from_folder_names(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  constexpr std::u32string_view kForbidden = U"\"*/:<>?\\|";
  return kForbidden.find(c) != std::u32string_view::npos;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_reserved_device_name(std::string_view stem) {
  constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kPlain) {
    if (equals_ascii_ignoring_case(stem, name)) return true;
  }
  // Exactly one digit from 1 to 9 may follow: "COM1" is reserved, while "COM0" and "COM10" pass.
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    return equals_ascii_ignoring_case(stem.substr(0, 3), "COM") || equals_ascii_ignoring_case(stem.substr(0, 3), "LPT");
  }
  return false;
}

// Empty text is not a number, which is what refuses a case number such as "12//2026".
bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length of the share prefix (\\server\share: a server and a share,
// both named) that `text` begins with, or 0. Only backslashes make one: a
// name beginning with "//" is the root and the names after it here, an
// absolute path once joined to a folder, while a share prefix holds no "/"
// and so stays one file name inside the folder.
std::size_t share_prefix_length(std::string_view text) {
  if (!text.starts_with("\\\\")) return 0;
  const std::size_t server_end = text.find_first_of("/\\", 2);
  if (server_end == std::string_view::npos || server_end == 2 || text[server_end] != '\\') return 0;
  // With no separator after the share name, find_first_of gives npos and the minimum makes the
  // prefix end with the text. For "\\srv\docs\x" the server ends at 5 and the share at 10, so 10
  // is returned.
  const std::size_t share_end = std::min(text.find_first_of("/\\", server_end + 1), text.size());
  if (share_end == server_end + 1) return 0;
  return share_end;
}

}  // namespace

Result<PracticeLocale, std::string> parse_practice_locale(std::string_view text) {
  if (text == "ro-RO") return PracticeLocale::kRomanian;
  if (text == "de-DE") return PracticeLocale::kGerman;
  if (text == "generic") return PracticeLocale::kGeneric;
  return fail("Unknown practice locale '" + std::string(text) + "'. Expected ro-RO, de-DE, or generic.");
}

// Gives back the spellings parse_practice_locale accepts, so a locale written as text can be read
// again.
std::string_view practice_locale_text(PracticeLocale locale) {
  switch (locale) {
    case PracticeLocale::kRomanian:
      return "ro-RO";
    case PracticeLocale::kGerman:
      return "de-DE";
    case PracticeLocale::kGeneric:
      return "generic";
  }
  return "generic";
}

Result<std::string, std::string> sanitize_folder_name(std::string_view name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size();) {
    // Goes by whole code points, so a multi-byte character is kept or dropped as a unit and never
    // cut.
    const Utf8Decoded decoded = decode_utf8_at(name, i);
    if (!is_removed_from_folder_names(decoded.code_point)) kept.append(name.substr(i, decoded.length));
    i += decoded.length;
  }
  std::string trimmed(trim_white_space(kept));
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  // Dropping the final dots can uncover a space: "Ion ." becomes "Ion " and then "Ion".
  trimmed = std::string(trim_white_space(trimmed));
  if (trimmed.empty()) return fail(std::string("Name is empty after removing invalid characters."));
  // Still possible after the dots were dropped: ". ." loses its last dot, then the space, and
  // leaves ".".
  if (trimmed == "." || trimmed == "..") return fail(std::string("Name is not a valid folder name."));
  // Windows reserves a device name with an extension too, so only the text before the first dot is
  // compared: "con.txt" is refused for its stem "con".
  const std::string_view stem = std::string_view(trimmed).substr(0, trimmed.find('.'));
  if (is_reserved_device_name(stem)) return fail("'" + trimmed + "' is a reserved name on this system.");
  return trimmed;
}

bool is_plain_folder_name(std::string_view name) {
  // A NUL is refused because system calls end a path at the first one, and the entry reached would
  // differ from the name checked.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Three groups of digits, the last of exactly four. "12345/3/2026" has its slashes at 5 and 7,
// leaving "2026" as the year; a third slash is refused.
bool is_romanian_case_number(std::string_view text) {
  const auto first = text.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) return false;
  const auto year = text.substr(second + 1);
  return is_ascii_digits(text.substr(0, first)) && is_ascii_digits(text.substr(first + 1, second - first - 1)) &&
         year.size() == 4 && is_ascii_digits(year);
}

Result<void, std::string> validate_case_number(std::string_view number, PracticeLocale locale) {
  const std::string_view trimmed = trim_white_space(number);
  if (trimmed.empty()) return fail(std::string("Case number cannot be empty."));
  if (locale == PracticeLocale::kRomanian && !is_romanian_case_number(trimmed)) {
    return fail("Invalid Romanian case number '" + std::string(trimmed) + "'. Expected format like 12345/3/2026.");
  }
  return {};
}

// Runs of separators become one "-" and none is left at either end: "12345/3/2026" gives
// "12345-3-2026". Different numbers can share a slug ("1/2" and "1-2"), and one made only of
// separators gives an empty slug.
std::string case_number_slug(std::string_view number) {
  constexpr std::string_view kSeparators = " \"*-/:<>?\\|";
  std::string slug;
  for (char c : trim_white_space(number)) {
    if (kSeparators.find(c) != std::string_view::npos) {
      if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    } else {
      slug.push_back(c);
    }
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

std::filesystem::path case_folder_path(const std::filesystem::path& root, std::string_view client_folder,
                                       std::string_view slug) {
  // Joining an absolute path would replace everything before it, so both arguments must be
  // relative names.
  return root / std::string(client_folder) / "cases" / std::string(slug);
}

std::filesystem::path case_json_path(const std::filesystem::path& root, std::string_view client_folder,
                                     std::string_view slug) {
  return case_folder_path(root, client_folder, slug) / "case.json";
}

std::size_t windows_path_components(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    ++count;
    i = 2;
  } else if (const std::size_t prefix = share_prefix_length(text); prefix > 0) {
    ++count;
    i = prefix;
  }
  if (i < text.size() && (text[i] == '/' || text[i] == '\\')) {
    ++count;
    ++i;
  }
  // A "." counts only as the very first piece with no prefix or root before it: "./a" has two
  // components, and "a//./b" also has two. "C:\a\b" has four: drive, root and two names.
  bool first_piece = count == 0;
  while (i < text.size()) {
    const std::size_t end = std::min(text.find_first_of("/\\", i), text.size());
    const std::string_view piece = text.substr(i, end - i);
    if (first_piece ? !piece.empty() : (!piece.empty() && piece != ".")) ++count;
    first_piece = false;
    i = end + 1;
  }
  return count;
}

}  // namespace qz::practice
