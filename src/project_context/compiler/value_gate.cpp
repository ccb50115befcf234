/*
 * Decides which ranked candidates go into the context packet. The main function walks them in rank
 * order through a chain of filters, and an accepted candidate changes what comes after it: its
 * tokens, its commands and its length are held against later ones. When the walk ends, two packet
 * sections are capped by how relevant their entries are to the task, and the survivors are moved
 * out in acceptance order. The text helpers for commands, instruction files and installers serve
 * these filters.
 */
#include "project_context/compiler/value_gate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/packet_rendering.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/compiler/text_tokens.hpp"

namespace qz::project_context {
namespace {

constexpr std::array<std::string_view, 10> kTrivialPhrases = {
    "this is a typescript project",       "this project uses git",
    "tests are in the tests directory",   "run npm install to install dependencies",
    "the code is written in rust",        "source code lives in the src directory",
    "package.json declares the dependencies", "commits are tracked in version control",
    "functions should have tests",        "write clean maintainable code"};
// Tried in order, so a longer prefix must stand before the shorter one it begins with: with "npm "
// first, "npm run test" would become "run test" and no longer equal the "test" that "npm test"
// gives.
constexpr std::array<std::string_view, 7> kRunnerPrefixes = {"npm run ", "npm ", "pnpm run ", "pnpm ",
                                                             "yarn ",    "npx ", "bun "};
constexpr float kMinimumValue = 0.05F;
constexpr float kRestatementShare = 0.9F;
constexpr float kDuplicateSimilarity = 0.7F;
constexpr std::size_t kLongClaim = 320;
constexpr std::size_t kShortClaim = 120;
// Applies to texts over kShortClaim: a claim of 300 characters needs a value of at least 300 / 400
// = 0.75 to stay.
constexpr float kCharsPerValue = 400.0F;

bool gate_list_holds(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string pc_form(std::string_view id) { return packet_citation_id(id); }

// A weighted sum in which hits count far more than partial scores: path_hit with a keyword_score
// of 0.5 and nothing else gives 2.5 + 1.2 * 0.5 = 3.1. The result is compared with kMinimumValue
// and also sets how long a text may be.
float value_score(const ContextCandidate& c) {
  float value = 0.8F * c.path_score + c.lexical_score;
  if (c.path_hit) value += 2.5F;
  if (c.symbol_hit) value += 2.0F;
  if (c.changed_path_hit) value += 1.8F;
  if (c.landmine_hit) value += 2.2F;
  if (c.verification_hit) value += 1.2F;
  if (c.co_change_hit) value += 0.6F;
  value += 1.2F * c.keyword_score;
  return value;
}

bool has_any_signal(const ContextCandidate& c) {
  return c.lexical_score > 0.0F || c.path_score > 0.0F || c.keyword_score > 0.0F || c.path_hit || c.symbol_hit ||
         c.co_change_hit || c.landmine_hit || c.changed_path_hit || c.verification_hit;
}

// One piece of evidence with a path or a source URI is enough; failing that, the claim's own paths
// or symbols ground it.
bool is_grounded(const ContextCandidate& c) {
  const bool evidence = std::any_of(c.evidence.begin(), c.evidence.end(), [](const CandidateEvidence& e) {
    return e.path.has_value() || !e.source_uri.empty();
  });
  return evidence || !c.paths.empty() || !c.symbols.empty();
}

// A bare file name gives an empty directory, so two files at the top level count as being in the
// same one.
std::string_view gate_directory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The name before its last "."; empty for a dotfile, so all dotfiles share it.
std::string_view gate_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last dot is the cut: "src/gate.cpp" and "test/gate.hpp" share the stem "gate", but
  // "gate.test.ts" has the stem "gate.test".
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Needs a list sorted byte-wise, which both text_tokens and task_terms deliver; on an unsorted
// list the binary search could miss a token.
bool sorted_holds(const std::vector<std::string>& sorted, std::string_view token) {
  return std::binary_search(sorted.begin(), sorted.end(), token,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

std::vector<std::string> normalized_commands(std::string_view text) {
  std::vector<std::string> commands;
  for (const auto& span : extract_command_spans(text)) {
    std::string normalized = normalize_command(span);
    if (!gate_list_holds(commands, normalized)) commands.push_back(std::move(normalized));
  }
  return commands;
}

// With no commands at all, all_of would answer true, so the caller checks for an empty list first.
bool all_commands_seen(const std::vector<std::string>& commands, const std::vector<std::string>& accepted) {
  if (accepted.empty()) return false;
  return std::all_of(commands.begin(), commands.end(),
                     [&](const std::string& command) { return gate_list_holds(accepted, command); });
}

// Tokens are stored with the candidate so that later ones can be compared without cutting the text
// again. The capping step clears the flag instead of erasing, which keeps the collected indexes
// valid.
struct Accepted {
  ContextCandidate candidate;
  std::vector<std::string> tokens;
  bool keep = true;
};

// Leaves at most six entries in a section. Entries with no relevance to the task lose their place,
// except the first verified one with a confidence of at least 0.9, which takes one of the six
// slots. With 7 relevant and 3 irrelevant entries, one of the latter qualifying, 5 relevant ones
// and that anchor stay; if none qualifies, 6 relevant ones stay.
void cap_section(std::vector<Accepted>& accepted, std::string_view section, const std::vector<std::string>& terms,
                 const std::vector<std::string>& task_paths) {
  std::vector<std::pair<std::size_t, float>> scored;
  std::vector<std::size_t> unscored;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (packet_section_of(accepted[i].candidate) != section) continue;
    const float relevance = task_relevance(accepted[i].candidate, terms, task_paths);
    if (relevance > 0.0F) {
      scored.emplace_back(i, relevance);
    } else {
      unscored.push_back(i);
    }
  }
  std::size_t cap = 6;
  if (!unscored.empty()) {
    std::optional<std::size_t> anchor;
    for (const std::size_t i : unscored) {
      const auto& c = accepted[i].candidate;
      if (c.confidence >= 0.9 && c.state == ClaimState::kVerified) {
        anchor = i;
        break;
      }
    }
    for (const std::size_t i : unscored) {
      if (!anchor || i != *anchor) accepted[i].keep = false;
    }
    if (anchor) cap = 5;
  }
  // Equal relevance keeps the acceptance order, so the higher-ranked entry wins a tie.
  // strong_order is a total order even over NaN, which a plain comparison is not, and the sort
  // requires a consistent ordering.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second, b.second) == std::strong_ordering::greater;
  });
  for (std::size_t rank = cap; rank < scored.size(); ++rank) accepted[scored[rank].first].keep = false;
}

}  // namespace

// Keywords and symbols are added whole, not cut into tokens. The list is sorted again after that
// because lookups in it are binary searches.
std::vector<std::string> task_terms(const TaskClassification& task) {
  std::vector<std::string> terms = text_tokens(task.task_text);
  for (const auto* list : {&task.keywords, &task.symbols}) {
    for (const auto& entry : *list) terms.push_back(to_full_unicode_lower(entry));
  }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

// Adds the best single path match to 0.5 for each distinct text token found among the terms. A
// candidate on "src/a.cpp", with a task path of "src/b.cpp" and two shared tokens, gets 1.0 + 2 *
// 0.5 = 2.0. Paths do not add up: ten neighbouring files count no more than one.
float task_relevance(const ContextCandidate& candidate, const std::vector<std::string>& terms,
                     const std::vector<std::string>& task_paths) {
  float path_part = 0.0F;
  for (const auto& p : candidate.paths) {
    for (const auto& t : task_paths) {
      float match = 0.0F;
      if (p == t) {
        match = 3.0F;
      } else if (gate_directory(p) == gate_directory(t)) {
        match = 1.0F;
      } else if (gate_stem(p) == gate_stem(t)) {
        match = 1.0F;
      }
      path_part = std::max(path_part, match);
    }
  }
  // Hits act as a floor and not as a bonus: a same-directory match of 1.0 rises to 2.0, while an
  // exact match stays at 3.0.
  if (candidate.path_hit || candidate.changed_path_hit) path_part = std::max(path_part, 2.0F);
  if (candidate.keyword_score > 0.0F) path_part = std::max(path_part, 1.0F);
  float token_part = 0.0F;
  for (const auto& token : text_tokens(candidate.text)) {
    if (sorted_holds(terms, token)) token_part += 0.5F;
  }
  return path_part + token_part;
}

// Matches only names at the top level, ignoring ASCII case: for "codex", "./agents.md" counts and
// "docs/AGENTS.md" does not. Backslashes are turned first, so that ".\AGENTS.md" loses its prefix
// too. An agent id not listed here matches nothing.
bool is_agent_instruction_file(std::string_view agent_id, std::string_view path) {
  std::string text(trim_white_space(path));
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text == "./") return false;
  if (text.starts_with("./")) text.erase(0, 2);
  if (text.find('/') != std::string::npos) return false;
  const auto named = [&](std::string_view name) { return equal_ignoring_ascii_case(text, name); };
  if (agent_id == "codex" || agent_id == "opencode") return named("AGENTS.md");
  if (agent_id == "claude_code") return named("CLAUDE.md");
  if (agent_id == "grok") return named("AGENTS.md") || named("CLAUDE.md");
  return false;
}

// A download with curl or wget needs a second sign, a pipe into a shell or the word "install"; the
// other three patterns are enough alone. "curl localhost/health" is therefore not risky, but "curl
// x | sh" is.
bool is_risky_install_command(std::string_view text) {
  const std::string lowered = to_full_unicode_lower(text);
  const auto has = [&](std::string_view needle) { return lowered.find(needle) != std::string::npos; };
  if ((has("curl ") || has("wget ")) && (has("| sh") || has("| bash") || has("|sh") || has("|bash") || has("install"))) {
    return true;
  }
  return has("iwr ") || has("invoke-webrequest") || has("install.sh");
}

// Each backquote switches between inside and outside, and a span is judged when it closes, so text
// after an unpaired last backquote is dropped. Two words or more always pass as a command; a
// single word must be a known command word.
std::vector<std::string> extract_command_spans(std::string_view text) {
  std::vector<std::string> spans;
  bool inside = false;
  std::string span;
  for (const char c : text) {
    if (c != '`') {
      if (inside) span += c;
      continue;
    }
    if (inside) {
      const std::string_view trimmed = trim_white_space(span);
      if (!trimmed.empty()) {
        const auto words = split_white_space(trimmed);
        const bool command = words.size() >= 2 || is_command_word(to_unicode_lower(words.front()));
        if (command && !gate_list_holds(spans, trimmed)) spans.emplace_back(trimmed);
      }
      span.clear();
    }
    inside = !inside;
  }
  return spans;
}

// Lower-cases, joins the words with single spaces and removes one runner prefix, so "NPM  run
// Test" and "yarn test" both become "test" and are seen as the same check.
std::string normalize_command(std::string_view command) {
  const std::string lowered = to_full_unicode_lower(command);
  std::string normalized;
  for (const std::string_view word : split_white_space(lowered)) {
    if (!normalized.empty()) normalized += ' ';
    normalized += word;
  }
  for (const std::string_view prefix : kRunnerPrefixes) {
    if (normalized.starts_with(prefix)) return normalized.substr(prefix.size());
  }
  return normalized;
}

ValueGateResult gate_packet_value(std::vector<ContextCandidate> ranked, const TaskClassification& task,
                                  std::uint64_t max_chars, std::string_view agent_id) {
  const float scaled = static_cast<float>(max_chars) * 0.85F;
  // Converting a float of 2^64 or more to this integer type is undefined, so such a cap becomes
  // the largest value instead. A max_chars of 1000 gives a budget of 850.
  const std::uint64_t budget = scaled >= 18446744073709551616.0F ? std::numeric_limits<std::uint64_t>::max()
                                                                 : static_cast<std::uint64_t>(scaled);
  const bool mentions_install = [&] {
    if (to_full_unicode_lower(task.task_text).find("install") != std::string::npos) return true;
    for (const auto* list : {&task.keywords, &task.commands}) {
      for (const auto& entry : *list) {
        if (to_full_unicode_lower(entry).find("install") != std::string::npos) return true;
      }
    }
    return false;
  }();
  const std::vector<std::string> terms = task_terms(task);
  const std::vector<std::string> task_tokens = text_tokens(task.task_text);
  std::vector<std::string> excluded;
  // Both the excluded ids and the candidate ids are put through the same citation form, so the
  // comparison does not depend on which form the task used.
  for (const auto& id : task.excluded_claim_ids) excluded.push_back(pc_form(id));

  ValueGateResult result;
  std::vector<Accepted> accepted;
  std::vector<std::string> accepted_commands;
  std::uint64_t used = 0;
  for (auto& candidate : ranked) {
    if (!excluded.empty() && gate_list_holds(excluded, pc_form(candidate.id))) continue;
    if (candidate.state == ClaimState::kInvalidated) {
      ++result.stale_excluded;
      continue;
    }
    if (candidate.state == ClaimState::kConflicted) {
      ++result.conflict_excluded;
      continue;
    }
    if (!candidate.invalidated_by.empty()) {
      ++result.stale_excluded;
      continue;
    }
    std::vector<std::string> own_paths;
    for (const auto& path : candidate.paths) {
      if (!gate_list_holds(own_paths, path)) own_paths.push_back(path);
    }
    // The emptiness check matters: all_of is true for an empty list, and a claim without paths
    // would count as coming from an instruction file.
    const bool only_instructions =
        !own_paths.empty() && std::all_of(own_paths.begin(), own_paths.end(), [&](const std::string& path) {
          return is_agent_instruction_file(agent_id, path);
        });
    // A claim tied solely to the agent's own instruction files is left out, unless it is negative
    // knowledge with some relevance to this task.
    if (only_instructions &&
        !(candidate.negative_knowledge && task_relevance(candidate, terms, task.mentioned_paths) > 0.0F)) {
      continue;
    }
    const float value = value_score(candidate);
    if (value < kMinimumValue || !has_any_signal(candidate)) continue;
    const std::string lowered = to_full_unicode_lower(candidate.text);
    if (std::any_of(kTrivialPhrases.begin(), kTrivialPhrases.end(),
                    [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; })) {
      continue;
    }
    if (!is_grounded(candidate)) continue;
    std::vector<std::string> tokens = text_tokens(candidate.text);
    // Also keeps the division below from having a zero divisor.
    if (tokens.empty()) continue;
    if (!task_tokens.empty()) {
      const auto shared = std::count_if(tokens.begin(), tokens.end(),
                                        [&](const std::string& token) { return sorted_holds(task_tokens, token); });
      // With 10 tokens, 9 of them in the task text, the share is 0.9 and the claim is dropped as a
      // restatement; 8 of 9 gives about 0.89 and stays.
      if (static_cast<float>(shared) / static_cast<float>(tokens.size()) >= kRestatementShare) continue;
    }
    std::vector<std::string> commands;
    if (candidate.verification_hit || candidate.kind == ClaimKind::kVerification) {
      if (is_risky_install_command(candidate.text) && !mentions_install) continue;
      commands = normalized_commands(candidate.text);
      // Dropped only if each of its commands was already accepted; one new command is enough to go
      // on to the later checks.
      if (!commands.empty() && all_commands_seen(commands, accepted_commands)) continue;
    }
    const std::size_t chars = utf8_char_count(candidate.text);
    const bool anchored =
        candidate.path_hit || candidate.symbol_hit || candidate.landmine_hit || candidate.changed_path_hit;
    if (chars > kLongClaim && !anchored) continue;
    if (chars > kShortClaim && static_cast<float>(chars) / value > kCharsPerValue) continue;
    // Compared with accepted candidates alone, so of two near-duplicates the one ranked first is
    // kept if it passed, and a rejected one suppresses nothing.
    const bool duplicate = std::any_of(accepted.begin(), accepted.end(), [&](const Accepted& held) {
      return !held.tokens.empty() && token_jaccard(tokens, held.tokens) >= kDuplicateSimilarity;
    });
    if (duplicate) continue;
    used += chars;
    // Ends the whole walk, so a shorter candidate further down is not tried. With a budget of 850
    // and 800 used, a text of 100 characters stops it. The first accepted candidate gets in
    // whatever its length. The exclusion counts cover only what was walked up to here.
    if (used > budget && !accepted.empty()) break;
    // Recorded on acceptance, after the last filter, so a rejected claim cannot make a later one
    // look repeated.
    for (auto& command : commands) {
      if (!gate_list_holds(accepted_commands, command)) accepted_commands.push_back(std::move(command));
    }
    accepted.push_back({std::move(candidate), std::move(tokens), true});
  }
  // Runs after the budget is settled: characters of entries dropped here are not given to
  // candidates the walk did not reach.
  cap_section(accepted, kMustFollow, terms, task.mentioned_paths);
  cap_section(accepted, kLandmines, terms, task.mentioned_paths);
  for (auto& held : accepted) {
    if (held.keep) result.kept.push_back(std::move(held.candidate));
  }
  return result;
}

}  // namespace qz::project_context
