// Reading front matter with yaml-cpp. yaml-cpp keeps a repeated key as two
// pairs and turns `null`, `~` and an empty value into a Null node without
// its text, so the pairs are walked by hand and a Null value that stands for
// a text is read back from the source at the node's mark.

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "documentation/markdown/document_file.hpp"

namespace qz::documentation {
namespace {

// Both readers look keys up here, and their `seen` sets hold views of these literals, which
// outlive the parsed text. A key added here also needs a branch in read_field and in
// read_emitted_frontmatter; without one its value can be dropped silently.
constexpr std::array<std::string_view, 18> kKeys = {
    "schema_version", "id",      "title",   "description",          "category",     "status",
    "tags",           "created_at", "updated_at", "features",      "application_sections", "source_paths",
    "source_sessions", "branches", "commits", "related_docs",       "archived_from", "revision"};

// Carries a message from the nested helpers straight to the catch in
// read_frontmatter_with_yaml_cpp, which turns it into a DocResult failure. It has no base class,
// so a handler for std::exception would not catch it.
class ReadFailure {
 public:
  explicit ReadFailure(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  std::string message_;
};

std::string position_of(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return {};
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::string type_of(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Null: return "unit value";
    default: return fmt::format("string \"{}\"", node.Scalar());
  }
}

[[noreturn]] void invalid_type(const YAML::Node& node, std::string_view expected) {
  throw ReadFailure(fmt::format("invalid type: {}, expected {}{}", type_of(node), expected, position_of(node)));
}

// The source text of a Null node: "null", "Null", "NULL" or "~" as written,
// the empty text for a value left out.
std::string null_source_text(const YAML::Node& node, std::string_view source) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null() || mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source.size()) return {};
  const std::string_view rest = source.substr(static_cast<std::size_t>(mark.pos));
  for (const std::string_view word : {"null", "Null", "NULL", "~"}) {
    if (!rest.starts_with(word)) continue;
    const std::string_view after = rest.substr(word.size());
    // The word must end at a separator or at the end of the text, so source reading `nullable`
    // does not pass for `null`.
    if (after.empty() || after.front() == ' ' || after.front() == '\t' || after.front() == '\n' ||
        after.front() == '\r' || after.front() == '#' || after.front() == ',' || after.front() == ']') {
      return std::string(word);
    }
  }
  return {};
}

std::string read_text(const YAML::Node& node, std::string_view source) {
  if (node.IsNull()) return null_source_text(node, source);
  if (!node.IsScalar()) invalid_type(node, "a string");
  return node.Scalar();
}

std::vector<std::string> read_list(const YAML::Node& node, std::string_view source) {
  if (node.IsNull()) return {};
  if (!node.IsSequence()) invalid_type(node, "a sequence");
  std::vector<std::string> entries;
  for (const auto& entry : node) entries.push_back(read_text(entry, source));
  return entries;
}

std::uint32_t read_schema_version(const YAML::Node& node) {
  if (!node.IsScalar()) invalid_type(node, "u32");
  const std::string& text = node.Scalar();
  std::uint64_t value = 0;
  // Ten digits are the most a u32 can need, and capping the length there keeps the 64-bit sum from
  // wrapping: 4294967295 is accepted, 4294967296 is summed correctly and then refused by the range
  // test.
  bool digits = !text.empty() && text.size() <= 10;
  for (const char c : text) {
    if (c < '0' || c > '9') digits = false;
  }
  if (digits) {
    for (const char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // yaml-cpp tags a quoted scalar with "!", so `schema_version: '1'` is refused although its text
  // is all digits.
  if (!digits || value > 0xFFFFFFFFULL || node.Tag() == "!") invalid_type(node, "u32");
  return static_cast<std::uint32_t>(value);
}

template <class E>
E read_variant(const YAML::Node& node, std::string_view source, std::optional<E> (*from_name)(std::string_view),
               std::string_view expected) {
  // Null is let through so that `status: null` fails below as unknown variant `null`, with the
  // word as written, instead of as a wrong type.
  if (!node.IsScalar() && !node.IsNull()) invalid_type(node, "a variant name");
  const std::string text = read_text(node, source);
  if (auto value = from_name(text)) return *value;
  throw ReadFailure(fmt::format("unknown variant `{}`, expected one of {}{}", text, expected, position_of(node)));
}

void read_field(FrontmatterDisk& out, std::string_view key, const YAML::Node& value, std::string_view source) {
  if (key == "schema_version") out.schema_version = read_schema_version(value);
  if (key == "id") out.id = read_text(value, source);
  if (key == "title") out.title = read_text(value, source);
  if (key == "description") out.description = read_text(value, source);
  if (key == "category") {
    out.category = read_variant<DocumentationCategory>(
        value, source, &category_from_name,
        "`deployment`, `operations`, `configuration`, `coding`, `end-user`");
  }
  if (key == "status") {
    out.status = read_variant<DocumentationStatus>(value, source, &status_from_name,
                                                   "`draft`, `active`, `deprecated`, `archived`");
  }
  if (key == "tags") out.tags = read_list(value, source);
  if (key == "created_at") out.created_at = read_text(value, source);
  if (key == "updated_at") out.updated_at = read_text(value, source);
  if (key == "features") out.features = read_list(value, source);
  if (key == "application_sections") out.application_sections = read_list(value, source);
  if (key == "source_paths") out.source_paths = read_list(value, source);
  if (key == "source_sessions") out.source_sessions = read_list(value, source);
  if (key == "branches") out.branches = read_list(value, source);
  if (key == "commits") out.commits = read_list(value, source);
  if (key == "related_docs") out.related_docs = read_list(value, source);
  if (key == "archived_from") {
    // Here Null means no value, unlike the text fields, where read_text turns `title: null` into
    // the text "null".
    if (value.IsNull()) {
      out.archived_from.reset();
    } else {
      out.archived_from = read_text(value, source);
    }
  }
  if (key == "revision") out.revision = read_text(value, source);
}


// The subset our emitter writes, read without yaml-cpp: one "key: value" or
// "- value" line each, values plain (as the emitter's plain test allows),
// single-quoted on one line, or "[]". Anything else, unknown or repeated
// keys included, is left to yaml-cpp, so both readers agree wherever this
// one answers.
std::optional<std::string> emitted_scalar(std::string_view value) {
  // Undoes the quoting: a doubled quote becomes one, so `'it''s'` gives it's. A quote without a
  // partner before the closing one, as in `'a'b'`, returns nullopt and leaves the value to
  // yaml-cpp.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\'') {
        if (i + 2 >= value.size() || value[i + 1] != '\'') return std::nullopt;
        ++i;
      }
      text += value[i];
    }
    if (!is_plain_safe_quoted(text)) return std::nullopt;
    return text;
  }
  if (!is_emitted_plain(value)) return std::nullopt;
  return std::string(value);
}

// Walks the text line by line, with `list` pointing at the list that following "- " lines extend,
// or null when none is open. nullopt is not an error: it means this reader declines, and what was
// filled so far in `out` is thrown away.
std::optional<FrontmatterDisk> read_emitted_frontmatter(std::string_view yaml) {
  FrontmatterDisk out;
  std::set<std::string_view> seen;
  std::vector<std::string>* list = nullptr;
  std::size_t start = 0;
  while (start < yaml.size()) {
    const std::size_t feed = yaml.find('\n', start);
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = yaml.substr(start, feed - start);
    start = feed + 1;
    if (line.starts_with("- ")) {
      if (list == nullptr) return std::nullopt;
      auto entry = emitted_scalar(line.substr(2));
      if (!entry) return std::nullopt;
      list->push_back(std::move(*entry));
      continue;
    }
    // A line that is not an item closes the open list; an item after `tags: []` or after a scalar
    // key therefore finds no list and is declined.
    list = nullptr;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    const auto known = std::find(kKeys.begin(), kKeys.end(), key);
    if (known == kKeys.end() || !seen.insert(*known).second) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    const bool list_key = key == "tags" || key == "features" || key == "application_sections" ||
                          key == "source_paths" || key == "source_sessions" || key == "branches" ||
                          key == "commits" || key == "related_docs";
    std::vector<std::string>* target = nullptr;
    if (list_key) {
      // The chain ends in related_docs for whatever is left, so a list key added to `list_key`
      // alone would store its entries there.
      target = key == "tags" ? &out.tags : key == "features" ? &out.features
             : key == "application_sections" ? &out.application_sections
             : key == "source_paths" ? &out.source_paths : key == "source_sessions" ? &out.source_sessions
             : key == "branches" ? &out.branches : key == "commits" ? &out.commits : &out.related_docs;
      if (rest == " []") continue;
      if (!rest.empty()) return std::nullopt;
      list = target;
      continue;
    }
    if (!rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    if (key == "schema_version") {
      // Nine digits at most, so the value is below 1000000000: stoul cannot throw and the cast
      // loses nothing. Longer numbers go to yaml-cpp, where the full range check is done.
      if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
      out.schema_version = static_cast<std::uint32_t>(std::stoul(std::string(rest)));
      continue;
    }
    auto value = emitted_scalar(rest);
    if (!value) return std::nullopt;
    if (key == "category" || key == "status") {
      // `rest` is not empty here, since emitted_scalar declines an empty value. Names are written
      // without quotes, so a quoted one is left to yaml-cpp.
      if (rest.front() == '\'') return std::nullopt;
      if (key == "category") {
        auto category = category_from_name(*value);
        if (!category) return std::nullopt;
        out.category = *category;
      } else {
        auto status = status_from_name(*value);
        if (!status) return std::nullopt;
        out.status = *status;
      }
      continue;
    }
    if (key == "id") out.id = std::move(*value);
    if (key == "title") out.title = std::move(*value);
    if (key == "description") out.description = std::move(*value);
    if (key == "created_at") out.created_at = std::move(*value);
    if (key == "updated_at") out.updated_at = std::move(*value);
    // A plain `null` cannot arrive here, because the plain test refuses it; read_field then clears
    // the field. The quoted `'null'` does arrive and is kept as text.
    if (key == "archived_from") out.archived_from = std::move(*value);
    if (key == "revision") out.revision = std::move(*value);
  }
  // Keys outside this list may be missing and keep the defaults of FrontmatterDisk, such as status
  // active. The list must match the one in read_frontmatter_with_yaml_cpp, which words the error
  // for a missing key.
  for (const std::string_view required : {"schema_version", "id", "title", "category", "created_at", "updated_at"}) {
    if (!seen.contains(required)) return std::nullopt;
  }
  return out;
}

}  // namespace

// The first reader can only answer or decline, so the error messages come from the yaml-cpp one.
DocResult<FrontmatterDisk> read_frontmatter(std::string_view yaml) {
  if (auto emitted = read_emitted_frontmatter(yaml)) return std::move(*emitted);
  return read_frontmatter_with_yaml_cpp(yaml);
}

DocResult<FrontmatterDisk> read_frontmatter_with_yaml_cpp(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    FrontmatterDisk out;
    std::set<std::string_view> seen;
    // An empty document passes this test and goes on to fail with missing field `schema_version`;
    // a sequence or a plain word at the top is refused here.
    if (!root.IsNull() && !root.IsMap()) {
      if (!(root.IsScalar() && root.Scalar().empty())) invalid_type(root, "struct FrontmatterDisk");
    }
    if (root.IsMap()) {
      for (const auto& pair : root) {
        if (!pair.first.IsScalar()) continue;
        const std::string& key = pair.first.Scalar();
        const auto known = std::find(kKeys.begin(), kKeys.end(), key);
        if (known == kKeys.end()) continue;
        if (!seen.insert(*known).second) {
          throw ReadFailure(fmt::format("duplicate field `{}`{}", key, position_of(pair.first)));
        }
        read_field(out, key, pair.second, yaml);
      }
    }
    // Runs after the walk, so a bad value is reported ahead of a missing key; of several missing
    // keys the first in this list is named.
    for (const std::string_view required : {"schema_version", "id", "title", "category", "created_at", "updated_at"}) {
      if (!seen.contains(required)) throw ReadFailure(fmt::format("missing field `{}`", required));
    }
    return out;
  } catch (const ReadFailure& failure) {
    return fail(DocumentationError::serialization(failure.message()));
  } catch (const YAML::Exception& error) {
    // msg is the bare text without the position that what() includes, so the position can be added
    // in the same form as position_of gives.
    std::string text = error.msg;
    if (!error.mark.is_null()) text += fmt::format(" at line {} column {}", error.mark.line + 1, error.mark.column + 1);
    return fail(DocumentationError::serialization(text));
  }
}

}  // namespace qz::documentation
