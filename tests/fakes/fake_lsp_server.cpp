// A stand-in language server: Content-Length JSON-RPC over stdio. Every
// message it receives is appended, as one line of compact JSON, to
// $FAKE_LSP_RECORD. It writes "fake lsp started" to stderr at start.
//
//   initialize                  answers {"capabilities":{}}
//   textDocument/didOpen|Change publishes one diagnostic ("len <text size>")
//                               for the document at its version
//   textDocument/hover          {"contents":"hover <uri>"}
//   textDocument/definition     two locations: the document itself and
//                               file:///usr/include/stdio.h
//   textDocument/implementation the error -32601 "Unhandled method"
//   textDocument/documentHighlight   null
//   textDocument/typeDefinition the answer with its id written as a text
//   textDocument/references     never answered
//   workspace/symbol            {"params": <the params received>}
//   shutdown                    null; exit ends the process
//
// $FAKE_LSP_MODE changes one thing:
//   silent-initialize   never answers initialize
//   initialize-error    answers initialize with -32603 "no workspace TypeScript"
//   bad-frame           after initialize, writes a frame with a negative length
//   crash               on hover, writes "boom 1" to "boom 3" to stderr and exits 3
//   ignore-shutdown     never answers shutdown and reads nothing after it:
//                       what the client sends next stays in its input
//   deaf-after-shutdown answers shutdown and reads nothing after it
//   server-requests     on initialized, asks workspace/configuration (3 items,
//                       id 100), workspace/applyEdit (101), custom/thing (102)
//                       and workspace/configuration with a null id
//   flood               publishes 2500 diagnostics per document

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace {

using qz::json::Array;
using qz::json::Object;
using qz::json::Value;

std::string_view mode() {
  const char* set = std::getenv("FAKE_LSP_MODE");
  return set != nullptr ? std::string_view(set) : std::string_view();
}

void record(const Value& message) {
  if (const char* path = std::getenv("FAKE_LSP_RECORD")) {
    std::ofstream(path, std::ios::app) << qz::json::to_string(message) << '\n';
  }
}

void write_raw(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) std::_Exit(0);
    written += static_cast<std::size_t>(n);
  }
}

void send(const Value& message) {
  const std::string body = qz::json::to_string(message);
  write_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void reply(const Value& id, Value result) {
  send(Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void notify(std::string method, Value params) {
  send(Object{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}});
}

std::optional<Value> read_frame() {
  std::size_t length = 0;
  std::string line;
  for (;;) {
    line.clear();
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n <= 0) return std::nullopt;
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
  }
  std::string body(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(STDIN_FILENO, body.data() + got, length - got);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  auto parsed = qz::json::parse(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string text_of(const Value* value) {
  return value != nullptr && value->is_string() ? *value->as_string() : std::string();
}

void publish(const Value& params) {
  const Value* document = params.find("textDocument");
  const std::string uri = text_of(document != nullptr ? document->find("uri") : nullptr);
  const Value* version = document != nullptr ? document->find("version") : nullptr;
  std::string text = text_of(document != nullptr ? document->find("text") : nullptr);
  if (const Value* changes = params.find("contentChanges"); changes != nullptr && changes->is_array()) {
    text = text_of(changes->as_array()->front().find("text"));
  }
  Array diagnostics;
  const std::size_t count = mode() == "flood" ? 2500 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    diagnostics.push_back(Object{{"message", "len " + std::to_string(text.size())}, {"index", static_cast<int>(i)}});
  }
  Object published{{"uri", uri}};
  if (version != nullptr) published.insert_or_assign("version", *version);
  published.insert_or_assign("diagnostics", std::move(diagnostics));
  notify("textDocument/publishDiagnostics", std::move(published));
}

Value location(const std::string& uri) {
  return Object{{"uri", uri},
                {"range", Object{{"start", Object{{"line", 0}, {"character", 0}}},
                                 {"end", Object{{"line", 0}, {"character", 1}}}}}};
}

}  // namespace

int main() {
  std::fputs("fake lsp started\n", stderr);
  std::fflush(stderr);
  while (auto message = read_frame()) {
    record(*message);
    const std::string method = text_of(message->find("method"));
    const Value* id = message->find("id");
    const Value params = message->find("params") != nullptr ? *message->find("params") : Value(nullptr);
    const Value* document = params.find("textDocument");
    const std::string uri = text_of(document != nullptr ? document->find("uri") : nullptr);
    if (method == "initialize") {
      if (mode() == "silent-initialize") continue;
      if (mode() == "initialize-error") {
        send(Object{{"jsonrpc", "2.0"},
                    {"id", *id},
                    {"error", Object{{"code", -32603}, {"message", "no workspace TypeScript"}}}});
        continue;
      }
      reply(*id, Object{{"capabilities", Object{}}});
      if (mode() == "bad-frame") write_raw("Content-Length: -5\r\n\r\n");
    } else if (method == "initialized") {
      if (mode() == "server-requests") {
        send(Object{{"jsonrpc", "2.0"}, {"id", 100}, {"method", "workspace/configuration"},
                    {"params", Object{{"items", Array{Object{}, Object{}, Object{}}}}}});
        send(Object{{"jsonrpc", "2.0"}, {"id", 101}, {"method", "workspace/applyEdit"}, {"params", Object{}}});
        send(Object{{"jsonrpc", "2.0"}, {"id", 102}, {"method", "custom/thing"}});
        send(Object{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "workspace/configuration"}});
      }
    } else if (method == "textDocument/didOpen" || method == "textDocument/didChange") {
      publish(params);
    } else if (method == "textDocument/hover") {
      if (mode() == "crash") {
        std::fputs("boom 1\nboom 2\nboom 3\n", stderr);
        std::fflush(stderr);
        std::_Exit(3);
      }
      reply(*id, Object{{"contents", "hover " + uri}});
    } else if (method == "textDocument/definition") {
      reply(*id, Array{location(uri), location("file:///usr/include/stdio.h")});
    } else if (method == "textDocument/implementation") {
      send(Object{{"jsonrpc", "2.0"},
                  {"id", *id},
                  {"error", Object{{"code", -32601}, {"message", "Unhandled method"}}}});
    } else if (method == "textDocument/documentHighlight") {
      reply(*id, nullptr);
    } else if (method == "textDocument/typeDefinition") {
      reply(Value(std::to_string(*id->as_i64())), "by text id");
    } else if (method == "workspace/symbol") {
      reply(*id, Object{{"params", params}});
    } else if (method == "shutdown") {
      if (mode() == "ignore-shutdown") {
        for (;;) ::pause();
      }
      reply(*id, nullptr);
      if (mode() == "deaf-after-shutdown") {
        for (;;) ::pause();
      }
    } else if (method == "exit") {
      return 0;
    }
  }
  return 0;
}
