#include "monitor/autodiscovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::monitor {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> labels(const AutodiscoverResult& result) {
  std::vector<std::string> out;
  for (const auto& source : result.sources) out.push_back(source.environment + " " + source.label);
  return out;
}

// A project folder with a bit of everything discovery looks at.
class AutodiscoveryTest : public ::testing::Test {
 protected:
  AutodiscoveryTest() {
    const fs::path root = repo.path();
    put(root / ".env.production",
        "# API_URL=https://commented.example\n"
        "API_URL=\"https://deploy:s3cret@staging.example.com/api\"\r\n"
        "export PUBLIC_URL='http://localhost:3000'\n"
        "FTP_URL=ftp://files.example\n"
        "NAME=https://not-a-url-key.example\n");
    put(root / "package.json", R"({"name":"shop","homepage":"https://shop.example"})");
    put(root / "render.yaml", "services:\n  - type: web\n  - type: worker\n- type: cron\n");
    put(root / "docker-compose.yml",
        "version: '3'\nservices:\n  api:\n    image: api\n\n  -weird:\n    image: x\n    ports:\n      - 80\n"
        "volumes:\n  data:\n");
    put(root / "app.log");
    put(root / "logs" / "app.log");
    put(root / "logs" / "api" / "worker.LOG");
    put(root / "node_modules" / "pkg" / "debug.log");
    put(root / "a" / "b" / "c" / "three.log");
    put(root / "a" / "b" / "c" / "d" / "four.log");
    put(outside.path() / "linked.log");
    fs::create_directory_symlink(outside.path(), root / "link");
    repo.commit_file("README", "x");
    repo.git("remote add origin git@GitHub.com:Acme/Shop.git");
  }

  testing::GitRepo repo;
  testing::ScopedTempDir outside;
};

TEST_F(AutodiscoveryTest, AFolderIsReadInTheDocumentedOrder) {
  const std::vector<RenderService> services = {
      {.id = "srv-1", .name = "shop-web", .repo = "https://github.com/acme/shop/", .branch = "main",
       .service_type = "web_service", .url = "https://shop.onrender.com"},
      {.id = "srv-2", .name = "shop", .repo = "https://github.com/acme/shop", .branch = "staging-2",
       .service_type = std::nullopt, .url = std::nullopt},
      {.id = "srv-3", .name = "preview-shop", .repo = "ssh://git@github.com/acme/shop.git", .branch = std::nullopt,
       .service_type = std::nullopt, .url = std::nullopt},
      {.id = "srv-4", .name = "other", .repo = "https://github.com/acme/other", .branch = std::nullopt,
       .service_type = std::nullopt, .url = std::nullopt},
      {.id = "srv-5", .name = "norepo", .repo = std::nullopt, .branch = std::nullopt, .service_type = std::nullopt,
       .url = std::nullopt},
  };
  const AutodiscoverResult result = discover_monitor_sources(repo.path(), services);
  ASSERT_TRUE(result.git_repo_url);
  EXPECT_EQ(result.git_repo_url->value, "git@GitHub.com:Acme/Shop.git");
  ASSERT_TRUE(result.report_branch);
  EXPECT_EQ(result.report_branch->value, "main");
  EXPECT_EQ(result.report_branch->confidence, "guessed");
  EXPECT_EQ(result.branches, std::vector<std::string>{"main"});

  ASSERT_EQ(result.env_urls.size(), 3u);
  EXPECT_EQ(result.env_urls[0].value, "https://staging.example.com/api");
  EXPECT_EQ(result.env_urls[0].confidence, "found");
  EXPECT_EQ(result.env_urls[1].value, "http://localhost:3000");
  EXPECT_EQ(result.env_urls[2].value, "https://shop.example");
  EXPECT_EQ(result.env_urls[2].confidence, "guessed");

  EXPECT_EQ(labels(result), (std::vector<std::string>{
                                "dev docker compose logs api", "dev docker compose logs -weird",
                                "prod Log files: *.log", "prod Log files: a/b/c/*.log", "prod Log files: logs/*.log",
                                "prod Log files: logs/api/*.log", "prod Render: shop-web", "staging Render: shop",
                                "dev Render: preview-shop"}));
  EXPECT_EQ(result.sources[1].config_json,
            R"({"program":"docker","args":["compose","logs","--since","{since}","--","-weird"]})");
  EXPECT_EQ(result.sources[4].config_json, R"({"globs":["logs/*.log"]})");
  EXPECT_EQ(result.sources[6].config_json, R"({"serviceIds":["srv-1"]})");
  EXPECT_EQ(result.sources[6].env_url, "https://shop.onrender.com");
  EXPECT_EQ(result.warnings, std::vector<std::string>{
                                 "render.yaml declares 3 service(s) — supply a Render API key to match them exactly"});
}

TEST_F(AutodiscoveryTest, TheBudgetEndsTheWalkAndLookupFailuresBecomeWarnings) {
  // Each look at the clock moves it on by four seconds: the walk stops
  // before its third folder.
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  const SteadyNow now = [clock] { return *clock += std::chrono::seconds(4); };
  const AutodiscoverResult result = discover_monitor_sources(repo.path(), std::string("auth: Render rejected"), now);
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{
                "render.yaml declares 3 service(s) — supply a Render API key to match them exactly",
                "autodiscover budget exceeded — log scan is partial", "Render lookup failed: auth: Render rejected"}));
  EXPECT_LT(result.sources.size(), 6u);
  EXPECT_GE(result.elapsed_ms, 10'000u);
}

TEST(AutodiscoveryPlainFolderTest, NoRepositoryStillProposesFiles) {
  testing::ScopedTempDir folder;
  put(folder.path() / "compose.yaml", "services:\n    api:\n");
  put(folder.path() / "x.log");
  const AutodiscoverResult result = discover_monitor_sources(folder.path(), std::monostate());
  EXPECT_FALSE(result.git_repo_url);
  EXPECT_FALSE(result.report_branch);
  EXPECT_TRUE(result.branches.empty());
  EXPECT_EQ(labels(result), std::vector<std::string>{"prod Log files: *.log"});
  EXPECT_TRUE(result.warnings.empty());
}

TEST(NormalizeRepoUrlTest, RemoteFormsOfOneRepositoryCompareEqual) {
  for (std::string_view url : {"git@github.com:Acme/Shop.git", "https://github.com/acme/shop/", " HTTPS://GitHub.com/Acme/Shop.git.git ",
                               "ssh://git@github.com/acme/shop.git"}) {
    EXPECT_EQ(normalize_repo_url(url), "github.com/acme/shop") << url;
  }
  EXPECT_EQ(without_userinfo("https://u:p@host/p@x"), "https://host/p@x");
  EXPECT_EQ(without_userinfo("https://host/"), "https://host/");
}

}  // namespace
}  // namespace qz::monitor
