/*
 * Runs the build evidence collector over small project trees in temporary folders and compares the
 * claims, the commands they declare and the completion it reports. The commands are cut back out
 * of the claim text, so a change to the wording of recipe claims breaks the command lists here as
 * well. Links, a FIFO and inputs beyond the limits check what must be left out. The classifier,
 * the recipe collection and the manifest claim builder are also called directly for cases that
 * need no folder.
 */
#include "project_context/evidence/build/build_provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "project_context/evidence/build/build_recipes.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using evidence_testing::claim_texts;
using evidence_testing::provider_request;
using evidence_testing::write_file;
using qz::testing::ScopedTempDir;

// The declared command of each recipe claim ("`npm run test`"), in order.
std::vector<std::string> commands(const ProviderOutput& output) {
  std::vector<std::string> all;
  for (const auto& text : claim_texts(output)) {
    if (!text.starts_with("Declared ")) continue;
    // The command stands between "`: `", which is four characters long, and "`. Proves": "Declared
    // unit verification `npm run test`: `npm run test`. Proves ..." gives "npm run test".
    // Coverage, service and fixture claims do not begin with "Declared " and are passed over
    // above.
    const auto start = text.find("`: `") + 4;
    all.push_back(text.substr(start, text.find("`. Proves") - start));
  }
  return all;
}

TEST(BuildProviderTest, VerificationKinds) {
  // Several rows match more than one kind and so fix which wins: "test:build" is static although
  // it names a test and runs vitest, and "dev:test" is unit although it runs vite. "ci" says
  // nothing by its name, so "go test" in the command makes it backend. Case does not matter
  // ("LINT"), and a script with no hint at all is manual.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"test", "vitest", "unit"},     {"lint", "eslint .", "static"},
      {"dev", "vite", "runtime"},     {"e2e", "playwright test", "integration"},
      {"build:docs", "x", "static"},  {"test:build", "vitest", "static"},
      {"typecheck", "tsc", "static"}, {"pretest", "jest", "unit"},
      {"dev:test", "vite", "unit"},   {"ci", "go test ./...", "backend"},
      {"hello", "echo", "manual"},    {"LINT", "X", "static"},
  };
  for (const auto& [name, command, kind] : cases) {
    EXPECT_EQ(classify_verification_kind(name, command), kind) << name;
  }
  // Kinds, unlike script names, are matched exactly: the capital in "Unit" makes it unknown and
  // gives the general sentence, not the one for "unit".
  EXPECT_EQ(recipe_proves_text("Unit"), "only that the declared command completed successfully");
}

TEST(BuildProviderTest, ManifestsRunnersAndWorkflows) {
  ScopedTempDir dir;
  const auto root = dir.path();
  // The script "n" is a number, not a string, and declares no command. "coverage" gives two
  // claims: its command and a coverage requirement.
  write_file(root / "package.json",
             R"({"name":"p","scripts":{"test":"vitest","lint":"eslint .","dev":"vite","e2e":"playwright test",)"
             R"("coverage":"vitest --coverage","n":1}})");
  // A manifest below the root gets "cd src-tauri && " in front of its commands, so that they can
  // be run from the root.
  write_file(root / "src-tauri/Cargo.toml", "[package]\nname = \"app\"\n[dev-dependencies]\nx = \"1\"\n");
  // Only "build" and "test" are targets to report: the special target, the variable, the pattern
  // rule and the rule with two names are skipped.
  write_file(root / "Makefile", "build: deps\n\tcc main.c\n.PHONY: build\nCC := gcc\n%.o: %.c\na b: c\ntest:\n");
  write_file(root / "Justfile", "fmt:\n    cargo fmt\n");
  // Job "build" ends up with one command, `cargo build`: the block step after it adds none, nor
  // does job "lint" with its empty step list.
  write_file(root / ".github/workflows/ci.yml",
             "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: cargo build\n"
             "      - run: |\n          cargo test\n  lint:\n    steps: []\n");
  write_file(root / "docker-compose.yml", "services:\n  web:\n    image: nginx\n  db:\n    image: pg\n");
  // Two names survive: "export" is stripped, the spaces around "=" are allowed and the second
  // API_URL is dropped, while DB-HOST is no valid variable name and the SECRET line is a comment.
  write_file(root / ".env.example", "export API_URL=\nDB-HOST=x\n# SECRET=1\nPORT = 8080\nAPI_URL=again\n");
  write_file(root / "vitest.config.ts", "export default { coverage: {} }\n");
  std::filesystem::create_directories(root / "tests/fixtures");
  std::filesystem::create_directories(root / "fixtures");

  const auto output = collect_build_evidence(provider_request(root), {});
  EXPECT_EQ(output.completion, SourceCompletion::kComplete);
  // The order is part of the check: package scripts first, then cargo, make, just and the
  // workflow.
  EXPECT_EQ(commands(output),
            (std::vector<std::string>{"npm run test", "npm run lint", "npm run dev", "npm run e2e", "npm run coverage",
                                      "cd src-tauri && cargo test",
                                      "cd src-tauri && cargo clippy --all-targets -- -D warnings",
                                      "cd src-tauri && cargo build", "cd src-tauri && cargo test --test '*'",
                                      "make build", "make test", "just fmt", "cargo build"}));
  const auto all = claim_texts(output);
  auto has = [&](const std::string& text) { return std::find(all.begin(), all.end(), text) != all.end(); };
  EXPECT_TRUE(
      has("Declared unit verification `npm run test`: `npm run test`. Proves the covered units behave as their "
          "assertions specify. Does not prove integration behaviour, runtime wiring, or anything outside the "
          "mocked seams."));
  EXPECT_TRUE(has("`package.json` declares a coverage requirement via `coverage`."));
  EXPECT_TRUE(has("`docker-compose.yml` declares the runtime services web, db."));
  EXPECT_TRUE(
      has("`.env.example` declares the environment variable names API_URL, PORT (names only; values are "
          "never read)."));
  EXPECT_TRUE(has("A test suite is declared by `vitest.config.ts`."));
  EXPECT_TRUE(has("`vitest.config.ts` declares a coverage requirement via `coverage`."));
  EXPECT_TRUE(has("Test fixtures live under fixtures, tests/fixtures."));
  EXPECT_TRUE(
      has("Declared static verification `CI job build`: `cargo build`. Proves the declared static check "
          "completed successfully. Does not prove that any behaviour is correct at runtime, or that any test "
          "passes."));
  // 8080 is the value of PORT above; the name may be reported, the value may appear in no claim.
  for (const auto& claim : output.claims) EXPECT_EQ(claim.claim_text.find("8080"), std::string::npos);
}

// Every file is read only when it is a regular file inside the workspace:
// a manifest or workflow folder linked to the user's home and a FIFO named
// package.json give nothing (and never block).
TEST(BuildProviderTest, LinksOutOfTheWorkspaceAndFifosAreNotRead) {
  ScopedTempDir home;
  write_file(home.path() / "Makefile", "deploy-secret:\n");
  write_file(home.path() / ".env.example", "HOME_TOKEN=1\n");
  write_file(home.path() / "workflows/ci.yml", "jobs:\n  leak:\n    steps:\n      - run: cat ~/.ssh/id\n");
  ScopedTempDir dir;
  const auto root = dir.path();
  std::filesystem::create_symlink(home.path() / "Makefile", root / "Makefile");
  std::filesystem::create_symlink(home.path() / ".env.example", root / ".env.example");
  std::filesystem::create_directories(root / ".github");
  // The folder is the link here and ci.yml in it is a regular file, so looking at the last path
  // component alone would let it through.
  std::filesystem::create_symlink(home.path() / "workflows", root / ".github/workflows");
  // Opening a FIFO for reading waits until a writer appears, so a plain open would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo((root / "package.json").c_str(), 0600), 0);
  write_file(root / "real/justfile", "check:\n");
  std::filesystem::create_symlink(root / "real/justfile", root / "justfile");  // inside: followed
  const auto output = collect_build_evidence(provider_request(root), {});
  // The exact list shows both sides at once: the link that stays inside is followed, and neither
  // "deploy-secret" nor the `cat` step turns up.
  EXPECT_EQ(commands(output), std::vector<std::string>{"just check"});
}

TEST(BuildProviderTest, Bounds) {
  ScopedTempDir dir;
  const auto root = dir.path();
  std::string scripts;
  // 70 scripts are more than the 64 recipes kept, so the Makefile target written next would be the
  // 71st. Whatever is dropped must show as a partial result.
  for (int i = 0; i < 70; ++i) scripts += (i ? "," : "") + std::string("\"s") + std::to_string(i) + "\":\"echo\"";
  write_file(root / "package.json", "{\"scripts\":{" + scripts + "}}");
  write_file(root / "Makefile", "extra:\n");
  auto output = collect_build_evidence(provider_request(root), {});
  EXPECT_EQ(commands(output).size(), 64U);
  EXPECT_EQ(output.completion, SourceCompletion::kPartial);

  ScopedTempDir workflows;
  // Numbering from 10 keeps the names at two digits, so that name order equals number order: w10
  // to w21 are the twelve read, and the last command is "make t11".
  for (int i = 0; i < 15; ++i) {
    write_file(workflows.path() / ".github/workflows" / ("w" + std::to_string(10 + i) + ".yml"),
               "jobs:\n  j" + std::to_string(i) + ":\n    steps:\n      - run: make t" + std::to_string(i) + "\n");
  }
  output = collect_build_evidence(provider_request(workflows.path()), {});
  EXPECT_EQ(commands(output).size(), 12U);
  EXPECT_EQ(commands(output).back(), "make t11");
  EXPECT_EQ(output.completion, SourceCompletion::kPartial);
  // A workflow whose name is no UTF-8 is listed, and counts towards the 12,
  // but is not read.
  ScopedTempDir twelve;
  for (int i = 0; i < 12; ++i) {
    write_file(twelve.path() / ".github/workflows" / ("w" + std::to_string(10 + i) + ".yml"),
               "jobs:\n  j:\n    steps:\n      - run: make t" + std::to_string(i) + "\n");
  }
  write_file(twelve.path() / ".github/workflows" / "\xff.yml", "jobs:\n  j:\n    steps:\n      - run: make odd\n");
  output = collect_build_evidence(provider_request(twelve.path()), {});
  // The odd file costs none of the twelve others its command, yet its presence must not pass as a
  // complete result.
  EXPECT_EQ(commands(output).size(), 12U);
  EXPECT_EQ(output.completion, SourceCompletion::kPartial);

  BuildCollection collection;
  ContextScope scope;
  // All three calls pass the same "x" and leave a single item, so a new name, "b" after "a", does
  // not make a second one.
  declare_verification_recipe(collection, scope, "a", "x", {}, "unit");
  declare_verification_recipe(collection, scope, "a", "x", {"x"}, "unit");
  declare_verification_recipe(collection, scope, "b", "x", {"x"}, "unit");
  EXPECT_EQ(collection.items.size(), 1U);
  // The claim's own path "a" is merged with the extra ones and its repeat dropped.
  const auto claim = build_manifest_claim(scope, "structure", "t", "a", {"b", "a", "c"});
  EXPECT_EQ(claim.paths, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace qz::project_context
