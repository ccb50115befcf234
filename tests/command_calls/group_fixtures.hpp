#pragma once
// What a group of rows gets before its core starts: a folder of its own with
// a git repository, stand-in programs on PATH, and the stand-in services its
// file names with `fixture:`.
//
// Variables every group has:
//   ${root}   the sandbox (HOME is ${root}/home, the data folder ${root}/data)
//   ${home}, ${data}
//   ${group}  the group's folder, where run: steps run
//   ${repo}   a git repository on main: "initial" (README.md), then branch
//             feature with feature.txt; origin is ${remote}, a bare repository
//             holding main
//   ${remote} that bare repository
//   ${dir}    an empty folder
//   ${tools}  the folder of stand-in programs at the head of PATH
//   ${missing} a path where nothing is
//   ${source} the checkout (its tests/fakes and resources folders)
//
// A fixture is registered by name from its own source file:
//
//   QZ_GROUP_FIXTURE(cloud) (GroupContext& group) { ...; return holder; }

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/app_process.hpp"

namespace qz::command_calls {

struct GroupContext {
  lib::testing::AppSandbox& sandbox;
  std::map<std::string, std::string>& variables;
  std::filesystem::path folder;
};

// What a fixture keeps alive until the group's core has stopped.
using FixtureHolder = std::shared_ptr<void>;
using FixtureFactory = std::function<FixtureHolder(GroupContext&)>;

std::map<std::string, FixtureFactory>& fixture_registry();

struct FixtureRegistration {
  FixtureRegistration(const char* name, FixtureFactory factory) { fixture_registry()[name] = std::move(factory); }
};

#define QZ_GROUP_FIXTURE(name)                                                              \
  static ::qz::command_calls::FixtureHolder make_fixture_##name(::qz::command_calls::GroupContext&); \
  static const ::qz::command_calls::FixtureRegistration fixture_registration_##name(#name, &make_fixture_##name); \
  static ::qz::command_calls::FixtureHolder make_fixture_##name

// The folder, repository, tools and variables every group has.
void prepare_group(GroupContext& group);

// Runs `script` with /bin/sh in `folder`; false (with its output in `output`)
// when it fails.
bool run_shell(const std::filesystem::path& folder, const std::string& script, std::string& output);

}  // namespace qz::command_calls
