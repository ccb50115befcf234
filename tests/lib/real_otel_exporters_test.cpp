// Opt-in: the OpenTelemetry JavaScript SDK (@opentelemetry/sdk-node) with its
// OTLP/HTTP JSON and protobuf trace exporters against a running core, each
// exporter configured only from the telemetry.env that
// monitor_telemetry_setup writes into the project. Runs when
// QZ_OTEL_NODE_MODULES names a node_modules folder holding those packages
// (and node is on the search path); skipped otherwise. scripts/test-real-peers
// installs them and runs this inside a network namespace of its own.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "support/port_holder.hpp"
#include "support/command_output.hpp"
#include "support/git_repo.hpp"

namespace qz::lib::testing {
namespace {

using qz::testing::shell_quote;

// Sends a root span and two children through the exporter the first argument
// names, with the attributes below on every span and a key list on the
// resource (the one place the SDK takes one). Prints each export's outcome
// as a JSON array: code 0 for success, else the exporter's error code.
constexpr std::string_view kExportScript = R"JS(
const { NodeSDK } = require('@opentelemetry/sdk-node');
const { defaultResource, resourceFromAttributes } = require('@opentelemetry/resources');
const api = require('@opentelemetry/api');
const [encoding, prefix] = process.argv.slice(2);
const { OTLPTraceExporter } = require(encoding === 'json'
  ? '@opentelemetry/exporter-trace-otlp-http' : '@opentelemetry/exporter-trace-otlp-proto');
const inner = new OTLPTraceExporter();
const outcomes = [];
const exporter = {
  export(spans, done) {
    inner.export(spans, (result) => {
      outcomes.push(result.code === 0 ? 0 : (result.error && result.error.code) || String(result.error));
      done(result);
    });
  },
  shutdown: () => inner.shutdown(),
  forceFlush: () => inner.forceFlush(),
};
const sdk = new NodeSDK({
  traceExporter: exporter,
  resource: defaultResource().merge(resourceFromAttributes({ 'app.build': { commit: 'abc123', number: 7 } })),
});
sdk.start();
const attributes = {
  'app.text': 'text', 'app.count': 42, 'app.ratio': 2.5, 'app.flag': true,
  'app.tags': ['a', 'b'], 'app.sizes': [1, 2, 3],
};
const tracer = api.trace.getTracer('real-peers');
tracer.startActiveSpan(prefix + ' root', { attributes }, (root) => {
  for (const n of [1, 2]) tracer.startSpan(prefix + ' child ' + n, { attributes }).end();
  root.end();
});
// A refused export also fails the shutdown's flush; the outcomes say which.
sdk.shutdown().catch(() => {}).then(() => process.stdout.write(JSON.stringify(outcomes)));
)JS";

std::map<std::string, std::string> read_env_file(const std::filesystem::path& file) {
  std::map<std::string, std::string> variables;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

class RealOtelExportersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* modules = std::getenv("QZ_OTEL_NODE_MODULES");
    if (modules == nullptr || *modules == '\0') GTEST_SKIP() << "QZ_OTEL_NODE_MODULES is not set";
    modules_ = modules;
    std::filesystem::create_directories(project_);
    write_text_file(script_, std::string(kExportScript));
    app_.emplace(sandbox_, std::vector<std::string>{});
    bridge_ = app_->wait_for_bridge();
    ASSERT_TRUE(bridge_.has_value());
  }

  qz::testing::HttpReply call(const std::string& command, const json::Value& args) {
    qz::testing::TestHttpConnection connection(bridge_->port, 60);
    return connection.request(boost::beast::http::verb::post, "/ipc/" + command, json::to_string(args),
                              {{"Authorization", "Bearer " + bridge_->token}, {"Content-Type", "application/json"}});
  }

  void stop_core() {
    app_->send_signal(SIGTERM);
    app_->wait();
    app_.reset();
  }

  // A fresh core on the same data folder, once its receiver listens.
  void start_core() {
    app_.emplace(sandbox_, std::vector<std::string>{});
    bridge_ = app_->wait_for_bridge();
    ASSERT_TRUE(bridge_.has_value());
    for (int tries = 0; tries < 300; ++tries) {
      auto status = json::parse(
          call("monitor_telemetry_setup", json::Object{{"projectPath", project_.string()}, {"enable", false}}).body);
      if (status && status->find("receiverOnline") && status->find("receiverOnline")->as_bool() == true) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the receiver never came up";
  }

  // Runs the export script with the project's telemetry.env (and `overrides`
  // on top); returns what it printed.
  std::string export_spans(const std::string& encoding, const std::string& prefix,
                           const std::map<std::string, std::string>& overrides = {}) {
    auto variables = read_env_file(project_ / ".quillarbor" / "telemetry.env");
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::string command = "cd " + shell_quote(project_.string()) + " && env NODE_PATH=" + shell_quote(modules_);
    for (const auto& [name, value] : variables) command += " " + name + "=" + shell_quote(value);
    command += " node " + shell_quote(script_.string()) + " " + encoding + " " + shell_quote(prefix) + " 2>&1";
    return qz::testing::command_output(command);
  }

  // The project's stored spans by operation name, attributes parsed.
  std::map<std::string, json::Value> stored_spans() {
    auto reply = call("monitor_list_telemetry_spans",
                      json::Object{{"projectPath", project_.string()}, {"since", 0}, {"until", 4'102'444'800}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::map<std::string, json::Value> spans;
    auto list = json::parse(reply.body);
    if (!list || !list->is_array()) return spans;
    for (const json::Value& span : *list->as_array()) {
      spans[*span.find("operationName")->as_string()] = span;
    }
    return spans;
  }

  std::string modules_;
  AppSandbox sandbox_;
  std::filesystem::path project_ = sandbox_.root() / "shop";
  std::filesystem::path script_ = sandbox_.root() / "export_spans.js";
  std::optional<AppProcess> app_;
  std::optional<AppProcess::Bridge> bridge_;
};

TEST_F(RealOtelExportersTest, SpansOverJsonAndProtobufAreStoredWithEveryAttributeKind) {
  auto setup = call("monitor_telemetry_setup",
                    json::Object{{"projectPath", project_.string()}, {"environment", "staging"}, {"enable", true}});
  ASSERT_EQ(setup.status, 200) << setup.body;
  auto described = json::parse(setup.body);
  ASSERT_TRUE(described.has_value()) << setup.body;
  EXPECT_EQ(described->find("receiverOnline")->as_bool(), true) << setup.body;

  EXPECT_EQ(export_spans("json", "over-json"), "[0]");
  EXPECT_EQ(export_spans("protobuf", "over-protobuf"), "[0]");
  // The exporter the set-up file names (http/protobuf) with a token of no
  // project: refused, nothing stored.
  const std::string refused = export_spans("protobuf", "wrong-token",
                                           {{"OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20not-a-token"}});
  EXPECT_EQ(refused, "[401]");

  // Integers are what each encoding carries: JSON numbers as the JSON
  // exporter sends them, protobuf integers as decimal text. Everything
  // else reads the same over both, arrays as arrays.
  struct Expected {
    std::string key;
    std::string over_json;
    std::string over_protobuf;
  };
  const Expected expected[] = {
      {"app.text", R"("text")", R"("text")"},
      {"app.count", "42", R"("42")"},
      {"app.ratio", "2.5", "2.5"},
      {"app.flag", "true", "true"},
      {"app.tags", R"(["a","b"])", R"(["a","b"])"},
      {"app.sizes", "[1,2,3]", R"(["1","2","3"])"},
      {"app.build",
       R"({"kvlistValue":{"values":[{"key":"commit","value":{"stringValue":"abc123"}},{"key":"number","value":{"intValue":7}}]}})",
       R"({"kvlistValue":{"values":[{"key":"commit","value":{"stringValue":"abc123"}},{"key":"number","value":{"intValue":"7"}}]}})"},
      {"quillarbor.project.path", json::to_string(json::Value(project_.string())),
       json::to_string(json::Value(project_.string()))},
  };
  const auto spans = stored_spans();
  EXPECT_EQ(spans.size(), 6u);
  for (const std::string encoding : {"json", "protobuf"}) {
    for (const std::string name : {" root", " child 1", " child 2"}) {
      SCOPED_TRACE(encoding + name);
      const auto found = spans.find("over-" + encoding + name);
      ASSERT_NE(found, spans.end());
      const json::Value& span = found->second;
      EXPECT_EQ(*span.find("serviceName")->as_string(), "shop");
      EXPECT_EQ(*span.find("environment")->as_string(), "staging");
      EXPECT_EQ(*span.find("spanKind")->as_string(), "internal");
      EXPECT_EQ(span.find("traceId")->as_string()->size(), 32u);
      EXPECT_EQ(span.find("parentSpanId")->as_string()->empty(), name == " root");
      auto attributes = json::parse(*span.find("attributesJson")->as_string());
      ASSERT_TRUE(attributes.has_value());
      for (const Expected& e : expected) {
        const json::Value* value = attributes->find(e.key);
        ASSERT_NE(value, nullptr) << e.key << " in " << *span.find("attributesJson")->as_string();
        EXPECT_EQ(json::to_string(*value), encoding == "json" ? e.over_json : e.over_protobuf) << e.key;
      }
    }
  }
}

// An application set up once keeps the endpoint its telemetry.env names:
// with 4318 taken, a restarted core goes back to that port, so the export
// lands instead of failing with ECONNREFUSED.
TEST_F(RealOtelExportersTest, AfterARestartWith4318TakenTheExportStillLands) {
  stop_core();  // the first core may hold 4318 itself
  const qz::testing::PortHolder standard_port(4318);
  start_core();
  ASSERT_EQ(call("monitor_telemetry_setup", json::Object{{"projectPath", project_.string()}, {"enable", true}}).status,
            200);
  stop_core();
  start_core();
  EXPECT_EQ(export_spans("protobuf", "after-restart"), "[0]");
  EXPECT_EQ(stored_spans().count("after-restart root"), 1u);
}

}  // namespace
}  // namespace qz::lib::testing
