#pragma once
// Golden compiled plans from tests/fixtures/orchestration_plans and small
// JSON-pointer edits for the mutation tables.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "orchestration/plan/plan_resolution.hpp"

namespace qz::orchestration::plan::testing {

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) std::abort();
  return std::move(*value);
}

// A run start request bound to the fixture plan: the request's fields are
// the ones the plan records (the objective with blanks around it, as the
// interface may send it).
struct PlanCase {
  PlanResolutionRequest request;
  std::string project_path;
};

inline PlanCase load_plan_case(std::string_view name) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::ifstream file(std::string(source != nullptr ? source : ".") + "/tests/fixtures/orchestration_plans/" +
                     std::string(name));
  std::stringstream text;
  text << file.rdbuf();
  PlanCase c;
  c.request.plan = parse_json(text.str());
  const json::Value& plan = c.request.plan;
  c.request.definition_id = *plan.find("definitionId")->as_string();
  c.request.objective = " " + *plan.find("objective")->as_string() + "\n";
  if (const std::string* base = plan.find("baseSha")->as_string()) c.request.base_sha = *base;
  c.request.policy = *plan.find("policy");
  c.request.budget = *plan.find("budget");
  c.project_path = *plan.find("projectPath")->as_string();
  return c;
}

// The value at a JSON pointer ("/nodes/0/executor"); the last step may name a
// new object member or "-" (append to an array).
inline json::Value* pointer_parent(json::Value& root, std::string_view pointer, std::string& last) {
  json::Value* at = &root;
  std::size_t start = 1;
  while (true) {
    const std::size_t end = pointer.find('/', start);
    const std::string step(pointer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      last = step;
      return at;
    }
    if (json::Array* array = at->as_array()) {
      at = &(*array)[std::stoul(step)];
    } else {
      at = at->as_object()->find(step);
    }
    if (at == nullptr) std::abort();
    start = end + 1;
  }
}

inline void set_at(json::Value& root, std::string_view pointer, json::Value value) {
  std::string last;
  json::Value* parent = pointer_parent(root, pointer, last);
  if (json::Array* array = parent->as_array()) {
    if (last == "-") {
      array->push_back(std::move(value));
    } else {
      (*array)[std::stoul(last)] = std::move(value);
    }
    return;
  }
  parent->as_object()->insert_or_assign(last, std::move(value));
}

inline void erase_at(json::Value& root, std::string_view pointer) {
  std::string last;
  json::Value* parent = pointer_parent(root, pointer, last);
  if (json::Array* array = parent->as_array()) {
    array->erase(array->begin() + static_cast<std::ptrdiff_t>(std::stoul(last)));
    return;
  }
  parent->as_object()->erase(last);
}

}  // namespace qz::orchestration::plan::testing
