/*
 * Plain data carriers with their JSON mappings: each struct holds the fields of one command, and
 * its RecordTraits specialisation pairs every JSON key with a member. The structs check nothing
 * themselves, so paths, ids and tokens arrive here as the sender wrote them. A new member needs an
 * entry in the matching traits as well, or it keeps its default.
 */
#pragma once
// The records the interface sends to the language-service commands.

#include <cstdint>
#include <string>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::language_services {

// A read-only query about one session document; `params` is null when absent.
struct SemanticRequest {
  std::string session_id;
  std::string relative_path;
  std::string language_id;
  std::string request_token;
  std::string method;
  json::Value params;
};

struct DocumentOpenRequest {
  std::string session_id;
  std::string relative_path;
  std::string language_id;
  std::int64_t version = 0;
  std::string text;
};

struct DocumentCloseRequest {
  std::string session_id;
  std::string relative_path;
  std::string language_id;
};

// Names a request by session id and token, the same pair that keys the manager's request table; a
// token alone would not tell two sessions apart.
struct CancelRequest {
  std::string session_id;
  std::string request_token;
};

}  // namespace qz::language_services

namespace qz::json {

template <>
struct RecordTraits<language_services::SemanticRequest> {
  using R = language_services::SemanticRequest;
  static constexpr std::string_view name = "SemanticRequest";
  // Keys are camelCase while members are snake_case, so each pair is spelled out. `params` is the
  // one field here marked with a default, for queries that need no arguments.
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("relativePath", &R::relative_path),
      field("languageId", &R::language_id), field("requestToken", &R::request_token), field("method", &R::method),
      field("params", &R::params).with_default());
};

template <>
struct RecordTraits<language_services::DocumentOpenRequest> {
  using R = language_services::DocumentOpenRequest;
  static constexpr std::string_view name = "DocumentOpenRequest";
  // `version` has no with_default mark: the zero in the struct is just its initial value.
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("relativePath", &R::relative_path),
                      field("languageId", &R::language_id), field("version", &R::version), field("text", &R::text));
};

template <>
struct RecordTraits<language_services::DocumentCloseRequest> {
  using R = language_services::DocumentCloseRequest;
  static constexpr std::string_view name = "DocumentCloseRequest";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id),
                                                 field("relativePath", &R::relative_path),
                                                 field("languageId", &R::language_id));
};

template <>
struct RecordTraits<language_services::CancelRequest> {
  using R = language_services::CancelRequest;
  static constexpr std::string_view name = "CancelRequest";
  static constexpr auto fields =
      std::make_tuple(field("sessionId", &R::session_id), field("requestToken", &R::request_token));
};

}  // namespace qz::json
