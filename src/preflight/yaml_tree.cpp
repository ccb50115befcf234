#include "preflight/yaml_tree.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <sstream>

namespace qz::preflight {

YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

namespace {

constexpr std::string_view kNoDocument = "EOF while parsing a value";
constexpr std::string_view kSeveralDocuments =
    "deserializing from YAML containing more than one document is not supported";

bool is_null_word(std::string_view word) { return word == "~" || word == "null" || word == "Null" || word == "NULL"; }

// yaml-cpp reports a written null and an empty value alike; the text at the
// event's mark tells them apart (an empty value's mark is the next token).
bool written_null_at(std::string_view text, std::size_t pos) {
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (text.substr(pos, word.size()) != word) continue;
    const std::size_t after = pos + word.size();
    if (after >= text.size()) return true;
    const char next = text[after];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ',' || next == ']' || next == '}' ||
        next == '#') {
      return true;
    }
  }
  return false;
}

class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  std::vector<YamlNode> documents;

  void OnDocumentStart(const YAML::Mark&) override { stack_.clear(); }
  void OnDocumentEnd() override {
    documents.push_back(root_ ? std::move(*root_) : YamlNode{});
    root_.reset();
  }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode node = at(mark);
    const bool written = mark.pos >= 0 && written_null_at(text_, static_cast<std::size_t>(mark.pos));
    node.kind = written ? YamlNode::Kind::kNull : YamlNode::Kind::kNothing;
    finish(std::move(node), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    YamlNode node = found != anchors_.end() ? found->second : at(mark);
    finish(std::move(node), 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlNode node = at(mark);
    node.kind = YamlNode::Kind::kScalar;
    node.text = value;
    node.plain = tag == "?";
    // A plain null word arrives here in some yaml-cpp versions.
    if (node.plain && is_null_word(value)) node.kind = YamlNode::Kind::kNull;
    finish(std::move(node), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    YamlNode node = at(mark);
    node.kind = YamlNode::Kind::kSequence;
    stack_.push_back({std::move(node), anchor, std::nullopt});
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    YamlNode node = at(mark);
    node.kind = YamlNode::Kind::kMapping;
    stack_.push_back({std::move(node), anchor, std::nullopt});
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YamlNode node;
    YAML::anchor_t anchor;
    std::optional<YamlNode> pending_key;
  };

  static YamlNode at(const YAML::Mark& mark) {
    YamlNode node;
    node.line = static_cast<std::size_t>(mark.line) + 1;
    node.column = static_cast<std::size_t>(mark.column) + 1;
    return node;
  }

  void close() {
    Open open = std::move(stack_.back());
    stack_.pop_back();
    finish(std::move(open.node), open.anchor);
  }

  void finish(YamlNode node, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = node;
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Open& parent = stack_.back();
    if (parent.node.kind == YamlNode::Kind::kSequence) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.pending_key) {
      parent.pending_key = std::move(node);
    } else {
      parent.node.entries.emplace_back(std::move(*parent.pending_key), std::move(node));
      parent.pending_key.reset();
    }
  }

  std::string_view text_;
  std::vector<Open> stack_;
  std::optional<YamlNode> root_;
  std::map<YAML::anchor_t, YamlNode> anchors_;
};

}  // namespace

Result<YamlNode, std::string> parse_single_yaml_document(std::string_view text) {
  std::istringstream stream{std::string(text)};
  TreeBuilder builder(text);
  try {
    YAML::Parser parser(stream);
    while (parser.HandleNextDocument(builder)) {
      if (builder.documents.size() > 1) return fail(std::string(kSeveralDocuments));
    }
  } catch (const YAML::Exception& error) {
    if (builder.documents.size() > 0) return fail(std::string(kSeveralDocuments));
    return fail(fmt::format("{} at line {} column {}", error.msg, error.mark.line + 1, error.mark.column + 1));
  }
  if (builder.documents.empty()) return fail(std::string(kNoDocument));
  return std::move(builder.documents.front());
}

std::string yaml_position(const YamlNode& node) {
  if (node.line == 0) return {};
  return fmt::format(" at line {} column {}", node.line, node.column);
}

}  // namespace qz::preflight
