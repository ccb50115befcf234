/*
 * Runs an HTTP server on the loopback address that plays the cloud for tests: desktop sign-in,
 * task-sync devices, shared boards and their encrypted assets. An accept thread gives each
 * connection its own thread, which reads a request, records it and answers it while holding one
 * mutex. Routing goes from scripted replies to task-sync and board routes, then to sign-in routes,
 * and replies are JSON text built by hand. Everything lives in one shared state object, which the
 * test-facing methods read and change under the same mutex. Shutdown has a fixed order: stop
 * accepting, wake blocked readers, then join.
 */
#include "fakes/cloud/fake_cloud.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/crypto/libsodium.hpp"

namespace qz::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The position of a character is its 6-bit value, so 'A' is 0 and '_' is 63. The decoder searches
// this same array, which keeps both directions in step.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes without '=' padding. Bytes enter at the low end of the buffer and leave six bits at a
// time; older bits shift out of the top harmlessly, as the mask keeps six. The single byte 0xFF
// gives '_' from its top six bits, then 'w' from the two left over: "_w". A 32-byte hash becomes
// 43 characters.
std::string to_base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // The two or four bits left over are moved to the top of a last group and filled with zeros.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// Undoes to_base64url: "_w" gives back the byte 0xFF, and the four spare bits are dropped. A
// character outside the alphabet, '=' included, refuses the whole text, while empty text decodes
// to an empty string.
std::optional<std::string> from_base64url(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const char* at = std::strchr(kAlphabet, c);
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the text would
    // pass as index 64 without the second test.
    if (at == nullptr || c == '\0') return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Returns the 32 raw digest bytes, not hex. Callers pass them through to_base64url before
// comparing with text from a request.
std::string sha256_of(std::string_view text) {
  const auto& api = crypto::libcrypto();
  EVP_MD_CTX* context = api.md_ctx_new();
  unsigned char digest[32];
  unsigned int length = 0;
  api.digest_init_ex(context, api.sha256(), nullptr);
  api.digest_update(context, text.data(), text.size());
  api.digest_final_ex(context, digest, &length);
  api.md_ctx_free(context);
  return std::string(reinterpret_cast<const char*>(digest), 32);
}

// The result has to carry its own surrounding quotes, because the hand-built replies place it
// straight after a colon.
std::string quoted(std::string_view text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

// A missing display name is written as a bare null, so it must not go through quoted.
std::string account_json(const FakeCloudAccount& account) {
  return "{\"account_id\":" + quoted(account.account_id) +
         ",\"email_verified\":" + (account.email_verified ? "true" : "false") +
         ",\"display_name\":" + (account.display_name ? quoted(*account.display_name) : "null") + "}";
}

// Gives an empty string when the member is missing or is not a string, so callers cannot tell
// those cases from an empty value. Their later checks on size, lookup or signature do the
// refusing.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->as_string() != nullptr ? *member->as_string() : std::string();
}

// Returns the first match as it stands in the URL, with no percent-decoding. For
// "/desktop-auth?tx=ab&x=1" and "tx" it gives "ab"; a missing name gives an empty string.
std::string query_value(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Matching the name together with '=' keeps "tx" from matching a longer name such as "txn=1".
    if (pair.starts_with(std::string(name) + "=")) return std::string(pair.substr(name.size() + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

// One sign-in between start and exchange. The browser redirect hands back state and
// authorization_result, and the registration signed by the desktop must carry challenge_id and
// nonce; exchange compares them all with this record.
struct Transaction {
  std::string code_challenge;
  std::string state;
  std::string callback_nonce;
  std::uint16_t loopback_port = 0;
  std::string challenge_id;
  std::string nonce;
  std::string authorization_result;
};

// The device-proof and recovery labels, as every desktop signs them.
constexpr std::string_view kDeviceProofLabel = "quillarbor task-sync v1 device proof\n";
// Because the labels differ, a signature made for one kind of proof does not verify as the other.
constexpr std::string_view kRecoveryLabel = "quillarbor task-sync v1 native device binding recovery\n";

// Splits after the leading slash, so "/v1/task-shares/abc" gives "v1", "task-shares", "abc" and a
// board id is found at index 2. A trailing slash adds an empty last part, which changes the count
// that the routes compare.
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    parts.emplace_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

// Makes repeatable ids in the shape of a UUID. The kind letter goes into the first group as its
// character code and the serial into the last, both in hex: serial 42 with 'd' gives
// "00000064-0000-4000-8000-00000000002a". Ids of different kinds therefore differ even for equal
// serials.
std::string uuid_of(std::uint64_t serial, char kind) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8%03x-%012llx", static_cast<unsigned>(kind), 0,
                static_cast<unsigned long long>(serial));
  return text;
}

// Checks a detached Ed25519 signature whose key and signature arrive as base64url text. Text that
// does not decode counts as a signature that does not hold.
bool signature_holds(std::string_view message, std::string_view proof_text, std::string_view key_text) {
  const auto key = from_base64url(key_text);
  const auto signature = from_base64url(proof_text);
  // libsodium takes bare pointers and reads 32 key bytes and 64 signature bytes, so the lengths
  // must be settled before the call.
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  return crypto::libsodium().sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                                  reinterpret_cast<const unsigned char*>(message.data()),
                                                  message.size(),
                                                  reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

// For string values only: the value is put in quotes, so numbers, booleans and null are written
// next to it by hand.
std::string json_member(std::string_view key, std::string_view value) { return quoted(key) + ":" + quoted(value); }

// Shared by the recovery and capabilities replies, so that both report the same list.
std::string protocols_json() { return "[\"task-sync-v2\"]"; }

// The canonical text a signed statement is checked over: members sorted by
// name at every depth, no white space.
void write_canonical(json::Writer& writer, const json::Value& value) {
  // Sorting pointers leaves the parsed value as it was and avoids copying nested values. As an
  // example, {"b":1,"a":{"d":2,"c":3}} comes out as {"a":{"c":3,"d":2},"b":1}.
  if (const json::Object* object = value.as_object()) {
    std::vector<const json::Object::Entry*> entries;
    for (const auto& entry : *object) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    writer.begin_object();
    for (const auto* entry : entries) {
      writer.key(entry->first);
      write_canonical(writer, entry->second);
    }
    writer.end_object();
    return;
  }
  // The order of an array is part of its meaning and is kept, while objects inside it are still
  // sorted by the recursion.
  if (const json::Array* list = value.as_array()) {
    writer.begin_array();
    for (const json::Value& item : *list) write_canonical(writer, item);
    writer.end_array();
    return;
  }
  writer.value(value);
}

// The signer must have produced exactly these bytes, so a change to the ordering or the number
// format here makes valid removal statements fail.
std::string canonical_text(const json::Value& value) {
  std::string text;
  json::Writer writer(text);
  write_canonical(writer, value);
  return text;
}

// Put in front of the canonical removal statement before its signature is checked in
// remove_and_rotate.
constexpr std::string_view kRemoveAndRotateLabel = "quillarbor task-sync-v2 member-remove-and-rotate\n";

// One encrypted asset as it was uploaded: its chunks (with the hash each
// came with) and, once finalized, its manifest.
struct FakeAsset {
  // Ordinals count from 0, and finalize_asset requires them to run without a gap.
  std::map<std::uint64_t, std::pair<std::string, std::string>> chunks;  // ordinal -> (ciphertext, hash)
  std::string manifest;
  // Set by finalize_asset. From then on the asset takes no more chunks, and it may be downloaded
  // or named by a snapshot.
  bool finalized = false;
};
using FakeAssetStore = std::map<std::string, FakeAsset>;

// Two pairs of lists here are matched by index: key_requests with key_request_devices, and
// operations with operation_ids. Code that adds to or removes from one must do the same to the
// other. The generation and the epoch start at 1, and remove_and_rotate raises them together.
struct FakeBoard {
  std::uint64_t membership_generation = 1;
  std::uint64_t key_epoch = 1;
  std::string title;
  std::vector<FakeBoardMember> members;
  std::vector<std::pair<std::string, std::string>> invitations;  // id, email
  std::vector<std::string> key_requests;                         // JSON objects
  std::vector<std::string> key_request_devices;                  // recipient of each
  // Kept in order of arrival and not removed by a rotation. A lookup takes the last one that fits
  // the device and the current epoch.
  std::vector<FakeKeyEnvelope> envelopes;
  std::string snapshot;  // the JSON of the creation request's snapshot
  // The operation log: each entry a StoredTaskSyncV2OperationWire object,
  // its server sequence its place (1-based).
  std::vector<std::string> operations;
  // The id at index i belongs to server sequence i + 1.
  std::vector<std::string> operation_ids;
  std::map<std::string, std::uint64_t> acknowledged;  // device id -> mark
  // The most operations one reply of the log carries; a small value makes a client fetch several
  // pages.
  std::size_t page_size = 100;
  FakeAssetStore assets;           // finalized assets the board's tasks may refer to
  FakeAssetStore rotation_staged;  // staged for the next key epoch
};

// A canned answer for one path. The count goes down with each use, and at 0 the entry stays in the
// map but is passed over.
struct Scripted {
  int status = 200;
  std::string body;
  int times = 0;
};

// What a handler hands back to serve_requests. A location that is not empty becomes a Location
// header.
struct Reply {
  // Declaring the other constructor removes the implicit default one, which serve_requests needs
  // for the reply it fills in under the lock.
  Reply() = default;
  Reply(int status_code, std::string text, std::string type = "application/json")
      : status(status_code), body(std::move(text)), content_type(std::move(type)) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;
};

}  // namespace

// Everything the server threads and the test share. The threads hold it through a shared_ptr. The
// request handlers do not lock: they expect the caller to hold the mutex, as serve_requests does
// around answer.
struct FakeCloud::State {
  // Must be declared before the acceptor, which is constructed from it. Its run loop is not used,
  // because accepts, reads and writes are all blocking calls.
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::uint16_t port = 0;
  std::optional<std::string> log_path;
  std::thread accept_thread;
  // Atomic because the accept thread reads it without the mutex.
  std::atomic<bool> stopping{false};
  // While this is set, a connection is closed on its next request with no reply, and that request
  // is not recorded.
  std::atomic<bool> unreachable{false};

  // Guards the members declared below it. It is not recursive, so a handler must not call the
  // public FakeCloud methods, which lock it again.
  mutable std::mutex mutex;
  // One thread per accepted connection. Finished threads stay in the list until the destructor
  // joins them.
  std::vector<std::thread> connections;
  // The sockets being served, shut when the cloud stops so no reader waits on
  // a client that keeps its connection.
  std::set<int> open_sockets;
  FakeCloudOptions options;
  FakeCloudAccount account;
  std::map<std::string, Transaction> transactions;
  // The transaction id as each browser URL wrote it, to its id.
  std::map<std::string, std::string> browser_transaction_ids;
  // Each refresh token works once: refresh removes it and issues a new pair.
  std::map<std::string, std::string> refresh_tokens;  // token -> account id
  // Entries are not removed. The expires_in sent with a token is only told to the client and has
  // no effect here.
  std::map<std::string, std::string> access_tokens;   // token -> account id
  // Keyed by the path without its query; the method plays no part.
  std::map<std::string, Scripted> scripted;
  std::vector<FakeCloudRequest> requests;
  std::vector<std::string> registered_keys;
  // One counter for all kinds of id, so the number in an id depends on everything issued before
  // it.
  int serial = 0;
  // Used for device registration and recovery. The sign-in challenge is kept in its Transaction
  // instead.
  std::map<std::string, std::string> challenges;  // id -> nonce
  // In order of registration, which latest_device_of relies on. Pointers from device_of point into
  // this vector and last only until the next device is added.
  std::vector<FakeTaskSyncDevice> devices;
  std::map<std::string, FakeBoard> boards;
  // Assets staged for boards about to be created, by the chosen board id.
  std::map<std::string, FakeAssetStore> creation_staged;

  // On a fresh cloud, next_id("access") gives "access-1" and a following next_id("refresh") gives
  // "refresh-2".
  std::string next_id(std::string_view prefix) { return std::string(prefix) + "-" + std::to_string(++serial); }

  // Issues an access and a refresh token for the account and writes the reply shared by exchange
  // and refresh. Both tokens are stored before the reply is built, so the client can use them as
  // soon as it reads them.
  std::string token_pair(const std::string& account_id) {
    const std::string access = next_id("access");
    const std::string refresh = next_id("refresh");
    access_tokens[access] = account_id;
    refresh_tokens[refresh] = account_id;
    // Works on a copy, so the reply can carry another account id, as exchange_account_id asks for,
    // while the configured account stays unchanged.
    FakeCloudAccount reply_account = account;
    reply_account.account_id = account_id;
    return "{\"access_token\":" + quoted(access) + ",\"refresh_token\":" + quoted(refresh) +
           ",\"expires_in\":" + std::to_string(options.expires_in) + ",\"account\":" + account_json(reply_account) +
           ",\"auth_protocol_version\":1}";
  }

  // Opens a sign-in: checks the request, stores a Transaction and returns the browser URL with the
  // challenge that the desktop must sign. Nothing is stored when the request is refused.
  Reply start(const json::Value& body) {
    Transaction tx;
    tx.code_challenge = text_member(body, "code_challenge");
    tx.state = text_member(body, "state");
    tx.callback_nonce = text_member(body, "callback_nonce");
    const json::Value* port_value = body.find("loopback_port");
    // A SHA-256 hash in unpadded base64url is 43 characters long, which is what an S256 challenge
    // is. The state and the callback nonce are held to the same length.
    if (text_member(body, "code_challenge_method") != "S256" || tx.code_challenge.size() != 43 ||
        tx.state.size() != 43 || tx.callback_nonce.size() != 43 || port_value == nullptr || !port_value->as_u64()) {
      return {400, "{\"error\":\"bad start\"}"};
    }
    tx.loopback_port = static_cast<std::uint16_t>(*port_value->as_u64());
    tx.challenge_id = next_id("challenge");
    tx.nonce = options.challenge_nonce;
    tx.authorization_result = next_id("authz");
    // The last group is the serial padded with zeros to 12 digits. next_id has already run twice
    // for this sign-in, so no two share an id: on a fresh cloud the first one ends in
    // 000000000002.
    const std::string id =
        "7d1c0f6e-3b8a-4c2e-9f5d-" + std::string(12 - std::to_string(serial).size(), '0') + std::to_string(serial);
    transactions[id] = tx;
    // A test can have the id written differently in the browser URL. The JSON reply keeps the
    // plain id, and the map below leads from the written form back to it.
    const std::string shown = options.browser_transaction_text ? options.browser_transaction_text(id) : id;
    browser_transaction_ids[shown] = id;
    return {200, "{\"transaction_id\":" + quoted(id) + ",\"browser_url\":" +
                     quoted("http://127.0.0.1:" + std::to_string(port) + "/desktop-auth?tx=" + shown) +
                     ",\"registration_challenge\":{\"challenge_id\":" + quoted(tx.challenge_id) +
                     ",\"nonce\":" + quoted(tx.nonce) + ",\"proof_domain\":" + quoted(options.proof_domain) +
                     "},\"auth_protocol_version\":" + std::to_string(options.auth_protocol_version) + "}"};
  }

  // Plays a user who approves at once: the page answers with a redirect to the desktop's loopback
  // listener. The transaction is left in place, so loading the page again gives the same redirect
  // until an exchange uses it up.
  Reply desktop_auth(std::string_view target) {
    const auto shown = browser_transaction_ids.find(query_value(target, "tx"));
    if (shown == browser_transaction_ids.end()) return {404, "unknown transaction", "text/plain"};
    const auto found = transactions.find(shown->second);
    // The browser id stays in its map after an exchange, so a transaction that is already used is
    // caught here.
    if (found == transactions.end()) return {404, "unknown transaction", "text/plain"};
    const Transaction& tx = found->second;
    Reply reply{302, "", "text/plain"};
    reply.location = "http://127.0.0.1:" + std::to_string(tx.loopback_port) + "/quillarbor/auth/callback/" +
                     tx.callback_nonce + "?authorization_result=" + tx.authorization_result + "&state=" + tx.state;
    return reply;
  }

  // The statement as the cloud rebuilds it from the sent members.
  static std::string statement_of(const json::Value& registration) {
    // The members stand in name order with no white space, and the signature covers these exact
    // bytes. A changed order, or a value the client did not send the same way, makes the proof
    // fail.
    return "{\"app_version\":" + quoted(text_member(registration, "app_version")) +
           ",\"challenge_id\":" + quoted(text_member(registration, "challenge_id")) +
           ",\"display_name\":" + quoted(text_member(registration, "display_name")) +
           ",\"identity_public_key\":" + quoted(text_member(registration, "identity_public_key")) +
           ",\"nonce\":" + quoted(text_member(registration, "nonce")) +
           ",\"platform\":" + quoted(text_member(registration, "platform")) + ",\"proof_version\":1}";
  }

  // Ties the registration to this sign-in first, by challenge id and nonce, and then checks the
  // signature under the public key it brings along. That shows that the sender holds the matching
  // private key.
  bool proof_holds(const json::Value& registration, const Transaction& tx) const {
    if (text_member(registration, "challenge_id") != tx.challenge_id ||
        text_member(registration, "nonce") != tx.nonce) {
      return false;
    }
    const auto key = from_base64url(text_member(registration, "identity_public_key"));
    const auto signature = from_base64url(text_member(registration, "proof"));
    if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
    // The domain is read from the options at the time of the exchange, so changing it after start
    // makes a proof over the earlier domain fail.
    const std::string message = options.proof_domain + statement_of(registration);
    return crypto::libsodium().sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                                    reinterpret_cast<const unsigned char*>(message.data()),
                                                    message.size(),
                                                    reinterpret_cast<const unsigned char*>(key->data())) == 0;
  }

  // Finishes a sign-in in four steps: state and authorization result, then the code verifier, then
  // the signed registration, then the tokens. The first mismatch ends it, and the error text names
  // the step.
  Reply exchange(const json::Value& body) {
    const auto found = transactions.find(text_member(body, "transaction_id"));
    if (found == transactions.end()) return {400, "{\"error\":\"unknown transaction\"}"};
    // Copied because the erase below destroys the stored record.
    const Transaction tx = found->second;
    // Removed before any check, so a failed attempt uses up the transaction too and a second try
    // gets "unknown transaction".
    transactions.erase(found);
    if (text_member(body, "state") != tx.state ||
        text_member(body, "authorization_result") != tx.authorization_result) {
      return {400, "{\"error\":\"authorization\"}"};
    }
    // The PKCE check: hashing the verifier must give the challenge sent at start. An absent
    // verifier is hashed as empty text.
    if (to_base64url(sha256_of(text_member(body, "code_verifier"))) != tx.code_challenge) {
      return {400, "{\"error\":\"pkce\"}"};
    }
    const json::Value* registration = body.find("desktop_registration");
    if (registration == nullptr || !proof_holds(*registration, tx)) return {400, "{\"error\":\"proof\"}"};
    // Reached only after all checks have passed, so the list holds the keys of completed sign-ins.
    registered_keys.push_back(text_member(*registration, "identity_public_key"));
    return {200, token_pair(options.exchange_account_id.value_or(account.account_id))};
  }

  // Swaps a refresh token for a new pair on the same account. The old token is gone afterwards, so
  // sending it a second time gets 401.
  Reply refresh(const json::Value& body) {
    const auto found = refresh_tokens.find(text_member(body, "refresh_token"));
    if (found == refresh_tokens.end()) return {401, "{\"error\":\"refresh token\"}"};
    // Taken before the erase, which invalidates the iterator.
    const std::string account_id = found->second;
    refresh_tokens.erase(found);
    return {200, token_pair(account_id)};
  }

  // Any access token this cloud issued will do. The reply shows the configured account, not one
  // looked up from the token.
  Reply account_route(const std::string& authorization) {
    const std::string prefix = "Bearer ";
    if (!authorization.starts_with(prefix) || !access_tokens.contains(authorization.substr(prefix.size()))) {
      return {401, "{\"error\":\"access token\"}"};
    }
    return {200, "{\"account\":" + account_json(account) + "}"};
  }

  // Returns nullptr for an unknown id. The pointer must not be kept across a registration, which
  // may move the vector's elements.
  const FakeTaskSyncDevice* device_of(const std::string& device_id) const {
    for (const auto& device : devices) {
      if (device.device_id == device_id) return &device;
    }
    return nullptr;
  }

  // Runs through the whole list without stopping, so the device registered last wins.
  const FakeTaskSyncDevice* latest_device_of(const std::string& account_id) const {
    const FakeTaskSyncDevice* latest = nullptr;
    for (const auto& device : devices) {
      if (device.account_id == account_id) latest = &device;
    }
    return latest;
  }

  // Returns nullptr when the account is not on the board. The pointer goes stale once members are
  // added or removed.
  static const FakeBoardMember* member_of(const FakeBoard& board, const std::string& account_id) {
    for (const auto& member : board.members) {
      if (member.account_id == account_id) return &member;
    }
    return nullptr;
  }

  // A one-time challenge: it is gone once a proof names it.
  bool take_challenge(const json::Value& body) {
    const auto found = challenges.find(text_member(body, "challenge_id"));
    // A wrong nonce leaves the challenge usable. A matching pair uses it up before the signature
    // is looked at, so a bad proof needs a fresh challenge.
    if (found == challenges.end() || found->second != text_member(body, "nonce")) return false;
    challenges.erase(found);
    return true;
  }

  // Adds a device once the caller has signed a one-time challenge with the key being registered.
  // The account comes from the access token, not from the body, and is part of the signed text.
  Reply register_device(const std::string& account_id, const json::Value& body) {
    if (!take_challenge(body)) return {400, "{\"error\":{\"code\":\"CHALLENGE\",\"message\":\"\"}}"};
    // The members are in name order, as the signer writes them. The wrapping key is included, so
    // it cannot be swapped without breaking the signature.
    const std::string proof = "{" + json_member("account_id", account_id) + "," +
                              json_member("challenge_id", text_member(body, "challenge_id")) + "," +
                              json_member("nonce", text_member(body, "nonce")) + "," +
                              json_member("signing_public_key", text_member(body, "signing_public_key")) + ",\"v\":1," +
                              json_member("wrapping_public_key", text_member(body, "wrapping_public_key")) + "}";
    if (!signature_holds(std::string(kDeviceProofLabel) + proof, text_member(body, "proof"),
                         text_member(body, "signing_public_key"))) {
      return {400, "{\"error\":{\"code\":\"PROOF\",\"message\":\"device proof\"}}"};
    }
    // Each registration gets a new id, even when the same keys are registered again.
    FakeTaskSyncDevice device{uuid_of(++serial, 'd'), account_id, text_member(body, "signing_public_key"),
                              text_member(body, "wrapping_public_key")};
    devices.push_back(device);
    return {200, "{" + json_member("device_id", device.device_id) + "}"};
  }

  // Confirms that a desktop still holds the signing key of a device registered earlier. No new
  // device is made and the stored one is not changed.
  Reply recover_device(const std::string& account_id, const std::string& device_id, const json::Value& body) {
    const FakeTaskSyncDevice* device = device_of(device_id);
    // Tested before the challenge is taken, so a wrong device id does not use it up. Another
    // account's device looks the same as an unknown one.
    if (device == nullptr || device->account_id != account_id) return {404, "{}"};
    if (!take_challenge(body)) return {400, "{\"error\":{\"code\":\"CHALLENGE\",\"message\":\"\"}}"};
    // The signing key comes from the stored device and not from the body, so a proof made with a
    // different key fails.
    const std::string proof = "{" + json_member("account_id", account_id) + "," +
                              json_member("challenge_id", text_member(body, "challenge_id")) + "," +
                              json_member("device_id", device_id) + "," +
                              json_member("nonce", text_member(body, "nonce")) + "," +
                              json_member("signing_public_key", device->signing_public_key) + ",\"v\":1}";
    if (!signature_holds(std::string(kRecoveryLabel) + proof, text_member(body, "proof"), device->signing_public_key)) {
      return {400, "{\"error\":{\"code\":\"PROOF\",\"message\":\"recovery proof\"}}"};
    }
    return {200,
            "{" + json_member("device_id", device_id) + ",\"supported_protocol_versions\":" + protocols_json() + "}"};
  }

  // The snapshot a creation stored, as the bootstrap returns it.
  static std::string stored_snapshot(const FakeBoard& board) {
    // Text that does not parse yields a JSON null in place of the snapshot. The generation and
    // epoch below are those the board has now, not values read from the snapshot, and
    // ciphertext_sha256 is returned under the name ciphertext_hash.
    const auto parsed = json::parse(board.snapshot);
    if (!parsed) return "null";
    const json::Value& snapshot = *parsed;
    std::string refs;
    json::Writer writer(refs);
    // Passed on as it was sent; without the member the reply shows an empty list.
    if (const json::Value* list = snapshot.find("asset_refs")) writer.value(*list);
    const json::Value* high_water = snapshot.find("high_water");
    return "{\"high_water\":" + std::to_string(high_water ? high_water->as_u64().value_or(0) : 0) +
           ",\"membership_generation\":" + std::to_string(board.membership_generation) +
           ",\"key_epoch\":" + std::to_string(board.key_epoch) + ",\"schema_version\":2," +
           json_member("snapshot_ciphertext", text_member(snapshot, "snapshot_ciphertext")) + "," +
           json_member("ciphertext_hash", text_member(snapshot, "ciphertext_sha256")) + "," +
           json_member("state_hash", text_member(snapshot, "state_hash")) + "," +
           json_member("signature", text_member(snapshot, "signature")) + "," +
           json_member("creator_device_id", text_member(snapshot, "creator_device_id")) +
           ",\"asset_refs\":" + (refs.empty() ? "[]" : refs) + "}";
  }

  // The log after `after`, one page, and the page's high water.
  static std::string log_page(const FakeBoard& board, std::uint64_t after, bool bootstrap) {
    // High water is the last sequence on the page, or `after` itself when the page is empty, so a
    // client can send it back as the next `after`. With 5 operations and a page size of 2, after 0
    // gives 1 and 2, after 2 gives 3 and 4, after 4 gives 5, and after 5 gives an empty list.
    std::string list;
    std::uint64_t high_water = after;
    for (std::uint64_t sequence = after + 1;
         sequence <= board.operations.size() && high_water - after < board.page_size; ++sequence) {
      list += (list.empty() ? "" : ",") + board.operations[sequence - 1];
      high_water = sequence;
    }
    // The bootstrap reply adds the snapshot but has the same page limit, so a long log continues
    // through the operations route.
    if (bootstrap) {
      return "{\"snapshot\":" + stored_snapshot(board) + ",\"operations\":[" + list +
             "],\"high_water\":" + std::to_string(high_water) + "}";
    }
    return "{\"operations\":[" + list + "],\"high_water\":" + std::to_string(high_water) + "}";
  }

  // Appends each new operation of an append body; a repeated op_id keeps its
  // first sequence. The receipt lists every operation of the body.
  static Reply append_operations(FakeBoard& board, const json::Value& body) {
    const json::Value* operations = body.find("operations");
    if (operations == nullptr || operations->as_array() == nullptr) {
      return {400, "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"No operations.\"}}"};
    }
    std::string accepted;
    std::uint64_t largest = 0;
    for (const json::Value& op : *operations->as_array()) {
      const std::string op_id = text_member(op, "op_id");
      // Sequences start at 1, which leaves 0 to mean that the op_id has not been seen.
      std::uint64_t sequence = 0;
      for (std::size_t i = 0; i < board.operation_ids.size(); ++i) {
        if (board.operation_ids[i] == op_id) sequence = i + 1;
      }
      if (sequence == 0) {
        sequence = board.operations.size() + 1;
        // The refs go in as the client sent them, or as an empty list when it sent none.
        std::string refs;
        json::Writer writer(refs);
        if (const json::Value* list = op.find("asset_refs")) writer.value(*list);
        // Returns the number as text ready for the reply; a missing or unsuitable value becomes 0.
        auto number = [&op](std::string_view key) {
          const json::Value* value = op.find(key);
          return std::to_string(value ? value->as_u64().value_or(0) : 0);
        };
        // The stored form uses other names than the request does: op_id becomes operation_id,
        // actor_seq becomes actor_sequence, generation becomes membership_generation. It is built
        // once here, and log_page later copies the text unchanged.
        board.operations.push_back(
            "{\"server_sequence\":" + std::to_string(sequence) + "," + json_member("operation_id", op_id) + "," +
            json_member("actor_device_id", text_member(op, "actor_device_id")) +
            ",\"actor_sequence\":" + number("actor_seq") + ",\"membership_generation\":" + number("generation") +
            ",\"key_epoch\":" + number("key_epoch") + ",\"schema_version\":" + number("schema") + "," +
            json_member("operation_class", text_member(op, "op_class")) + "," +
            json_member("ciphertext", text_member(op, "ciphertext")) + "," +
            json_member("ciphertext_hash", text_member(op, "ciphertext_sha256")) + "," +
            json_member("signature", text_member(op, "signature")) + ",\"asset_refs\":" + (refs.empty() ? "[]" : refs) +
            "," + json_member("received_at", "2026-12-19T10:00:00Z") + "}");
        // Has to follow the push above, so that both lists keep the same length. An op_id that
        // appears twice within one body is also found this way.
        board.operation_ids.push_back(op_id);
      }
      // This is the highest sequence among the operations of this body, not the end of the log.
      // With 5 stored operations, repeating only the second one reports 2; an empty list reports
      // 0.
      largest = std::max(largest, sequence);
      accepted += (accepted.empty() ? "" : ",") + std::string("{") + json_member("op_id", op_id) +
                  ",\"server_sequence\":" + std::to_string(sequence) + "}";
    }
    return {200, "{\"accepted\":[" + accepted + "],\"high_water\":" + std::to_string(largest) + "}"};
  }

  // The message goes into the JSON unescaped, so it must be plain text without quotes or
  // backslashes.
  static Reply invalid(std::string_view message) {
    return {400, "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"" + std::string(message) + "\"}}"};
  }

  // One uploaded chunk kept when its hash is the hash of its ciphertext.
  static std::optional<Reply> store_chunk(FakeAssetStore& store, const std::string& asset_id, const std::string& ordinal,
                                          const json::Value& body) {
    // Returns nothing on success and the refusal otherwise. The hash is taken over the ciphertext
    // text as it was sent, not over decoded bytes.
    const std::string ciphertext = text_member(body, "ciphertext");
    const std::string hash = text_member(body, "ciphertext_sha256");
    if (ciphertext.empty() || to_base64url(sha256_of(ciphertext)) != hash ||
        text_member(body, "idempotency_key").size() != 36) {
      return invalid("Invalid asset chunk.");
    }
    // Creates the asset on its first accepted chunk; a chunk that fails the checks above leaves no
    // entry behind.
    FakeAsset& asset = store[asset_id];
    if (asset.finalized) return invalid("The asset is finalized.");
    // The leading zero lets stoull accept an empty ordinal as 0 instead of throwing. The number is
    // read in base ten, so "12" becomes "012" and still means 12. Sending an ordinal again
    // replaces the earlier chunk.
    asset.chunks[std::stoull("0" + ordinal)] = {ciphertext, hash};
    return std::nullopt;
  }

  // A finalize: the manifest is the asset's address, and every chunk is there.
  static std::optional<Reply> finalize_asset(FakeAssetStore& store, const std::string& asset_id,
                                             const json::Value& body) {
    // A missing chunk_count is read as 0. Like store_chunk, this returns nothing on success.
    const std::string manifest = text_member(body, "manifest_ciphertext");
    const json::Value* count = body.find("chunk_count");
    FakeAsset& asset = store[asset_id];
    const std::uint64_t chunks = count ? count->as_u64().value_or(0) : 0;
    // The size must match first, so a huge chunk_count does not start a long loop. The loop then
    // finds gaps: ordinals 0, 1 and 3 with a count of 3 have the right size but lack ordinal 2.
    bool complete = asset.chunks.size() == chunks;
    for (std::uint64_t i = 0; complete && i < chunks; ++i) complete = asset.chunks.contains(i);
    // The asset id in the URL must be the base64url SHA-256 of the manifest text, and the hash in
    // the body must agree with it. A different manifest therefore means a different asset.
    if (to_base64url(sha256_of(manifest)) != asset_id || text_member(body, "manifest_ciphertext_sha256") != asset_id ||
        !complete) {
      return invalid("Invalid asset finalize.");
    }
    asset.manifest = manifest;
    asset.finalized = true;
    return std::nullopt;
  }

  // Whether every id of a snapshot's asset_refs is a finalized asset of `store`.
  static bool holds_every_ref(const FakeAssetStore& store, const json::Value& snapshot) {
    const json::Value* refs = snapshot.find("asset_refs");
    // A snapshot must carry the list even when it uses no assets: a missing list is refused, an
    // empty one passes.
    if (refs == nullptr || refs->as_array() == nullptr) return false;
    for (const json::Value& ref : *refs->as_array()) {
      // An entry that is not a string is treated like an unknown asset.
      const auto found = ref.as_string() ? store.find(*ref.as_string()) : store.end();
      if (found == store.end() || !found->second.finalized) return false;
    }
    return true;
  }

  // The staging routes of a board about to be created.
  Reply creation_staging(const std::string& account_id, const std::vector<std::string>& parts, const json::Value& body) {
    // The path has the board id at index 4, the asset id at 6 and the step at 7; a chunk adds its
    // ordinal at 8. Once the board exists this route refuses, and uploads go through asset_route.
    const FakeTaskSyncDevice* device = device_of(text_member(body, "task_sync_device_id"));
    if (device == nullptr || device->account_id != account_id || boards.contains(parts[4])) {
      return invalid("Invalid staging.");
    }
    // Created on first use under the id chosen for the board. create_board later moves it into the
    // new board.
    FakeAssetStore& store = creation_staged[parts[4]];
    const std::string expiry = "\"expires_at\":\"2026-12-20T10:00:00Z\"," + json_member("task_sync_device_id", device->device_id);
    if (parts.size() == 9 && parts[7] == "chunks") {
      if (auto refused = store_chunk(store, parts[6], parts[8], body)) return *refused;
      return {200, "{\"accepted\":true,\"idempotent\":false," + expiry + "}"};
    }
    if (parts.size() != 8 || parts[7] != "finalize") return {404, "{}"};
    if (auto refused = finalize_asset(store, parts[6], body)) return *refused;
    return {200, "{" + json_member("asset_id", parts[6]) + ",\"state\":\"staged\",\"chunk_count\":" +
                     std::to_string(store[parts[6]].chunks.size()) + ",\"idempotent\":false," + expiry + "}"};
  }

  // Uploads to a board's store or its rotation staging, and the downloads.
  Reply asset_route(FakeBoard& board, const FakeBoardMember& member, const std::string& method,
                    const std::vector<std::string>& parts, const std::optional<json::Value>& body,
                    const std::string& target) {
    // The rotation form has one more path segment before the asset id, so the positions that
    // follow shift by one.
    const bool rotation = parts[4] == "rotation-staging";
    const std::size_t at = rotation ? 6 : 5;  // index of the asset id
    if (parts.size() < at + 2) return {404, "{}"};
    const std::string& asset_id = parts[at];
    const std::string& step = parts[at + 1];
    if (method == "GET") {
      // Compared as text, so the query must hold the plain decimal numbers; a missing value fails
      // too. A client working with an old generation or epoch gets 409 and has to catch up first.
      if (query_value(target, "key_epoch") != std::to_string(board.key_epoch) ||
          query_value(target, "membership_generation") != std::to_string(board.membership_generation)) {
        return {409, "{\"error\":{\"code\":\"TASK_SYNC_STALE_BOARD\",\"message\":\"The board moved on.\"}}"};
      }
      const auto found = board.assets.find(asset_id);
      if (found == board.assets.end() || !found->second.finalized) return {404, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"\"}}"};
      const FakeAsset& asset = found->second;
      if (step == "manifest") {
        // The hash is computed again from the stored manifest; for a finalized asset it equals the
        // asset id.
        return {200, "{" + json_member("asset_id", asset_id) + "," + json_member("manifest_ciphertext", asset.manifest) +
                         "," + json_member("manifest_ciphertext_sha256", to_base64url(sha256_of(asset.manifest))) +
                         ",\"chunk_count\":" + std::to_string(asset.chunks.size()) + "}"};
      }
      if (step == "chunks" && parts.size() == at + 3) {
        const auto chunk = asset.chunks.find(std::stoull("0" + parts[at + 2]));
        if (chunk == asset.chunks.end()) return {404, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"\"}}"};
        // The stored hash is sent next to the ciphertext without a new check, so a chunk changed
        // by tamper_asset_chunk reaches the client with a hash that no longer fits.
        return {200, "{" + json_member("asset_id", asset_id) + ",\"chunk_ordinal\":" + std::to_string(chunk->first) +
                         "," + json_member("ciphertext", chunk->second.first) + "," +
                         json_member("ciphertext_sha256", chunk->second.second) + "}"};
      }
      return {404, "{}"};
    }
    if (method != "POST" || !body) return {404, "{}"};
    // A missing number becomes 0 and so fails the comparison below on a board whose counters start
    // at 1.
    auto number = [&body](std::string_view key) {
      const json::Value* value = body->find(key);
      return value ? value->as_u64().value_or(0) : 0;
    };
    const FakeTaskSyncDevice* device = device_of(text_member(*body, "device_id"));
    if (device == nullptr || device->account_id != member.account_id) return invalid("Unknown device.");
    // Staging for a rotation also names the present generation and epoch, since the board moves on
    // only when the removal itself succeeds.
    if (number("membership_generation") != board.membership_generation || number("key_epoch") != board.key_epoch) {
      return {409, "{\"error\":{\"code\":\"TASK_SYNC_STALE_BOARD\",\"message\":\"The board moved on.\"}}"};
    }
    if (rotation && member.role != "owner") return {403, "{\"error\":{\"code\":\"FORBIDDEN\",\"message\":\"\"}}"};
    // Staged assets are kept apart, so the ones in use remain available until the removal replaces
    // them.
    FakeAssetStore& store = rotation ? board.rotation_staged : board.assets;
    const std::string expiry = rotation ? ",\"expires_at\":\"2026-12-20T10:00:00Z\"" : "";
    if (step == "chunks" && parts.size() == at + 3) {
      if (auto refused = store_chunk(store, asset_id, parts[at + 2], *body)) return *refused;
      return {200, "{\"accepted\":true,\"idempotent\":false" + expiry + "}"};
    }
    if (step != "finalize") return {404, "{}"};
    if (auto refused = finalize_asset(store, asset_id, *body)) return *refused;
    return {200, "{" + json_member("asset_id", asset_id) + ",\"state\":\"" + (rotation ? "staged" : "finalized") +
                     "\",\"chunk_count\":" + std::to_string(store[asset_id].chunks.size()) +
                     ",\"idempotent\":false" + expiry + "}"};
  }

  // Answers the routes below one board. parts[2] is the board id and parts[3] picks the route, so
  // the caller must pass at least three parts.
  Reply board_route(const std::string& account_id, const std::string& method, const std::vector<std::string>& parts,
                    const std::optional<json::Value>& body, const std::string& target) {
    const auto found = boards.find(parts[2]);
    if (found == boards.end()) return {404, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"\"}}"};
    FakeBoard& board = found->second;
    const std::string tail = parts.size() > 3 ? parts[3] : "";
    const std::string counters = "\"membership_generation\":" + std::to_string(board.membership_generation) +
                                 ",\"key_epoch\":" + std::to_string(board.key_epoch);
    if (method == "GET" && tail == "members") {
      std::string members;
      for (const auto& m : board.members) {
        members += (members.empty() ? "" : ",") + std::string("{") + json_member("membership_id", m.membership_id) +
                   "," + json_member("member_account_id", m.account_id) + "," +
                   json_member("collaboration_display_name", m.display_name) + "}";
      }
      return {200, "{\"members\":[" + members + "]," + counters + "}"};
    }
    // A shorter view than participants: it leaves out account ids, emails and invitations.
    if (method == "GET" && tail == "people") {
      std::string people;
      for (const auto& m : board.members) {
        people += (people.empty() ? "" : ",") + std::string("{\"kind\":\"member\",") +
                  json_member("membership_id", m.membership_id) + ",\"invitation_id\":null," +
                  json_member("collaboration_display_name", m.display_name) + "," + json_member("role", m.role) + "," +
                  json_member("status", m.state) + ",\"assignable\":true}";
      }
      return {200, "{\"people\":[" + people + "]}"};
    }
    // Lists members first and then open invitations in the same shape, with null for whatever the
    // other kind would fill.
    if (method == "GET" && tail == "participants") {
      std::string list;
      for (const auto& m : board.members) {
        list += (list.empty() ? "" : ",") + std::string("{\"kind\":\"member\",") +
                json_member("membership_id", m.membership_id) + ",\"invitation_id\":null," +
                json_member("member_account_id", m.account_id) + "," +
                json_member("collaboration_display_name", m.display_name) + ",\"email\":null," +
                json_member("role", m.role) + "," + json_member("state", m.state) + "}";
      }
      for (const auto& [id, email] : board.invitations) {
        list += (list.empty() ? "" : ",") + std::string("{\"kind\":\"invitation\",\"membership_id\":null,") +
                json_member("invitation_id", id) +
                ",\"member_account_id\":null,"
                "\"collaboration_display_name\":null," +
                json_member("email", email) + ",\"role\":\"editor\",\"state\":\"requested\"}";
      }
      return {200, "{\"participants\":[" + list + "]}"};
    }
    if (method == "POST" && tail == "invitations" && body) {
      board.invitations.emplace_back(uuid_of(++serial, 'i'), text_member(*body, "email"));
      return {200, "{\"requested\":true,\"message\":\"Invitation sent.\"}"};
    }
    if (method == "DELETE" && tail == "invitations" && parts.size() > 4) {
      // An id that matches nothing removes nothing and still gets the same ok reply, so a cancel
      // can be repeated.
      std::erase_if(board.invitations, [&](const auto& invitation) { return invitation.first == parts[4]; });
      return {200, "{\"ok\":true," + json_member("cancelled_invitation_id", parts[4]) + "}"};
    }
    // The routes from here on need the caller to be a member; several of them use this pointer
    // without testing it again.
    const FakeBoardMember* member = member_of(board, account_id);
    if (member == nullptr) return {403, "{\"error\":{\"code\":\"FORBIDDEN\",\"message\":\"Not a member.\"}}"};
    if (tail == "v2" && parts.size() > 4 && (parts[4] == "assets" || parts[4] == "rotation-staging")) {
      return asset_route(board, *member, method, parts, body, target);
    }
    // A device asks to be given the board key. The stored request carries the device's public
    // keys, so that whoever lists the requests can prepare an envelope for it.
    if (method == "POST" && tail == "key-requests" && body) {
      const FakeTaskSyncDevice* device = device_of(text_member(*body, "device_id"));
      if (device == nullptr || device->account_id != account_id) {
        return {400, "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"Unknown device.\"}}"};
      }
      board.key_requests.push_back("{" + json_member("key_request_id", uuid_of(++serial, 'k')) + "," +
                                   json_member("membership_id", member->membership_id) + "," +
                                   json_member("member_account_id", account_id) + "," +
                                   json_member("recipient_device_id", device->device_id) + "," +
                                   json_member("recipient_signing_public_key", device->signing_public_key) + "," +
                                   json_member("recipient_wrapping_public_key", device->wrapping_public_key) +
                                   ",\"key_epoch\":" + std::to_string(board.key_epoch) + "," +
                                   json_member("requested_at", "2026-12-19T10:00:00Z") + "}");
      // Keeps the device list level with key_requests; the key-envelopes route uses the index
      // found here to remove from both.
      board.key_request_devices.push_back(device->device_id);
      return {200, "{\"state\":\"verification_pending\",\"key_epoch\":" + std::to_string(board.key_epoch) + "}"};
    }
    if (method == "GET" && tail == "key-requests") {
      std::string list;
      for (const auto& request : board.key_requests) list += (list.empty() ? "" : ",") + request;
      return {200, "{\"requests\":[" + list + "]}"};
    }
    if (method == "GET" && tail == "participant-devices" && parts.size() > 4) {
      const FakeTaskSyncDevice* device = device_of(parts[4]);
      // A device is shown only while its account is on this board; otherwise the answer is the
      // same as for an unknown device.
      if (device == nullptr || member_of(board, device->account_id) == nullptr) return {404, "{}"};
      return {200, "{" + json_member("device_id", device->device_id) + "," +
                       json_member("signing_public_key", device->signing_public_key) + "," +
                       json_member("wrapping_public_key", device->wrapping_public_key) +
                       ",\"protocol_version\":\"task-sync-v2\"," + counters + "}"};
    }
    if (method == "PUT" && tail == "presentation" && body) {
      board.title = text_member(*body, "board_title");
      return {200, "{" + json_member("board_title", board.title) + "}"};
    }
    if (method == "GET" && tail == "key-envelope") {
      const std::string device_id = query_value(target, "device_id");
      const FakeKeyEnvelope* latest = nullptr;
      for (const auto& envelope : board.envelopes) {
        // Later envelopes replace earlier ones, and those of older epochs are passed over. After a
        // rotation from epoch 1 to 2, a device therefore gets null until an envelope for epoch 2
        // is posted.
        if (envelope.recipient_device_id == device_id && envelope.key_epoch == board.key_epoch) latest = &envelope;
      }
      std::string envelope = "null";
      if (latest != nullptr) {
        envelope = "{" + json_member("envelope_ciphertext", latest->envelope_ciphertext) + "," +
                   json_member("ciphertext_hash", latest->ciphertext_sha256) + "," +
                   json_member("signature", latest->signature) + "," +
                   json_member("sender_device_id", latest->sender_device_id) + "," +
                   json_member("created_at", "2026-12-19T10:01:00Z") +
                   ",\"key_epoch\":" + std::to_string(latest->key_epoch) + "}";
      }
      return {200, "{\"key_epoch\":" + std::to_string(board.key_epoch) + ",\"envelope\":" + envelope + "}"};
    }
    const std::string section = parts.size() > 4 ? parts[4] : "";
    if (method == "GET" && tail == "v2" && section == "bootstrap") {
      // The log starts after the snapshot's own high water, because the snapshot already covers
      // what came before. Without a readable value it starts at the beginning.
      const auto parsed = json::parse(board.snapshot);
      const json::Value* high_water = parsed ? parsed->find("high_water") : nullptr;
      return {200, log_page(board, high_water ? high_water->as_u64().value_or(0) : 0, true)};
    }
    if (method == "GET" && tail == "v2" && section == "operations") {
      // The leading zero turns a missing `after` into 0, which asks for the first page.
      return {200, log_page(board, std::stoull("0" + query_value(target, "after")), false)};
    }
    if (method == "POST" && tail == "v2" && section == "operations" && body) return append_operations(board, *body);
    if (method == "PUT" && tail == "cursors" && parts.size() > 4 && body) {
      const json::Value* mark = body->find("acknowledged_high_water");
      // Stored as sent, so a lower mark replaces a higher one.
      board.acknowledged[parts[4]] = mark ? mark->as_u64().value_or(0) : 0;
      return {200, "{\"ok\":true}"};
    }
    if (method == "POST" && tail == "key-envelopes" && body) {
      // The epoch is the board's own at this moment and not one named in the body, so the envelope
      // matches the key-envelope lookup until the next rotation.
      FakeKeyEnvelope envelope{text_member(*body, "recipient_device_id"), text_member(*body, "sender_device_id"),
                               text_member(*body, "envelope_ciphertext"), text_member(*body, "signature"),
                               text_member(*body, "ciphertext_sha256"),   board.key_epoch};
      // Closes the first open request of this device in both lists at the same index. The loop
      // stops there because the erase shifts the later entries. An envelope without an open
      // request is stored all the same.
      for (std::size_t i = 0; i < board.key_request_devices.size(); ++i) {
        if (board.key_request_devices[i] == envelope.recipient_device_id) {
          board.key_request_devices.erase(board.key_request_devices.begin() + static_cast<std::ptrdiff_t>(i));
          board.key_requests.erase(board.key_requests.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      // An editor whose device received the key takes part from now on.
      if (const FakeTaskSyncDevice* recipient = device_of(envelope.recipient_device_id)) {
        for (auto& m : board.members) {
          if (m.account_id == recipient->account_id && m.state == "key_pending") m.state = "active";
        }
      }
      // Comes last because the move empties the envelope, whose recipient id is used above.
      board.envelopes.push_back(std::move(envelope));
      return {200, "{\"ok\":true,\"key_epoch\":" + std::to_string(board.key_epoch) + "}"};
    }
    return {404, "{}"};
  }

  // The owner's removal of one member with the key rotation it brings: the
  // expected counters must be the board's, the statement must verify under
  // the owner device's key, and then the member goes, the board moves to
  // the next generation and epoch, the replacement snapshot becomes the
  // bootstrap and the editors who stay wait for the new key.
  Reply remove_and_rotate(const std::string& account_id, const std::string& board_id,
                          const std::string& member_account_id, const std::string& idempotency_key,
                          const json::Value& body) {
    // All checks come before the first change, so a refused removal leaves the board as it was.
    const auto found = boards.find(board_id);
    if (found == boards.end()) return {404, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"\"}}"};
    FakeBoard& board = found->second;
    const FakeBoardMember* owner = member_of(board, account_id);
    if (owner == nullptr || owner->role != "owner") {
      return {403, "{\"error\":{\"code\":\"FORBIDDEN\",\"message\":\"Not the owner.\"}}"};
    }
    auto number = [&body](std::string_view key) {
      const json::Value* value = body.find(key);
      return value ? value->as_u64().value_or(0) : 0;
    };
    // The log length must match as well: an operation appended after the owner built the
    // replacement snapshot makes this 409, and the snapshot cannot silently leave it out.
    if (number("expected_membership_generation") != board.membership_generation ||
        number("expected_key_epoch") != board.key_epoch || number("expected_old_high_water") != board.operations.size()) {
      return {409, "{\"error\":{\"code\":\"TASK_SYNC_STALE_BOARD\",\"message\":\"The board moved on.\"}}"};
    }
    const std::string target = text_member(body, "target_membership_id");
    // The membership id from the body and the account id from the path must name the same member.
    // An owner is not found here, so the owner cannot be removed.
    const auto removed = std::find_if(board.members.begin(), board.members.end(), [&](const FakeBoardMember& m) {
      return m.membership_id == target && m.account_id == member_account_id && m.role != "owner";
    });
    const FakeTaskSyncDevice* device = device_of(text_member(body, "owner_device_id"));
    const json::Value* snapshot = body.find("replacement_snapshot");
    const json::Value* remaining = body.find("remaining_editor_bootstraps");
    if (removed == board.members.end() || device == nullptr || device->account_id != account_id ||
        snapshot == nullptr || remaining == nullptr || remaining->as_array() == nullptr || idempotency_key.empty()) {
      return {400, "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"Invalid removal.\"}}"};
    }
    // Rebuilt from the values the cloud acts on: the token's account, the ids in the path, the
    // header's key and the stored device. A statement signed for another board, member or request
    // therefore fails. The order of insertion does not matter, as canonical_text sorts the
    // members.
    json::Object statement;
    for (const char* key : {"expected_key_epoch", "expected_membership_generation", "expected_old_high_water"}) {
      statement.insert_or_assign(key, json::Value(number(key)));
    }
    statement.insert_or_assign("idempotency_key", json::Value(idempotency_key));
    statement.insert_or_assign("member_account", json::Value(member_account_id));
    statement.insert_or_assign("owner_account", json::Value(account_id));
    statement.insert_or_assign("owner_device", json::Value(device->device_id));
    statement.insert_or_assign("project", json::Value(board_id));
    statement.insert_or_assign("remaining_editor_bootstraps", *remaining);
    statement.insert_or_assign("replacement_snapshot", *snapshot);
    statement.insert_or_assign("schema", json::Value(std::uint64_t{2}));
    statement.insert_or_assign("target_membership", json::Value(target));
    statement.insert_or_assign("v", json::Value(std::uint64_t{2}));
    if (!signature_holds(std::string(kRemoveAndRotateLabel) + canonical_text(json::Value(statement)),
                         text_member(body, "signature"), device->signing_public_key)) {
      return {400, "{\"error\":{\"code\":\"PROOF\",\"message\":\"removal statement\"}}"};
    }
    // The last check, so that the new snapshot does not refer to assets the board will no longer
    // have.
    if (!holds_every_ref(board.rotation_staged, *snapshot)) {
      return invalid("The replacement snapshot refers to an asset that was not staged.");
    }
    // The old assets are dropped as a whole and the staged ones take their place. The clear is
    // needed because a moved-from map is not promised to be empty.
    board.assets = std::move(board.rotation_staged);
    board.rotation_staged.clear();
    // Written before the erase, which invalidates the iterator. The owner pointer may go stale
    // there too and must not be used afterwards.
    std::string states = "{" + json_member("membership_id", removed->membership_id) + "," +
                         json_member("member_account_id", removed->account_id) + ",\"state\":\"revoked\"}";
    board.members.erase(removed);
    // Starts at 1 for the removed member and counts each editor who stays, so a final 1 means that
    // nobody is waiting for a key. With two remaining editors it ends at 3 and the reply says
    // "rotation_required".
    std::size_t listed = 1;
    for (const json::Value& editor : *remaining->as_array()) {
      for (auto& member : board.members) {
        // An entry whose id matches no member changes nothing and is not counted.
        if (member.membership_id != text_member(editor, "membership_id")) continue;
        member.state = "key_pending";
        states += ",{" + json_member("membership_id", member.membership_id) + "," +
                  json_member("member_account_id", member.account_id) + ",\"state\":\"key_pending\"}";
        ++listed;
      }
    }
    // Both counters move by one: generation 3 with epoch 2 becomes 4 and 3. Requests that still
    // name the old numbers are answered with 409 from here on.
    board.membership_generation += 1;
    board.key_epoch += 1;
    // Open requests name the old epoch, so devices have to ask again. Both lists are cleared
    // together to keep their indexes level.
    board.key_requests.clear();
    board.key_request_devices.clear();
    std::string snapshot_text;
    json::Writer writer(snapshot_text);
    writer.value(*snapshot);
    board.snapshot = std::move(snapshot_text);
    // The operation log is kept, so sequences go on from the same high water after the rotation.
    return {200, "{\"ok\":true," + json_member("receipt_id", uuid_of(++serial, 'r')) + "," +
                     json_member("removed_membership_id", target) +
                     ",\"high_water\":" + std::to_string(board.operations.size()) +
                     ",\"membership_generation\":" + std::to_string(board.membership_generation) +
                     ",\"key_epoch\":" + std::to_string(board.key_epoch) + "," +
                     json_member("key_state", listed == 1 ? "current" : "rotation_required") +
                     ",\"member_states\":[" + states + "]}"};
  }

  // Lists the boards the account belongs to, in order of board id.
  Reply memberships_of(const std::string& account_id) const {
    std::string list;
    for (const auto& [id, board] : boards) {
      const FakeBoardMember* member = member_of(board, account_id);
      if (member == nullptr) continue;
      std::string owner_name;
      // Keeps the name found so far unless this member is an owner, so it ends as the owner's
      // name, or empty when there is none.
      for (const auto& m : board.members) owner_name = m.role == "owner" ? m.display_name : owner_name;
      list += (list.empty() ? "" : ",") + std::string("{") + json_member("id", member->membership_id) + "," +
              json_member("shared_project_id", id) +
              ",\"board_title\":" + (board.title.empty() ? std::string("null") : quoted(board.title)) + "," +
              json_member("role", member->role) + "," + json_member("state", member->state) + "," +
              json_member("joined_at", "2026-12-19T09:00:00Z") + "," + json_member("owner_display_name", owner_name) +
              "}";
    }
    return {200, "{\"memberships\":[" + list + "]}"};
  }

  // A new board owned by the caller, its first snapshot kept as sent.
  Reply create_board(const std::string& account_id, const json::Value& body) {
    const std::string id = text_member(body, "shared_project_id");
    const std::string device_id = text_member(body, "task_sync_device_id");
    const FakeTaskSyncDevice* device = device_of(device_id);
    const json::Value* snapshot = body.find("snapshot");
    if (device == nullptr || device->account_id != account_id || snapshot == nullptr) {
      return {400, "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"Invalid board.\"}}"};
    }
    // Creating the same id again changes nothing and gets a normal reply marked idempotent, so a
    // client can retry after a lost answer.
    const bool idempotent = boards.contains(id);
    // Looking up the staging store creates an empty one if nothing was uploaded; a snapshot with
    // an empty asset list passes with that.
    if (!idempotent && !holds_every_ref(creation_staged[id], *snapshot)) {
      return invalid("The snapshot refers to an asset that was not staged.");
    }
    if (!idempotent) {
      FakeBoard board;
      board.assets = std::move(creation_staged[id]);
      creation_staged.erase(id);
      board.title = text_member(body, "board_title");
      board.members.push_back({text_member(body, "owner_membership_id"), account_id, "Owner", "owner", "active"});
      std::string snapshot_text;
      json::Writer writer(snapshot_text);
      writer.value(*snapshot);
      board.snapshot = std::move(snapshot_text);
      boards[id] = std::move(board);
    }
    // The title is read from the stored board, so a repeated creation shows the first title even
    // if the new body has another.
    return {200, "{" + json_member("shared_project_id", id) + "," +
                     json_member("owner_membership_id", text_member(body, "owner_membership_id")) + "," +
                     json_member("board_title", boards[id].title) + "," + json_member("task_sync_device_id", device_id) +
                     ",\"protocol_version\":\"task-sync-v2\",\"schema_version\":2,\"high_water\":0,\"idempotent\":" +
                     (idempotent ? "true" : "false") + "}"};
  }

  // Handles the task-sync and board paths. The order is: parse the body, the test's own setup
  // routes, the token check, the exact routes, then the general board route.
  Reply task_sync(const http::request<http::string_body>& request, const std::string& path) {
    const std::string method(request.method_string());
    std::optional<json::Value> body;
    // An empty body is allowed and stays unset. Routes that need one test for it, and without it
    // the request falls through to a later route or to 404.
    if (!request.body().empty()) {
      auto parsed = json::parse(request.body());
      if (!parsed || !parsed->is_object()) return {400, "{\"error\":{\"code\":\"BODY\",\"message\":\"\"}}"};
      body = std::move(*parsed);
    }
    const std::vector<std::string> parts = path_parts(path);
    // Lets a test set up boards over HTTP, so it stands before the token check. An existing board
    // with this id is replaced whole, whereas add_board changes only its counters.
    if (path == "/fake/board" && body) {
      FakeBoard board;
      board.membership_generation = body->find("membership_generation")->as_u64().value_or(1);
      board.key_epoch = body->find("key_epoch")->as_u64().value_or(1);
      boards[text_member(*body, "shared_project_id")] = std::move(board);
      return {200, "{}"};
    }
    if (path == "/fake/board-member" && body) {
      // Creates the board with default counters if the id is new.
      boards[text_member(*body, "shared_project_id")].members.push_back(
          {text_member(*body, "membership_id"), text_member(*body, "account_id"), text_member(*body, "display_name"),
           text_member(*body, "role"), text_member(*body, "state")});
      return {200, "{}"};
    }
    const std::string authorization(request[http::field::authorization]);
    const std::string prefix = "Bearer ";
    const auto token = authorization.starts_with(prefix) ? access_tokens.find(authorization.substr(prefix.size()))
                                                         : access_tokens.end();
    if (token == access_tokens.end()) return {401, "{\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"\"}}"};
    const std::string account_id = token->second;
    if (path == "/v1/task-sync/devices/challenges" && method == "POST") {
      const std::string id = next_id("challenge");
      const std::string nonce = next_id("nonce");
      // Remembered until take_challenge uses it up for a registration or a recovery.
      challenges[id] = nonce;
      return {200, "{" + json_member("challenge_id", id) + "," + json_member("nonce", nonce) + "," +
                       json_member("expires_at", "2026-12-19T10:05:00Z") + "}"};
    }
    if (path == "/v1/task-sync/devices" && method == "POST" && body) return register_device(account_id, *body);
    if (path == "/v1/task-sync/devices/capabilities" && method == "PUT") {
      // Capabilities can be declared only after the account has registered a device.
      if (latest_device_of(account_id) == nullptr) {
        return {403,
                "{\"error\":{\"code\":\"VALIDATION_FAILED\",\"message\":\"Register this native Desktop "
                "task-sync device before declaring capabilities.\"}}"};
      }
      return {200, "{\"supported_protocol_versions\":" + protocols_json() + "}"};
    }
    if (parts.size() == 5 && parts[1] == "task-sync" && parts[2] == "devices" && parts[4] == "recover-native-binding" &&
        method == "POST" && body) {
      return recover_device(account_id, parts[3], *body);
    }
    if (path == "/v1/task-shares" && method == "GET") return memberships_of(account_id);
    // The exact paths must come before the general board route below, which would otherwise read
    // "v2" or "memberships" as a board id.
    if (path == "/v1/task-shares/v2" && method == "POST" && body) return create_board(account_id, *body);
    if ((parts.size() == 8 || parts.size() == 9) && parts[1] == "task-shares" && parts[2] == "v2" &&
        parts[3] == "staging" && parts[5] == "assets" && method == "POST" && body) {
      return creation_staging(account_id, parts, *body);
    }
    if (parts.size() == 5 && parts[1] == "task-shares" && parts[2] == "memberships" && parts[4] == "leave" &&
        method == "POST") {
      // The path names a membership and not a board, so the boards are searched until one of them
      // loses a member. The entry must belong to the caller and have the editor role; an owner
      // gets 404 here.
      for (auto& [id, board] : boards) {
        const auto before = board.members.size();
        std::erase_if(board.members, [&](const FakeBoardMember& m) {
          return m.membership_id == parts[3] && m.account_id == account_id && m.role == "editor";
        });
        if (board.members.size() != before) return {200, "{}"};
      }
      return {404, "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"\"}}"};
    }
    if (parts.size() == 3 && parts[1] == "task-shares" && method == "DELETE") {
      const auto found = boards.find(parts[2]);
      const FakeBoardMember* member = found == boards.end() ? nullptr : member_of(found->second, account_id);
      if (member == nullptr || member->role != "owner") {
        return {403, "{\"error\":{\"code\":\"FORBIDDEN\",\"message\":\"Not the owner.\"}}"};
      }
      // Ends the life of the member pointer too, so nothing may read it after this.
      boards.erase(found);
      return {200, "{\"ok\":true,\"state\":\"deleted\"}"};
    }
    if (parts.size() == 7 && parts[1] == "task-shares" && parts[3] == "v2" && parts[4] == "members" &&
        parts[6] == "remove-and-rotate" && method == "POST" && body) {
      // The idempotency key travels in a header but is part of the signed statement, so changing
      // it breaks the signature.
      return remove_and_rotate(account_id, parts[2], parts[5], std::string(request["idempotency-key"]), *body);
    }
    if (parts.size() >= 3 && parts[1] == "task-shares") return board_route(account_id, method, parts, body, std::string(request.target()));
    return {404, "{}"};
  }

  // Chooses the reply for one request. It must run with the mutex held, since it and the handlers
  // below it read and change the shared state directly.
  Reply answer(const http::request<http::string_body>& request, const std::string& path) {
    const std::string target(request.target());
    const std::string authorization(request[http::field::authorization]);
    // Tested before the scripted replies, so scripting stays possible whatever has been scripted.
    // A new script for a path replaces the old one; status defaults to 500 and times to 1.
    if (path == "/fake/script") {
      const auto body = json::parse(request.body());
      if (!body) return {400, "{}"};
      const json::Value* status = body->find("status");
      const json::Value* times = body->find("times");
      scripted[text_member(*body, "path")] = {static_cast<int>(status ? status->as_i64().value_or(500) : 500),
                                              text_member(*body, "body"),
                                              static_cast<int>(times ? times->as_i64().value_or(1) : 1)};
      return {200, "{}"};
    }
    // A scripted reply skips the real handler, so nothing else changes: a scripted 500 on refresh
    // leaves the refresh token usable. With times at 2, the first two requests get it and the
    // third is handled normally.
    if (auto found = scripted.find(path); found != scripted.end() && found->second.times > 0) {
      --found->second.times;
      return {found->second.status, found->second.body};
    }
    // The task-shares prefix has no trailing slash, because the bare path is itself a route that
    // lists memberships.
    if (path.starts_with("/v1/task-sync/") || path.starts_with("/v1/task-shares") || path.starts_with("/fake/board")) {
      return task_sync(request, path);
    }
    if (request.method() == http::verb::get) {
      if (path == "/desktop-auth") return desktop_auth(target);
      if (path == "/v1/auth/desktop/account") return account_route(authorization);
      if (path == "/" || path == "/account/devices") return {200, "<!DOCTYPE html><title>Cloud</title>", "text/html"};
      return {404, "{}"};
    }
    const auto body = json::parse(request.body());
    if (!body || !body->is_object()) return {400, "{\"error\":\"body\"}"};
    const json::Value* version = body->find("auth_protocol_version");
    // A missing or non-numeric version is an empty optional, which also differs from 1, so it is
    // refused as well.
    if (version == nullptr || version->as_u64() != 1u) return {400, "{\"error\":\"protocol\"}"};
    if (path == "/v1/auth/desktop/start") return start(*body);
    if (path == "/v1/auth/desktop/exchange") return exchange(*body);
    if (path == "/v1/auth/desktop/refresh") return refresh(*body);
    return {404, "{}"};
  }

  // Keeps the request for requests() and count(), and adds one JSON line to the log file if there
  // is one. The caller's lock keeps lines of different connections from mixing.
  void log_request(const FakeCloudRequest& recorded) {
    requests.push_back(recorded);
    if (!log_path) return;
    std::string line;
    json::Writer writer(line);
    writer.begin_object();
    writer.key("method");
    writer.string(recorded.method);
    writer.key("path");
    writer.string(recorded.path);
    writer.key("body");
    // A body that parses is written as JSON, so a log reader can look into it directly; anything
    // else becomes a plain string.
    if (auto parsed = json::parse(recorded.body); parsed) {
      writer.value(*parsed);
    } else {
      writer.string(recorded.body);
    }
    writer.key("bearer");
    writer.boolean(recorded.bearer);
    writer.end_object();
    // Opened and closed for each line, so the line is in the file before the client gets its
    // answer.
    std::ofstream(*log_path, std::ios::app) << line << "\n";
  }

  // Runs on the connection's own thread and keeps its socket listed in open_sockets for as long as
  // requests are served.
  void serve(tcp::socket socket) {
    {
      // The destructor sets stopping first and then walks open_sockets under this lock. So either
      // this thread sees the flag here, or the destructor finds the socket and shuts it.
      std::lock_guard lock(mutex);
      if (stopping.load()) return;
      open_sockets.insert(socket.native_handle());
    }
    serve_requests(socket);
    std::lock_guard lock(mutex);
    // Unlisted while the socket is still open; the parameter closes it after this. Otherwise the
    // destructor could shut a descriptor number that has since been given to something else.
    open_sockets.erase(socket.native_handle());
  }

  void serve_requests(tcp::socket& socket) {
    // Lives outside the loop because a read may take in the beginning of the next request, which
    // the next round then needs.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // An append of a full page of large operations is tens of megabytes,
      // far past the parser's default body limit.
      http::request_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      boost::system::error_code error;
      http::read(socket, buffer, parser, error);
      // A client that closes the connection ends up here as an error too. The flag is looked at
      // after the read, so connections opened earlier are cut off as well.
      if (error || unreachable.load()) return;
      http::request<http::string_body> request = parser.release();
      const std::string target(request.target());
      // Without a '?' the find gives npos and the whole target is taken.
      const std::string path = target.substr(0, target.find('?'));
      Reply reply;
      int delay_ms = 0;
      {
        std::lock_guard lock(mutex);
        // Recorded before it is answered, so refused and scripted requests are counted too.
        log_request({std::string(request.method_string()), target, path, request.body(),
                     !request[http::field::authorization].empty()});
        reply = answer(request, path);
        // Read under the lock but slept outside it, so other connections go on being answered. The
        // refresh has already happened by then: the old token is gone before the client hears of
        // it.
        if (path == "/v1/auth/desktop/refresh") delay_ms = options.refresh_delay_ms;
      }
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      response.set(http::field::content_type, reply.content_type);
      if (!reply.location.empty()) response.set(http::field::location, reply.location);
      response.keep_alive(request.keep_alive());
      response.body() = reply.body;
      // Sets Content-Length from the body, so it must follow the assignment; a kept-alive client
      // needs it to know where the reply ends.
      response.prepare_payload();
      http::write(socket, response, error);
      if (error || !response.keep_alive()) return;
    }
  }
};

// Opens the port in the calling thread, so a caller can connect as soon as the constructor
// returns. No lock is needed, because the accept thread starts last. A failure to open, bind or
// listen throws.
FakeCloud::FakeCloud(FakeCloudOptions options, std::uint16_t port, std::optional<std::string> log_path)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->log_path = std::move(log_path);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  state_->acceptor.open(endpoint.protocol());
  // Allows a new cloud to take a port that an earlier one has just left.
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Read back from the socket, since port 0 lets the system choose a free one.
  state_->port = state_->acceptor.local_endpoint().port();
  // Capturing the shared_ptr by value keeps the state alive for as long as the thread runs.
  state_->accept_thread = std::thread([state = state_] {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket(state->context);
      state->acceptor.accept(socket, error);
      // Tested before the error, because the destructor wakes this accept with an ordinary
      // connection that succeeds.
      if (state->stopping.load()) return;
      if (error) continue;
      // The destructor takes this list under the same mutex.
      std::lock_guard lock(state->mutex);
      state->connections.emplace_back(
          [state, socket = std::move(socket)]() mutable { state->serve(std::move(socket)); });
    }
  });
}

// The order matters: set the flag, wake and join the accept thread so that no connection can be
// added, then shut the open sockets and join their threads.
FakeCloud::~FakeCloud() {
  state_->stopping.store(true);
  // Wakes the blocked accept.
  {
    // A failed connect is ignored rather than thrown out of the destructor.
    boost::system::error_code ignored;
    asio::io_context context;
    tcp::socket poke(context);
    poke.connect({asio::ip::address_v4::loopback(), state_->port}, ignored);
  }
  state_->accept_thread.join();
  std::vector<std::thread> connections;
  {
    // The block ends the lock before the joins: a connection thread needs the mutex to finish, so
    // joining while holding it would deadlock.
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connections);
    // shutdown makes a blocked read return but leaves the descriptor open; the thread that owns
    // the socket closes it.
    for (const int socket : state_->open_sockets) ::shutdown(socket, SHUT_RDWR);
  }
  for (auto& connection : connections) connection.join();
}

// Set in the constructor and not changed later, so it is read without the lock.
std::uint16_t FakeCloud::port() const { return state_->port; }
std::string FakeCloud::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::string FakeCloud::web_host() const { return "127.0.0.1:" + std::to_string(state_->port); }

// Counts for later replies and sign-ins. Tokens already issued stay with the account id they were
// made for.
void FakeCloud::set_account(FakeCloudAccount account) {
  std::lock_guard lock(state_->mutex);
  state_->account = std::move(account);
}

// Needs no lock, as the flag is atomic. Connections stay open and are dropped when their next
// request arrives.
void FakeCloud::set_reachable(bool reachable) { state_->unreachable.store(!reachable); }

// A sign-in that has already started keeps its nonce, which start copied; values such as
// proof_domain are read afresh at the exchange.
void FakeCloud::set_options(FakeCloudOptions options) {
  std::lock_guard lock(state_->mutex);
  state_->options = std::move(options);
}

// Does what a request to /fake/script does. The path is given without a query, and a times of 0
// switches an earlier script off.
void FakeCloud::script(const std::string& path, int status, std::string body, int times) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[path] = {status, std::move(body), times};
}

// Gives a test a working refresh token without a sign-in. It is tied to the account configured
// now, even if set_account changes that later.
std::string FakeCloud::grant_refresh_token() {
  std::lock_guard lock(state_->mutex);
  const std::string token = state_->next_id("granted-refresh");
  state_->refresh_tokens[token] = state_->account.account_id;
  return token;
}

// Returns a copy, so the test can read it while connections add more.
std::vector<FakeCloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts by path without the query and for any method, including requests that were refused or
// scripted.
int FakeCloud::count(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  int n = 0;
  for (const auto& request : state_->requests) n += request.path == path ? 1 : 0;
  return n;
}

// The account id is taken as given and need not be the configured one, so a test can act as
// several people.
std::string FakeCloud::grant_refresh_token_for(const std::string& account_id) {
  std::lock_guard lock(state_->mutex);
  const std::string token = state_->next_id("granted-refresh");
  state_->refresh_tokens[token] = account_id;
  return token;
}

// Creates the board, or resets only the two counters of an existing one; members, operations and
// assets stay.
void FakeCloud::add_board(const std::string& shared_project_id, std::uint64_t membership_generation,
                          std::uint64_t key_epoch) {
  std::lock_guard lock(state_->mutex);
  auto& board = state_->boards[shared_project_id];
  board.membership_generation = membership_generation;
  board.key_epoch = key_epoch;
}

void FakeCloud::set_board_title(const std::string& shared_project_id, std::string title) {
  std::lock_guard lock(state_->mutex);
  state_->boards[shared_project_id].title = std::move(title);
}

void FakeCloud::add_board_member(const std::string& shared_project_id, FakeBoardMember member) {
  std::lock_guard lock(state_->mutex);
  state_->boards[shared_project_id].members.push_back(std::move(member));
}

std::vector<FakeTaskSyncDevice> FakeCloud::task_sync_devices() const {
  std::lock_guard lock(state_->mutex);
  return state_->devices;
}

// In the order posted and for all epochs; an unknown board gives an empty list.
std::vector<FakeKeyEnvelope> FakeCloud::key_envelopes(const std::string& shared_project_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->boards.find(shared_project_id);
  return found == state_->boards.end() ? std::vector<FakeKeyEnvelope>{} : found->second.envelopes;
}

// Uses the same append as the HTTP route, without its token and membership checks, and returns the
// reply body. Text that does not parse returns an empty string, and an unknown board id creates
// the board.
std::string FakeCloud::append_operations(const std::string& shared_project_id, const std::string& body_json) {
  std::lock_guard lock(state_->mutex);
  const auto body = json::parse(body_json);
  if (!body) return {};
  return State::append_operations(state_->boards[shared_project_id], *body).body;
}

std::size_t FakeCloud::operation_count(const std::string& shared_project_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->boards.find(shared_project_id);
  return found == state_->boards.end() ? 0 : found->second.operations.size();
}

// Lists every entry in the board's store, uploads not yet finalized included; staged assets are
// not among them.
std::vector<std::string> FakeCloud::asset_ids(const std::string& shared_project_id) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> ids;
  const auto found = state_->boards.find(shared_project_id);
  if (found == state_->boards.end()) return ids;
  for (const auto& [id, asset] : found->second.assets) ids.push_back(id);
  return ids;
}

// Changes one character of a stored ciphertext and leaves its stored hash alone, so a test can see
// whether the client notices the mismatch.
void FakeCloud::tamper_asset_chunk(const std::string& shared_project_id, const std::string& asset_id,
                                   std::uint64_t ordinal) {
  std::lock_guard lock(state_->mutex);
  auto& chunk = state_->boards[shared_project_id].assets[asset_id].chunks[ordinal].first;
  // A character in the middle: the last one may carry padding bits, and
  // changing those would make the text non-canonical rather than wrong.
  if (chunk.empty()) return;
  char& middle = chunk[chunk.size() / 2];
  // Two letters are needed so that the character changes even when it is already 'A'.
  middle = middle == 'A' ? 'B' : 'A';
}

void FakeCloud::set_page_size(const std::string& shared_project_id, std::size_t page_size) {
  std::lock_guard lock(state_->mutex);
  state_->boards[shared_project_id].page_size = page_size;
}

// Gives 0 both for an unknown board and for a device that has not acknowledged anything.
std::uint64_t FakeCloud::acknowledged_mark(const std::string& shared_project_id, const std::string& device_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->boards.find(shared_project_id);
  if (found == state_->boards.end()) return 0;
  const auto mark = found->second.acknowledged.find(device_id);
  return mark == found->second.acknowledged.end() ? 0 : mark->second;
}

// The text as the cloud stored it: the creation snapshot, or the replacement one after a removal.
std::string FakeCloud::board_snapshot(const std::string& shared_project_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->boards.find(shared_project_id);
  return found == state_->boards.end() ? std::string() : found->second.snapshot;
}

// Requires an existing board: at() throws for an unknown id, where most other setters would create
// one. The text is not checked here; the bootstrap reply shows null if it does not parse.
void FakeCloud::set_board_snapshot(const std::string& shared_project_id, std::string snapshot_json) {
  std::lock_guard lock(state_->mutex);
  state_->boards.at(shared_project_id).snapshot = std::move(snapshot_json);
}

// The generation comes first and the epoch second. An unknown board gives two zeros, while a board
// with default counters has 1 and 1.
std::pair<std::uint64_t, std::uint64_t> FakeCloud::board_counters(const std::string& shared_project_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->boards.find(shared_project_id);
  if (found == state_->boards.end()) return {0, 0};
  return {found->second.membership_generation, found->second.key_epoch};
}

// The identity keys from completed sign-ins, in order. Task-sync devices and their keys are in
// task_sync_devices.
std::vector<std::string> FakeCloud::registered_keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered_keys;
}

}  // namespace qz::testing
