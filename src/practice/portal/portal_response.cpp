/*
 * Turns the body of a portal answer into case snapshots by running one cached PCRE2 pattern per
 * element name over the text. Each case element is cut out first and its parts are looked up only
 * within that cut, so one case does not pick up another's fields. Single values then have their
 * tags removed, entities decoded and ends trimmed, and a blank one counts as absent. The pattern
 * cache is shared between threads under a mutex, while match data belongs to one scan.
 */
#include "practice/portal/portal_response.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/white_space.hpp"
#include "utils/libpcre2.hpp"

namespace qz::practice {
namespace {

using utils::libpcre2;

struct CodeDeleter {
  void operator()(pcre2_code* code) const { libpcre2().code_free(code); }
};
using SharedCode = std::shared_ptr<pcre2_code>;

// Compiles for UTF-8 text, caseless, with the dot matching line ends so that an element may span
// lines. Null means PCRE2 refused the pattern.
SharedCode compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = libpcre2().compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                        PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) return nullptr;
  return SharedCode(code, CodeDeleter{});
}

// One compiled pattern per element name for the life of the process; a
// name whose pattern will not compile matches nothing.
SharedCode element_pattern(std::string_view name) {
  // The mutex guards the map but is not held while compiling. Two threads may therefore compile
  // the same name: the later insert wins, and a thread using the earlier code keeps it alive
  // through its shared pointer.
  static std::mutex mutex;
  static std::map<std::string, SharedCode, std::less<>> cache;
  {
    std::lock_guard held(mutex);
    if (auto found = cache.find(name); found != cache.end()) return found->second;
  }
  // White space or the closing bracket must follow the name, so `Dosar` does not match a
  // `DosarParte` tag. The lazy group ends at the first closing tag of that name.
  const std::string element(name);
  // The limits end a match that would run away (a lazy scan over an
  // element that never closes is quadratic) as no match.
  SharedCode code = compile("(*LIMIT_MATCH=10000000)(*LIMIT_DEPTH=100000)(?is)<(?:[\\w.-]+:)?" + element +
                            "(?:\\s[^>]*)?>(.*?)</(?:[\\w.-]+:)?" + element + ">");
  // The fallback has no capture group, so even a match on empty text returns 1 and ends the scan
  // in for_each_match.
  if (!code) code = compile("$^");
  std::lock_guard held(mutex);
  cache.insert_or_assign(element, code);
  return code;
}

// Calls `each` with capture group 1 of every successive match; stops when
// `each` returns false.
template <class Each>
void for_each_match(std::string_view text, std::string_view name, Each each) {
  const SharedCode code = element_pattern(name);
  if (!code) return;
  const auto& pcre2 = libpcre2();
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match(
      pcre2.match_data_create_from_pattern(code.get(), nullptr), [](pcre2_match_data* data) {
        libpcre2().match_data_free(data);
      });
  std::size_t start = 0;
  // The first match checks that the text is UTF-8 (ill-formed text matches
  // nothing); the later ones need not check it again.
  std::uint32_t options = 0;
  while (start <= text.size()) {
    const int found = pcre2.match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, options,
                                  match.get(), nullptr);
    options = PCRE2_NO_UTF_CHECK;
    // A negative result is no match or an error, such as a limit reached; 1 is a match without
    // group 1.
    if (found < 2) return;
    const PCRE2_SIZE* ovector = pcre2.get_ovector_pointer(match.get());
    // ovector holds byte offsets, the whole match first and then group 1. For a 16-byte `nume`
    // element holding "Ana" it is 0, 16, 6, 9: `each` gets the three bytes from 6, and the next
    // scan starts at 16.
    if (!each(text.substr(ovector[2], ovector[3] - ovector[2]))) return;
    // Matches are never empty (they hold both tags), so this moves forward.
    start = ovector[1];
  }
}

// `from` must not be empty, or the search would never advance. Text put in by a replacement is not
// scanned again in the same pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) {
    out.append(text, copied, at - copied).append(to);
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

std::string clean_text(std::string_view raw) {
  std::string text;
  bool in_tag = false;
  for (const char c : raw) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text.push_back(c);
    }
  }
  // Tags are gone by now, so a decoded bracket stays as text. The ampersand must be decoded last:
  // "&amp;lt;" then ends as "&lt;" and is not decoded a second time.
  replace_all(text, "&apos;", "'");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&amp;", "&");
  return std::string(trim_white_space(text));
}

std::vector<std::string> contents_of(std::string_view text, std::string_view first, std::string_view second) {
  auto contents = find_elements(text, first);
  for (auto& more : find_elements(text, second)) contents.push_back(std::move(more));
  return contents;
}

CaseSnapshot snapshot_of(std::string_view dosar) {
  CaseSnapshot snapshot{.number = first_element_text(dosar, {"numar", "numarDosar"}).value_or("")};
  snapshot.court = first_element_text(dosar, {"institutie", "institutieNume"});
  snapshot.section = first_element_text(dosar, {"departament", "departamentNume"});
  snapshot.stage = first_element_text(dosar, {"stadiuProcesualNume", "stadiuProcesual"});
  snapshot.category = first_element_text(dosar, {"categorieCazNume", "categorieCaz"});
  for (const auto& party : contents_of(dosar, "DosarParte", "parte")) {
    auto name = first_element_text(party, {"nume", "numeParte"});
    // A party without a name is left out, while a hearing is kept below even when none of its
    // parts is found.
    if (!name) continue;
    snapshot.parties.push_back({.name = std::move(*name), .role = first_element_text(party, {"calitateParte", "calitate"})});
  }
  for (const auto& hearing : contents_of(dosar, "DosarSedinta", "sedinta")) {
    snapshot.hearings.push_back({.date = first_element_text(hearing, {"data", "dataSedinta"}),
                                 .time = first_element_text(hearing, {"ora", "oraSedinta"}),
                                 .description = first_element_text(hearing, {"solutie", "complet", "descriere"})});
  }
  for (const auto& appeal : contents_of(dosar, "CaleAtac", "caiAtac")) {
    if (auto text = first_element_text(appeal, {"dataDeclarare", "tipCale", "caleAtac"})) {
      snapshot.appeals.push_back(std::move(*text));
    }
  }
  // A container with plain text and none of the three elements above yields nothing in the loop;
  // its whole text is taken here.
  if (auto whole = first_element_text(dosar, {"caiAtac"})) snapshot.appeals.push_back(std::move(*whole));
  return snapshot;
}

}  // namespace

std::vector<std::string> find_elements(std::string_view text, std::string_view name) {
  std::vector<std::string> contents;
  for_each_match(text, name, [&](std::string_view content) {
    contents.emplace_back(content);
    return true;
  });
  return contents;
}

// Only the first element of each name is tried: when the first `numar` is blank, the search moves
// on to `numarDosar`, not to a second `numar`.
std::optional<std::string> first_element_text(std::string_view text, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    std::optional<std::string> cleaned;
    for_each_match(text, name, [&](std::string_view content) {
      cleaned = clean_text(content);
      return false;
    });
    if (cleaned && !cleaned->empty()) return cleaned;
  }
  return std::nullopt;
}

std::vector<CaseSnapshot> parse_court_case_response(std::string_view body) {
  std::vector<CaseSnapshot> snapshots;
  for (const auto& dosar : find_elements(body, "Dosar")) snapshots.push_back(snapshot_of(dosar));
  return snapshots;
}

}  // namespace qz::practice
