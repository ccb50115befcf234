/*
 * Writes small project folders to disk and checks what analyze_project makes of them. The first
 * test compares whole records: make_project lays out a case's files, analyze_project reads the
 * folder, and the encoded JSON must match byte for byte, so the order of fields and list entries
 * counts too. The second test looks at the directory tree's limits and skipped names, and at
 * unusual paths. Folders live under a temporary base, and the last part of a path becomes the
 * record's name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"
#include "scaffold/project_analysis.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::scaffold {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Writes each file (a name ending in "/" makes an empty folder) under a
// project folder named `name`.
std::filesystem::path make_project(const std::filesystem::path& base, const std::string& name, const Files& files) {
  const auto root = base / name;
  // Made up front so that a project with an empty file list still exists.
  std::filesystem::create_directories(root);
  for (const auto& [path, text] : files) {
    if (path.ends_with('/')) {
      std::filesystem::create_directories(root / path);
    } else {
      // Paths such as "prisma/schema.prisma" name folders that nothing here creates, so this
      // relies on write_text_file making the parents.
      testing::write_text_file(root / path, text);
    }
  }
  return root;
}

// One project and the record expected for it. The name serves as the folder name and so must match
// "name" in json.
struct FixtureCase {
  std::string name;
  Files files;
  // Uses the raw-string delimiter j because the text contains )" itself, as in (1 items)"], which
  // would end a plain raw string. Each \n in it is a JSON escape of two characters, not a line
  // break.
  std::string json;
};

TEST(ProjectAnalysisFixturesTest, FixtureProjectsGiveTheirRecords) {
  const FixtureCase cases[] = {
      {"next-app",
       {{"package.json",
         R"j({"name":"n","description":"A shop","scripts":{"dev":"next dev","build":"next build","lint":7},)j"
         R"j("dependencies":{"next":"^14.2.3","react":"18.2.0","@prisma/client":"5","@tanstack/react-query":"5"},)j"
         R"j("devDependencies":{"tailwindcss":"^3.4.1","jest":"29","@playwright/test":"1","react-router-dom":"^6.22.0"}})j"},
        {"pnpm-lock.yaml", ""},
        {"yarn.lock", ""},
        {"prisma/schema.prisma", ""},
        {"src/app/page.tsx", ""},
        {"pages/", ""},
        {"vercel.json", "{}"},
        {"Dockerfile", ""}},
       R"j({"name":"next-app","description":"A shop","framework":"Next.js","framework_version":"14.2.3",)j"
       R"j("language":"TypeScript/JavaScript","router_type":"App Router","css_framework":"Tailwind CSS 3.4.1",)j"
       R"j("database":"Prisma ORM","orm":"Prisma","auth":null,"test_framework":"Jest + Playwright (E2E)",)j"
       R"j("state_management":null,"deployment":"Vercel","scripts":[["dev","next dev"],["build","next build"],)j"
       R"j(["lint",""]],"env_vars":[],"directory_tree":"├── pages/\n├── prisma/\n│   └── schema.prisma\n)j"
       R"j(├── src/\n│   └── app/\n│       └── page.tsx\n├── Dockerfile\n├── package.json\n├── pnpm-lock.yaml\n)j"
       R"j(├── vercel.json\n└── yarn.lock","key_directories":[["src/app","Next.js App Router pages and layouts )j"
       R"j((1 items)"],["pages","Page components"],["prisma","Prisma ORM schema and migrations (1 items)"]],)j"
       R"j("conventions":[],"architecture_notes":["Next.js App Router with server components",)j"
       R"j("Data fetching: TanStack Query","Docker containerization configured"],"has_monorepo":false,)j"
       R"j("package_manager":"pnpm","ui_library":null,"key_files":[]})j"},
      {"vite-app",
       {{"package.json",
         R"j({"dependencies":{"react":"^18.2.0","zustand":"4"},"devDependencies":{"vite":"^5.2.0","vitest":"1"},)j"
         R"j("workspaces":["a"]})j"},
        {"vite.config.ts", ""},
        {"components.json", "{}"},
        {"tsconfig.json",
         "{\n  // settings\n  \"compilerOptions\": {\"target\": \"ES2022\", /* x */ \"paths\": {\"@/*\": "
         "[\"./src/*\"], \"~\": 1}, \"url\": \"http://a//b\"}\n}\n"},
        {"eslint.config.js", ""},
        {".eslintrc.json", ""},
        {".prettierrc", ""},
        {".husky/", ""},
        {"src/components/Button.tsx", ""},
        {"src/components/card.svelte", ""},
        {"src/components/index.d.ts", ""},
        {"src/components/.hidden", ""},
        {"src/lib/api-client.ts", ""},
        {"src/lib/queryClient.ts", ""},
        {"src/lib/format.ts", ""}},
       R"j({"name":"vite-app","description":null,"framework":"React + Vite",)j"
       R"j("framework_version":"React 18.2.0, Vite 5.2.0","language":"TypeScript/JavaScript","router_type":null,)j"
       R"j("css_framework":null,"database":null,"orm":null,"auth":null,"test_framework":"Vitest",)j"
       R"j("state_management":"Zustand","deployment":null,"scripts":[],"env_vars":[],"directory_tree":)j"
       R"j("├── src/\n│   ├── components/\n│   │   ├── Button.tsx\n│   │   ├── card.svelte\n)j"
       R"j(│   │   └── index.d.ts\n│   └── lib/\n│       ├── api-client.ts\n│       ├── format.ts\n)j"
       R"j(│       └── queryClient.ts\n├── components.json\n├── eslint.config.js\n├── package.json\n)j"
       R"j(├── tsconfig.json\n└── vite.config.ts","key_directories":[["src/components","React components: Button, card, )j"
       R"j(index.d"],["src/lib","Shared utilities and helpers: api-client, format, queryClient"]],)j"
       R"j("conventions":["TypeScript: strict mode disabled","Import aliases: `@/*` → `./src/*`, `~` → `?`",)j"
       R"j("TypeScript target: ES2022","Linting: ESLint (config: eslint.config.js)","Formatting: Prettier",)j"
       R"j("Git hooks: Husky"],"architecture_notes":["UI: shadcn/ui — add components with `npx shadcn@latest add )j"
       R"j({name}`","Monorepo with npm/yarn/pnpm workspaces"],"has_monorepo":true,"package_manager":"npm",)j"
       R"j("ui_library":"shadcn/ui","key_files":[["src/lib/api-client.ts","API client"],)j"
       R"j(["src/lib/queryClient.ts","API/service client"]]})j"},
      {"tauri-shell",
       {{"Cargo.toml", "[package]\nname = \"t\"\ndescription = \"Desk app\"\nedition = \"2021\"\n\n[workspace]\n"},
        {"src-tauri/tauri.conf.json", "{}"},
        {"pyproject.toml", "fastapi"},
        {"Makefile", "build: deps\n.PHONY: build\n$(OUT): x\ntest:\nX := 1\n"},
        {".env.example", "# comment\n\nDATABASE_URL=postgres://secret\n PORT = 3000\n"},
        {"turbo.json", "{}"},
        {"nx.json", "{}"},
        {"docker-compose.yaml", ""}},
       R"j({"name":"tauri-shell","description":"Desk app","framework":"Tauri","framework_version":null,)j"
       R"j("language":"Rust","router_type":null,"css_framework":null,"database":null,"orm":null,"auth":null,)j"
       R"j("test_framework":null,"state_management":null,"deployment":null,"scripts":[["make build",)j"
       R"j("Build for production"],["make test","Run tests"]],"env_vars":["DATABASE_URL","PORT"],)j"
       R"j("directory_tree":"├── src-tauri/\n│   └── tauri.conf.json\n├── Cargo.toml\n├── Makefile\n)j"
       R"j(├── docker-compose.yaml\n├── nx.json\n├── pyproject.toml\n└── turbo.json","key_directories":[],)j"
       R"j("conventions":["Rust edition: 2021"],"architecture_notes":["Cargo workspace (monorepo)",)j"
       R"j("Tauri desktop application (Rust + Web frontend)","Turborepo build system","Nx workspace"],)j"
       R"j("has_monorepo":true,"package_manager":null,"ui_library":null,"key_files":[]})j"},
      {"py",
       {{"pyproject.toml", "[project]\ndependencies = [\"FastAPI\", \"Django\", \"pytest\", \"SQLAlchemy\"]\n"},
        {"README.md", "# Py\n[![ci](x)](y)\n\nFirst line\n![img](z)\nsecond line\n\nlater\n"}},
       R"j({"name":"py","description":"First line second line","framework":"FastAPI","framework_version":null,)j"
       R"j("language":"Python","router_type":null,"css_framework":null,"database":"SQLAlchemy",)j"
       R"j("orm":"SQLAlchemy","auth":null,"test_framework":"pytest","state_management":null,"deployment":null,)j"
       R"j("scripts":[],"env_vars":[],"directory_tree":"├── README.md\n└── pyproject.toml",)j"
       R"j("key_directories":[],"conventions":[],"architecture_notes":[],"has_monorepo":false,)j"
       R"j("package_manager":null,"ui_library":null,"key_files":[]})j"},
      {"gems",
       {{"Gemfile", ""}, {"package.json", "{not json"}, {"yarn.lock", ""}, {"public/", ""}, {"tests/a", ""}},
       R"j({"name":"gems","description":null,"framework":null,"framework_version":null,"language":"Ruby",)j"
       R"j("router_type":null,"css_framework":null,"database":null,"orm":null,"auth":null,"test_framework":null,)j"
       R"j("state_management":null,"deployment":null,"scripts":[],"env_vars":[],"directory_tree":)j"
       R"j("├── public/\n├── tests/\n│   └── a\n├── Gemfile\n├── package.json\n└── yarn.lock",)j"
       R"j("key_directories":[["tests","Test files (1 items)"],["public","Static assets"]],"conventions":[],)j"
       R"j("architecture_notes":[],"has_monorepo":false,"package_manager":null,"ui_library":null,"key_files":[]})j"},
  };
  // Inside qz::scaffold this name finds qz::testing before GoogleTest's ::testing. The folder must
  // outlive the loop, as the projects are built under it.
  testing::ScopedTempDir base;
  for (const auto& c : cases) {
    const auto root = make_project(base.path(), c.name, c.files);
    // The case name is printed on failure, since the loop shares one assertion line between the
    // projects.
    EXPECT_EQ(json::encode_text(analyze_project(root)), c.json) << c.name;
  }
}

}  // namespace
}  // namespace qz::scaffold

namespace qz::scaffold {
namespace {

// Builds a tree that crosses each limit once. In the listing, folders come before files, which is
// why deep/ and many/ precede t0.
TEST(ProjectTreeTest, CrowdedSubfoldersCollapseAndSkippedNamesVanish) {
  testing::ScopedTempDir base;
  const auto root = base.path() / "tree";
  for (int i = 0; i < 11; ++i) testing::write_text_file(root / "top" / "many" / ("f" + std::to_string(i)));
  // With deep/ and many/ beside these 11 files, top/ holds 13 entries, more than many/, yet it
  // must still be listed in full because it is at the top level.
  for (int i = 0; i < 11; ++i) testing::write_text_file(root / "top" / ("t" + std::to_string(i)));
  // Counting top/ as depth 0, deep/ is 1, two/ is 2 and three/ is 3. So two/ appears with nothing
  // beneath it, and neither three/ nor x is shown.
  testing::write_text_file(root / "top" / "deep" / "two" / "three" / "x");
  // The three folders sort before "top", so a tree that begins with top/ also shows that none of
  // them was listed.
  for (const char* skipped : {"node_modules/a", ".git/HEAD", "dist/a", ".env"}) {
    testing::write_text_file(root / skipped);
  }
  const std::string tree = analyze_project(root).directory_tree;
  // The top-level folder is entered whatever its size; "many" one level
  // down holds 11 entries and collapses; depth 3 is not listed.
  EXPECT_TRUE(tree.starts_with("└── top/\n    ├── deep/\n    │   └── two/\n    ├── many/ (11 items)\n    ├── t0\n"))
      << tree;
  EXPECT_EQ(tree.find("three"), std::string::npos);
  // These searches cover the whole text, so a skipped name would be caught at whatever depth it
  // turned up.
  EXPECT_EQ(tree.find("node_modules"), std::string::npos);
  EXPECT_EQ(tree.find(".git"), std::string::npos);
  EXPECT_EQ(tree.find("dist"), std::string::npos);

  // A path that ends in ".." has no usable last part; the name is then empty, not ".." and not the
  // name of the folder it resolves to.
  EXPECT_EQ(analyze_project(root / "top" / "..").name, "");
  // A folder that does not exist is no error: the record comes back with its name taken from the
  // path, language "Unknown", and the rest null, empty or false.
  const std::string empty_json = json::encode_text(analyze_project(base.path() / "missing"));
  EXPECT_EQ(empty_json,
            R"({"name":"missing","description":null,"framework":null,"framework_version":null,"language":"Unknown",)"
            R"("router_type":null,"css_framework":null,"database":null,"orm":null,"auth":null,"test_framework":null,)"
            R"("state_management":null,"deployment":null,"scripts":[],"env_vars":[],"directory_tree":"",)"
            R"("key_directories":[],"conventions":[],"architecture_notes":[],"has_monorepo":false,)"
            R"("package_manager":null,"ui_library":null,"key_files":[]})");
}

}  // namespace
}  // namespace qz::scaffold
