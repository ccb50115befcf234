#include "utils/redaction.hpp"

namespace qz::utils {
namespace {

TEST(Redaction, Examples) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string key_block =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nabc==\n-----END RSA PRIVATE KEY-----";
  const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  const Case cases[] = {
      {"empty", "", ""},
      {"nothing to redact", "build finished in 3.2s (token count 42)", "build finished in 3.2s (token count 42)"},
      {"private key in a log", "before\n" + key_block + "\nafter", "before\n[REDACTED PRIVATE KEY]\nafter"},
      {"lower-case key markers", "-----begin private key-----\nx\n-----end private key-----",
       "[REDACTED PRIVATE KEY]"},
      {"certificate stays", certificate, certificate},
      {"two key blocks", key_block + " and " + key_block, "[REDACTED PRIVATE KEY] and [REDACTED PRIVATE KEY]"},
      {"credential URL", "clone https://alice:s3cr3t@git.example.com/repo.git",
       "clone https://[REDACTED]@git.example.com/repo.git"},
      {"URL with a user only", "ssh://git@example.com/repo", "ssh://git@example.com/repo"},
      {"authorization keeps the scheme's case", "authorization: bearer  abcdefgh12345678",
       "authorization: bearer [REDACTED]"},
      {"short credential", "Basic abc1234", "Basic abc1234"},
      {"GitHub token in a sentence", "use ghp_ABCDEFGHIJKLMNOPqrstuv123 to push", "use [REDACTED] to push"},
      {"GitHub token glued to a word", "xghp_ABCDEFGHIJKLMNOPqrstuv123", "xghp_ABCDEFGHIJKLMNOPqrstuv123"},
      {"OpenAI-style key", "key sk-proj_abcdefghijklmnop end", "key [REDACTED] end"},
      {"AWS access key id", "AKIAABCDEFGHIJKLMNOP", "[REDACTED]"},
      {"environment line", "DATABASE_PASSWORD=hunter2", "DATABASE_PASSWORD=[REDACTED]"},
      {"spaces around equals", "DB_PASSWORD = hunter2 rest", "DB_PASSWORD = [REDACTED] rest"},
      {"JSON object", R"({"token": "abc def", "user": "bob"})", R"({"token": [REDACTED], "user": "bob"})"},
      {"escaped JSON inside a string", R"("{\"api_key\": \"xyz123\"}")", R"("{\"api_key\": \"[REDACTED]\"}")"},
      {"name only beginning with a plain name", "tokenizer=gpt2", "tokenizer=gpt2"},
      {"name ending in a suffix, any case", "myToken: value1", "myToken: [REDACTED]"},
      {"single-quoted value with an escape", R"(secret='it\'s here' tail)", "secret=[REDACTED] tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_secrets_in_text(c.input), c.expected);
    // Texts pass the redaction several times on their way (note, log, report):
    // a second and third pass must change nothing ("password=[REDACTED]]").
    EXPECT_EQ(redact_secrets_in_text(redact_secrets_in_text(c.expected)), c.expected);
  }
}

// Texts from agents and tools are bytes: a stray invalid UTF-8 byte must not
// switch the redaction off for the whole text.
TEST(Redaction, InvalidUtf8ElsewhereInTheText) {
  // Ill-formed sequences come out as U+FFFD, like any text that is stored.
  EXPECT_EQ(redact_secrets_in_text("bad \xFF byte, clone https://alice:s3cr3t@git.example.com/r and TOKEN=abc\xC3"),
            "bad \xEF\xBF\xBD byte, clone https://[REDACTED]@git.example.com/r and TOKEN=[REDACTED]");
  EXPECT_EQ(redact_secrets_in_text("\xE2\x82 ghp_ABCDEFGHIJKLMNOPqrstuv123 \xED\xA0\x80"),
            "\xEF\xBF\xBD [REDACTED] \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(redact_secrets_in_text("caf\xC3\xA9 \xF0\x9F\x94\x91"), "caf\xC3\xA9 \xF0\x9F\x94\x91");
}

// A secret value far longer than any pattern's working space is still
// replaced: one long quoted value must not switch its pass off.
TEST(Redaction, LongValues) {
  const std::string big(2'000'000, 'a');
  EXPECT_EQ(redact_secrets_in_text("{\"token\": \"" + big + "\", \"x\": 1} ghp_ABCDEFGHIJKLMNOPqrstuv123"),
            "{\"token\": [REDACTED], \"x\": 1} [REDACTED]");
  EXPECT_EQ(redact_secrets_in_text("secret='" + big + "\\'" + big + "' tail"), "secret=[REDACTED] tail");
  EXPECT_EQ(redact_secrets_in_text("\\\"token\\\": \\\"" + big + "\\\" end"), "\\\"token\\\": \\\"[REDACTED]\\\" end");
}

// Texts are redacted at every hand-over (stored, then sent): a second pass
// must leave the first one's markers as they are.
TEST(Redaction, SecondPassChangesNothing) {
  const std::vector<std::string> texts = {
      "password=hunter22",
      "{\"token\": \"abc\", \"api_key\": 'xyz'}",
      "Authorization: Bearer sk-abcdefghijklmnop and SECRET: s3cr3t; url https://u:p@h.example/x",
      "already password=[REDACTED] and token: \"[REDACTED]\"",
      "\\\"token\\\": \\\"v\\\" -----BEGIN RSA PRIVATE KEY-----\nAAA\n-----END RSA PRIVATE KEY-----",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto once = redact_secrets_in_text(text);
    EXPECT_EQ(redact_secrets_in_text(once), once);
  }
  EXPECT_EQ(redact_secrets_in_text("password=[REDACTED] next"), "password=[REDACTED] next");
  EXPECT_EQ(redact_secrets_in_text("token: \"[REDACTED]\""), "token: \"[REDACTED]\"");
}

}  // namespace
}  // namespace qz::utils

TEST(Redaction, BridgeCapabilityUrls) {
  const struct {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"no url here", "no url here"},
      {"ends in /pc-mcp/", "ends in /pc-mcp/<redacted>"},
      {R"({"url":"http://127.0.0.1:9/pc-mcp/Ab-_9"})", R"({"url":"http://127.0.0.1:9/pc-mcp/<redacted>"})"},
      {"/pc-mcp/abc.def?x=1", "/pc-mcp/<redacted>.def?x=1"},
      {"/pc-mcp/a/tools and /pc-mcp/b", "/pc-mcp/<redacted>/tools and /pc-mcp/<redacted>"},
      {"/pc-mcp/%41BC", "/pc-mcp/<redacted>%41BC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qz::utils::redact_bridge_capability_urls(c.text), c.redacted) << c.text;
  }
}
