#include "project_context/compiler/verification_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "git/digest/sha256_digest.hpp"

namespace qz::project_context {
namespace {

TEST(VerificationCommand, RecognisesOnlyNarrowVerificationCommands) {
  struct Case {
    const char* command;
    const char* key;  // nullptr: not recognised
    bool extra_options;
  };
  const Case cases[] = {
      {"cargo test", "cargo test", false},
      {"cargo test --release", "cargo test", true},
      {"cargo test my_case", nullptr, false},
      {"npm test", "npm test", false},
      {"pnpm run lint", "pnpm run", true},
      {"yarn run test:unit", "yarn run", true},
      {"npm run test:", nullptr, false},
      {"npm run dev", nullptr, false},
      {"npm install", nullptr, false},
      {"npm", nullptr, false},
      {"npm.cmd test", "npm test", false},
      {"npm.exe.cmd test", "npm test", false},
      {"./node_modules/.bin/jest", nullptr, false},
      {"C:\\tools\\npm test", nullptr, false},
      {"pytest", "pytest", false},
      {"pytest -x", "pytest", true},
      {"pytest tests", nullptr, false},
      {"python -m pytest", nullptr, false},
      {"make lint", "make lint", false},
      {"make", "make", false},
      {"go vet ./...", nullptr, false},
      {"CI=1 npm test", nullptr, false},
      {"npm test && npm run lint", nullptr, false},
      {"cargo test --manifest-path x", nullptr, false},
      {"cargo test --features=x", nullptr, false},
      {"go test -C sub", nullptr, false},
      {"cargo test\n", nullptr, false},
      {"cargo test | tee log", nullptr, false},
      {"cargo test > log", nullptr, false},
      {"cargo\xc2\xa0test", "cargo test", false},
      // make takes any target: only the redaction refuses this one.
      {"make ghp_0123456789abcdefghijklmnopqrstuvwxyzABCD", nullptr, false},
      {"make release_build", "make release_build", false},
  };
  for (const auto& c : cases) {
    const auto recognised = recognize_verification_command(c.command);
    if (c.key == nullptr) {
      EXPECT_FALSE(recognised.has_value()) << c.command << " gave " << recognised->key;
      continue;
    }
    ASSERT_TRUE(recognised.has_value()) << c.command;
    EXPECT_EQ(recognised->key, c.key) << c.command;
    EXPECT_EQ(recognised->has_extra_options, c.extra_options) << c.command;
  }
}

TEST(VerificationCommand, DigestIsTakenOverTheTrimmedText) {
  const auto spaced = recognize_verification_command("  go vet \t");
  const auto plain = recognize_verification_command("go vet");
  ASSERT_TRUE(spaced.has_value());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*spaced, *plain);
  EXPECT_EQ(plain->digest, git::Sha256Digest().update("go vet").hex());
  EXPECT_EQ(plain->digest.size(), 64U);
}

TEST(VerificationCommand, ScriptNamesAndSubcommands) {
  for (const char* yes : {"test", "tsc", "test:e", "lint:css", "check:x", "build:ts"}) {
    EXPECT_TRUE(is_verification_script_name(yes)) << yes;
  }
  for (const char* no : {"te", "test:", "check:", "dev", "test.unit", "tes t"}) {
    EXPECT_FALSE(is_verification_script_name(no)) << no;
  }
  EXPECT_TRUE(is_verification_subcommand("make", "anything"));
  EXPECT_TRUE(is_verification_subcommand("npm", "run"));
  EXPECT_FALSE(is_verification_subcommand("make", "a.b"));
  EXPECT_FALSE(is_verification_subcommand("pytest", "test"));
  EXPECT_FALSE(is_verification_subcommand("cargo", "run"));
}

// The agents' command results are recorded and their reported proofs matched
// under this one key, so both ends agree on every spelling.
TEST(VerificationCommand, OneKeyForTheRecordedResultAndTheReportedProof) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"cargo test", "cargo test"},
      {"  cargo \t test ", "cargo test"},
      {"cargo\xc2\xa0test", "cargo test"},  // a no-break space separates words as the recognition reads them
      {"pytest  -x", "pytest -x"},
      {"npm.cmd test", "npm.cmd test"},
      {"cargo test my_case", std::nullopt},
      {"cargo test --manifest-path x", std::nullopt},
      {"echo done", std::nullopt},
      {"make test; rm -rf x", std::nullopt},
  };
  for (const auto& [command, key] : rows) EXPECT_EQ(verification_command_key(command), key) << command;
}

}  // namespace
}  // namespace qz::project_context
