/*
 * Compares a JSON answer with a JSON pattern by walking both trees together, and looks up single
 * values by dotted path. The walk recurses through objects and arrays, carrying the path so far,
 * and stops at the first difference, which comes back as text; nullopt means a match. Strings in
 * the pattern can stand for a kind or a regular expression instead of themselves. No state is kept
 * between calls.
 */
#include "command_calls/answer_pattern.hpp"

#include <algorithm>
#include <charconv>
#include <regex>

#include "core/json/writer.hpp"

namespace qz::command_calls {
namespace {

std::optional<std::string> kind_mismatch(std::string_view token, const json::Value& answer) {
  bool matches = false;
  if (token == "<any>") {
    matches = true;
  } else if (token == "<string>") {
    matches = answer.is_string();
  } else if (token == "<number>") {
    matches = answer.is_number();
  } else if (token == "<bool>") {
    matches = answer.is_bool();
  } else if (token == "<array>") {
    matches = answer.is_array();
  } else if (token == "<object>") {
    matches = answer.is_object();
  } else {
    // A misspelt token such as "<strng>" fails here whatever the answer is, instead of being
    // compared as literal text.
    return "unknown kind " + std::string(token);
  }
  if (matches) return std::nullopt;
  return "expected " + std::string(token) + ", got " + json::to_string(answer);
}

// `at` is the path walked so far, empty at the root and grown by "." plus a key or index: a wrong
// first item under "a" is reported as ".a.0: expected ...".
std::optional<std::string> mismatch_at(const json::Value& pattern, const json::Value& answer, const std::string& at) {
  auto differs = [&](const std::string& what) { return std::optional<std::string>((at.empty() ? "." : at) + ": " + what); };
  if (const std::string* text = pattern.as_string()) {
    // The size test leaves "<>" an ordinary string.
    if (text->size() > 2 && text->front() == '<' && text->back() == '>') {
      auto kind = kind_mismatch(*text, answer);
      return kind ? differs(*kind) : std::nullopt;
    }
    if (text->starts_with("re:")) {
      const std::string* value = answer.as_string();
      if (value == nullptr) return differs("expected a string, got " + json::to_string(answer));
      // The search is unanchored, so "re:ell" matches "hello"; a whole-string match needs ^ and $.
      if (!std::regex_search(*value, std::regex(text->substr(3)))) return differs("no match for " + *text + " in " + json::to_string(answer));
      return std::nullopt;
    }
  }
  if (const json::Object* members = pattern.as_object(); members != nullptr && members->size() == 1) {
    // {"<contains>": [p, ...]}: an array holding, in any order, an item matching each.
    const json::Value* wanted = members->find("<contains>");
    if (wanted != nullptr && wanted->is_array()) {
      const json::Array* got = answer.as_array();
      if (got == nullptr) return differs("expected an array, got " + json::to_string(answer));
      for (const json::Value& item : *wanted->as_array()) {
        // Each wanted item searches the whole array afresh, so one element can satisfy several of
        // them: [1, 1] is met by [1].
        const bool found = std::ranges::any_of(*got, [&](const json::Value& candidate) { return !mismatch_at(item, candidate, at); });
        if (!found) return differs("no item matching " + json::to_string(item) + " in " + json::to_string(answer));
      }
      return std::nullopt;
    }
  }
  if (const json::Object* members = pattern.as_object()) {
    const json::Object* got = answer.as_object();
    if (got == nullptr) return differs("expected an object, got " + json::to_string(answer));
    // Only the pattern's members are visited, so extra members in the answer are ignored and {}
    // matches any object.
    for (const auto& [key, sub] : *members) {
      const json::Value* value = got->find(key);
      if (value == nullptr) return differs("no member `" + key + "` in " + json::to_string(answer));
      if (auto inner = mismatch_at(sub, *value, at + "." + key)) return inner;
    }
    return std::nullopt;
  }
  if (const json::Array* items = pattern.as_array()) {
    const json::Array* got = answer.as_array();
    // Unlike objects, arrays must agree in length and order.
    if (got == nullptr || got->size() != items->size()) {
      return differs("expected " + std::to_string(items->size()) + " items, got " + json::to_string(answer));
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (auto inner = mismatch_at((*items)[i], (*got)[i], at + "." + std::to_string(i))) return inner;
    }
    return std::nullopt;
  }
  // Numbers compare as doubles, so 1 matches 1.0; unequal ones fall through to the final report.
  if (pattern.is_number() && answer.is_number()) {
    if (pattern.as_f64() == answer.as_f64()) return std::nullopt;
  } else if (pattern == answer) {
    return std::nullopt;
  }
  return differs("expected " + json::to_string(pattern) + ", got " + json::to_string(answer));
}

}  // namespace

std::optional<std::string> mismatch(const json::Value& pattern, const json::Value& answer) {
  return mismatch_at(pattern, answer, "");
}

// The result points into `root` and lives no longer than it does. Paths here have no leading dot:
// "a.0" takes member "a", then its item 0.
const json::Value* value_at(const json::Value& root, const std::string& path) {
  const json::Value* at = &root;
  if (path == ".") return at;
  std::size_t start = 0;
  while (at != nullptr && start <= path.size()) {
    const auto dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (const json::Array* items = at->as_array()) {
      std::size_t index = 0;
      const auto parsed = std::from_chars(part.data(), part.data() + part.size(), index);
      // A part that is not a number, or an index past the end, gives nullptr, which ends the loop.
      at = (parsed.ec == std::errc() && index < items->size()) ? &(*items)[index] : nullptr;
    } else {
      at = at->find(part);
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return at;
}

}  // namespace qz::command_calls
