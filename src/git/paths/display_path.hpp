#pragma once
// A path held as git's bytes and sent to the interface as text. A name that
// is not well-formed UTF-8 is written with each ill-formed sequence replaced
// by U+FFFD (to_valid_utf8), so every answer is valid JSON text while the
// bytes stay with the operations that need them. Reading takes the text as
// it comes (JSON text is always well-formed).
//
//   field_with<DisplayPathCodec>("path", &GitChangeEntry::path)

#include <optional>
#include <string>
#include <vector>

#include "core/json/builtin_codecs.hpp"
#include "core/utf8.hpp"

namespace qz::git {

struct DisplayPathCodec {
  static Result<std::string, json::JsonError> decode(const json::Value& v) {
    return json::Codec<std::string>::decode(v);
  }
  static Result<std::string, json::JsonError> read(json::Reader& r) { return json::Codec<std::string>::read(r); }
  static void write(json::Writer& w, const std::string& path) { w.string(to_valid_utf8(path)); }
  static json::Value to_value(const std::string& path) { return json::Value(to_valid_utf8(path)); }
};

// The same for an optional path; absent is null.
struct OptionalDisplayPathCodec {
  using Path = std::optional<std::string>;
  static Result<Path, json::JsonError> decode(const json::Value& v) { return json::Codec<Path>::decode(v); }
  static Result<Path, json::JsonError> read(json::Reader& r) { return json::Codec<Path>::read(r); }
  static void write(json::Writer& w, const Path& path) {
    if (path) {
      DisplayPathCodec::write(w, *path);
    } else {
      w.null();
    }
  }
  static json::Value to_value(const Path& path) { return path ? DisplayPathCodec::to_value(*path) : json::Value(); }
};

// The same for a list of paths, each written as display text, in order.
struct DisplayPathListCodec {
  using Paths = std::vector<std::string>;
  static Result<Paths, json::JsonError> decode(const json::Value& v) { return json::Codec<Paths>::decode(v); }
  static Result<Paths, json::JsonError> read(json::Reader& r) { return json::Codec<Paths>::read(r); }
  static void write(json::Writer& w, const Paths& paths) {
    w.begin_array();
    for (const std::string& path : paths) DisplayPathCodec::write(w, path);
    w.end_array();
  }
  static json::Value to_value(const Paths& paths) {
    json::Array out;
    out.reserve(paths.size());
    for (const std::string& path : paths) out.push_back(DisplayPathCodec::to_value(path));
    return json::Value(std::move(out));
  }
};

}  // namespace qz::git
