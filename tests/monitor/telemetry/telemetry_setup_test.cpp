/*
 * Follows project telemetry setup from description to files on disk. describe_project_telemetry
 * works out the ecosystem, endpoint and variables; prepare_project_telemetry with its flag set
 * also makes a token in the store, writes telemetry.env and telemetry.json into the project's
 * .quillarbor folder and notes the port; the bootstrap writes only the files that are absent. The
 * recorded ports then tell which setup files point at a port other than the receiver's, and which
 * port to try as a fallback. Each test gets its own project root and data folder.
 */
#include "monitor/telemetry/telemetry_setup.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "monitor/telemetry/setup_port_record.hpp"
#include "monitor/telemetry/telemetry_project.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::monitor::telemetry {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path, std::string_view text = "") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as empty, the same as an empty file.
std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string variable(const TelemetrySetup& setup, std::string_view name) {
  for (const auto& entry : setup.environment_variables) {
    if (entry.name == name) return entry.value;
  }
  // A marker instead of an empty string, so a missing variable can't pass for one set to nothing.
  return "<absent>";
}

class TelemetrySetupTest : public ::testing::Test {
 protected:
  fs::path project(std::string_view name = "shop") {
    fs::path path = root_.path() / std::string(name);
    fs::create_directories(path);
    return path;
  }
  fs::path store() const { return data_.path() / "monitor-secrets.json"; }

  testing::ScopedTempDir root_;
  testing::ScopedTempDir data_;
  // Must stay below data_, whose path it reads when initialised.
  testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_.path().string()};
};

TEST_F(TelemetrySetupTest, TheEcosystemIsTheFirstMarkerFound) {
  struct Case {
    std::vector<std::string> files;
    std::string ecosystem;
  };
  // Where two markers meet, package.json wins over Cargo.toml and requirements.txt over pom.xml.
  // The name match is case-sensitive, so App.CSPROJ counts for nothing and the answer is the
  // general opentelemetry.
  const Case cases[] = {
      {{"package.json", "Cargo.toml"}, "node"},
      {{"requirements.txt", "pom.xml"}, "python"},
      {{"build.gradle.kts"}, "java"},
      {{"App.csproj"}, "dotnet"},
      {{"App.CSPROJ"}, "opentelemetry"},
      {{}, "opentelemetry"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // A folder per case keeps the markers of one case from deciding the next.
    const fs::path dir = project("p" + std::to_string(index++));
    for (const auto& file : c.files) touch(dir / file);
    EXPECT_EQ(describe_project_telemetry(dir.string(), "dev", 4318, "").ecosystem, c.ecosystem) << dir;
  }
  // A folder named like a marker is no marker.
  const fs::path dir = project("folder-marker");
  fs::create_directories(dir / "package.json");
  EXPECT_EQ(describe_project_telemetry(dir.string(), "dev", 4318, "").ecosystem, "opentelemetry");
}

TEST_F(TelemetrySetupTest, TheVariablesPointAtTheReceiverAndSurviveTheSdksParsing) {
  // The name already holds %2C, so encoding must turn its per cent sign into %25: the path ends in
  // we%2Cird%20%252C%3Dshop, and decoding once gives back the name as written. OTEL_SERVICE_NAME
  // isn't a list and takes the name unencoded.
  const fs::path dir = project("we,ird %2C=shop");
  const TelemetrySetup setup = describe_project_telemetry(dir.string(), "staging", 4711, "tok");
  EXPECT_EQ(setup.endpoint, "http://127.0.0.1:4711");
  EXPECT_TRUE(setup.receiver_online);
  ASSERT_EQ(setup.environment_variables.size(), 5u);
  EXPECT_EQ(variable(setup, "OTEL_SERVICE_NAME"), "we,ird %2C=shop");
  EXPECT_EQ(variable(setup, "OTEL_EXPORTER_OTLP_ENDPOINT"), "http://127.0.0.1:4711");
  EXPECT_EQ(variable(setup, "OTEL_EXPORTER_OTLP_PROTOCOL"), "http/protobuf");
  // No bare ',', '=' or '%' is left in a value: the SDKs split on the first
  // two and decode the last.
  const std::string encoded_path = [&] {
    std::string out;
    // unsigned char matters here: std::isalnum is undefined for negative values, which bytes of a
    // non-ASCII path can be as plain char. The slashes are encoded too, as %2F.
    for (const unsigned char c : dir.string()) {
      const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
      out += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return out;
  }();
  EXPECT_EQ(variable(setup, "OTEL_RESOURCE_ATTRIBUTES"),
            "quillarbor.project.path=" + encoded_path + ",deployment.environment.name=staging");
  EXPECT_EQ(variable(setup, "OTEL_EXPORTER_OTLP_HEADERS"), "authorization=Bearer%20tok");

  // The root has no last component to name the service, so it becomes application; without a port
  // the endpoint falls back to 4318 while receiver_online stays false.
  const TelemetrySetup offline = describe_project_telemetry("/", "dev", std::nullopt, "");
  EXPECT_EQ(offline.endpoint, "http://127.0.0.1:4318");
  EXPECT_FALSE(offline.receiver_online);
  EXPECT_EQ(variable(offline, "OTEL_SERVICE_NAME"), "application");
}

TEST_F(TelemetrySetupTest, TheCommandChecksItsArgumentsAndWritesBothFilesAfresh) {
  const fs::path dir = project();
  // The name must match exactly: no trimming, no folding of case, and an empty string isn't the
  // same as leaving the environment out, which gives dev.
  for (const char* bad : {"Dev", " prod", ""}) {
    EXPECT_EQ(prepare_project_telemetry(dir.string(), std::string(bad), true, 4318, store()).error(),
              "environment must be dev, staging or prod");
  }
  touch(root_.path() / "file");
  EXPECT_EQ(prepare_project_telemetry((root_.path() / "file").string(), std::nullopt, true, 4318, store()).error(),
            "Project directory does not exist: " + (root_.path() / "file").string());

  // The false flag only describes: no folder, no files and no token store appear.
  auto looked = prepare_project_telemetry(dir.string(), std::nullopt, false, 4318, store());
  ASSERT_TRUE(looked.has_value());
  EXPECT_FALSE(looked->enabled);
  EXPECT_EQ(looked->environment, "dev");
  EXPECT_FALSE(fs::exists(dir / ".quillarbor"));
  EXPECT_FALSE(fs::exists(store()));

  auto first = prepare_project_telemetry(dir.string(), "prod", true, 4318, store());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->enabled);
  const std::string token = find_telemetry_token(store(), dir.string()).value();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(read(dir / ".quillarbor" / "telemetry.env"),
            "OTEL_SERVICE_NAME=shop\nOTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4318\n"
            "OTEL_EXPORTER_OTLP_PROTOCOL=http/protobuf\nOTEL_RESOURCE_ATTRIBUTES=" +
                variable(*first, "OTEL_RESOURCE_ATTRIBUTES") +
                "\nOTEL_EXPORTER_OTLP_HEADERS=authorization=Bearer%20" + token + "\n");
  // Unlike telemetry.env, the JSON file carries no token, and it ends without a newline.
  EXPECT_EQ(read(dir / ".quillarbor" / "telemetry.json"),
            "{\n  \"version\": 1,\n  \"provider\": \"opentelemetry\",\n  \"protocol\": \"otlp/http\",\n"
            "  \"endpoint\": \"http://127.0.0.1:4318\",\n  \"environment\": \"prod\",\n"
            "  \"ecosystem\": \"opentelemetry\",\n  \"resourceAttributes\": \"" +
                variable(*first, "OTEL_RESOURCE_ATTRIBUTES") + "\"\n}");
  struct stat info {};
  // telemetry.env holds the token, so only its owner may read or write it. The mask drops the file
  // type bits of st_mode.
  ASSERT_EQ(::stat((dir / ".quillarbor" / "telemetry.env").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Again: both rewritten, the token kept.
  touch(dir / ".quillarbor" / "telemetry.env", "edited");
  ASSERT_TRUE(prepare_project_telemetry(dir.string(), "staging", true, 4319, store()).has_value());
  EXPECT_NE(read(dir / ".quillarbor" / "telemetry.env").find("4319"), std::string::npos);
  EXPECT_EQ(find_telemetry_token(store(), dir.string()), token);
}

TEST_F(TelemetrySetupTest, TheBootstrapKeepsWhatIsThereAndWritesWhatIsMissing) {
  const fs::path dir = project();
  touch(dir / ".quillarbor" / "telemetry.env", "user's own");
  // With no port known the bootstrap still writes the absent telemetry.json, as dev, and succeeds
  // beside the file it keeps.
  ASSERT_TRUE(bootstrap_project_telemetry(dir.string(), std::nullopt, store()).has_value());
  EXPECT_EQ(read(dir / ".quillarbor" / "telemetry.env"), "user's own");
  EXPECT_NE(read(dir / ".quillarbor" / "telemetry.json").find("\"environment\": \"dev\""), std::string::npos);
}

TEST_F(TelemetrySetupTest, NothingIsWrittenThroughALink) {
  const fs::path outside = project("outside");
  const fs::path linked = project("linked");
  // Following the link would put the token file into another folder, so the setup must fail before
  // it writes; the empty target shows that.
  fs::create_directory_symlink(outside, linked / ".quillarbor");
  EXPECT_EQ(prepare_project_telemetry(linked.string(), std::nullopt, true, 4318, store()).error(),
            "create telemetry directory: .quillarbor is a link or not a folder");
  EXPECT_TRUE(fs::is_empty(outside));

  const fs::path file_instead = project("file-instead");
  touch(file_instead / ".quillarbor");
  EXPECT_EQ(prepare_project_telemetry(file_instead.string(), std::nullopt, true, 4318, store()).error(),
            "create telemetry directory: .quillarbor is a link or not a folder");

  // A link in place of a file is replaced, its target left alone.
  const fs::path dir = project();
  touch(outside / "target", "keep");
  fs::create_directories(dir / ".quillarbor");
  fs::create_symlink(outside / "target", dir / ".quillarbor" / "telemetry.env");
  ASSERT_TRUE(prepare_project_telemetry(dir.string(), std::nullopt, true, 4318, store()).has_value());
  EXPECT_EQ(read(outside / "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / ".quillarbor" / "telemetry.env"));
}

// The temporaries are fresh names: an entry already in the folder, even one
// named like this process's own, is never removed or written through, and no
// temporary is left behind.
TEST_F(TelemetrySetupTest, TheWritesLeaveOtherEntriesOfTheFolderAlone) {
  const fs::path dir = project();
  const fs::path folder = dir / ".quillarbor";
  const std::string pid = std::to_string(::getpid());
  touch(folder / (".telemetry.json." + pid + ".tmp"), "mine");
  touch(folder / (".telemetry.env." + pid + ".tmp"), "mine too");
  ASSERT_TRUE(prepare_project_telemetry(dir.string(), std::nullopt, true, 4318, store()).has_value());
  EXPECT_EQ(read(folder / (".telemetry.json." + pid + ".tmp")), "mine");
  EXPECT_EQ(read(folder / (".telemetry.env." + pid + ".tmp")), "mine too");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  // The two planted files plus telemetry.env and telemetry.json; a temporary left behind would
  // make five.
  EXPECT_EQ(entries, 4u);
  EXPECT_EQ(fs::status(folder / "telemetry.env").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TelemetrySetupTest, ThePortRecordNamesOnlyFilesThatStillCarryAnotherPort) {
  const fs::path record = setup_ports_record(store());
  const fs::path shop = project("shop");
  const fs::path blog = project("blog");
  EXPECT_EQ(setup_fallback_port(record), std::nullopt);
  ASSERT_TRUE(prepare_project_telemetry(shop.string(), std::nullopt, true, 40001, store()).has_value());
  // 4318 is never the fallback: it is tried first anyway.
  ASSERT_TRUE(prepare_project_telemetry(blog.string(), std::nullopt, true, 4318, store()).has_value());
  // shop wrote 40001 first and blog 4318 after it, yet the later 4318 doesn't displace the
  // fallback.
  EXPECT_EQ(setup_fallback_port(record), 40001);

  const auto paths = [](const std::vector<OutdatedSetupFile>& files) {
    std::vector<std::string> named;
    for (const auto& file : files) named.push_back(file.path + ":" + std::to_string(file.port));
    return named;
  };
  const std::string shop_files = (shop / ".quillarbor").string();
  const std::string blog_files = (blog / ".quillarbor").string();
  // With the receiver on 40001 shop's files are current and blog's are stale. The lists are
  // compared in order: blog comes before shop although it was set up later, and telemetry.env
  // before telemetry.json.
  EXPECT_EQ(paths(outdated_setup_files(record, 40001)),
            (std::vector<std::string>{blog_files + "/telemetry.env:4318", blog_files + "/telemetry.json:4318"}));

  // A user's own endpoint, or a file gone, is not the stale one; a port
  // that merely starts with the old digits is not it either.
  touch(shop / ".quillarbor" / "telemetry.env", "OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:400012\n");
  fs::remove(blog / ".quillarbor" / "telemetry.json");
  // Both recorded ports differ from 5000, so four files are candidates. shop's telemetry.env now
  // holds 400012, which only begins with 40001, and blog's telemetry.json is gone, which leaves
  // two.
  EXPECT_EQ(paths(outdated_setup_files(record, 5000)),
            (std::vector<std::string>{blog_files + "/telemetry.env:4318", shop_files + "/telemetry.json:40001"}));

  // The status answer carries the list; a rewrite takes the project off it.
  auto status = prepare_project_telemetry(shop.string(), std::nullopt, false, 5000, store());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(paths(status->outdated_setup_files),
            (std::vector<std::string>{blog_files + "/telemetry.env:4318", shop_files + "/telemetry.json:40001"}));
  // Writing shop with 5000 makes its files match the receiver, the edited telemetry.env included,
  // and moves the fallback to 5000.
  auto rewritten = prepare_project_telemetry(shop.string(), std::nullopt, true, 5000, store());
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(paths(rewritten->outdated_setup_files), (std::vector<std::string>{blog_files + "/telemetry.env:4318"}));
  EXPECT_EQ(setup_fallback_port(record), 5000);
  // Without a receiver there is no port to compare with.
  EXPECT_TRUE(prepare_project_telemetry(shop.string(), std::nullopt, false, std::nullopt, store())
                  ->outdated_setup_files.empty());

  // The bootstrap notes only the files it wrote: a kept one keeps its port.
  const fs::path docs = project("docs");
  touch(docs / ".quillarbor" / "telemetry.env", "OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4318\n");
  // Only telemetry.json is missing here, so it alone is written and recorded with 6000;
  // telemetry.env keeps its 4318.
  ASSERT_TRUE(bootstrap_project_telemetry(docs.string(), 6000, store()).has_value());
  const auto listed = paths(outdated_setup_files(record, 4318));
  // Looks for single entries because shop's files, now on 5000, are in the list as well.
  EXPECT_NE(std::find(listed.begin(), listed.end(), (docs / ".quillarbor" / "telemetry.json").string() + ":6000"),
            listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), (docs / ".quillarbor" / "telemetry.env").string() + ":6000"),
            listed.end());
}

TEST_F(TelemetrySetupTest, TheTokenBookFollowsTheStore) {
  // The book is opened before the store exists and is not told of later writes, so it has to
  // notice the new tokens by itself.
  TelemetryTokenBook book(store());
  EXPECT_EQ(book.project_of("anything"), std::nullopt);
  const std::string shop = ensure_telemetry_token(store(), "/work/shop").value();
  const std::string blog = ensure_telemetry_token(store(), "/work/blog").value();
  EXPECT_NE(shop, blog);
  EXPECT_EQ(book.project_of(shop), "/work/shop");
  EXPECT_EQ(book.project_of(blog), "/work/blog");
  EXPECT_EQ(book.project_of(""), std::nullopt);
  // A token is matched whole: one short of its first character finds nothing.
  EXPECT_EQ(book.project_of(shop.substr(1)), std::nullopt);
}

}  // namespace
}  // namespace qz::monitor::telemetry
