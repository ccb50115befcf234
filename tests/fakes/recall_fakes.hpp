/*
 * Serves canned recall data to the code under test and keeps what that code passed in. A test
 * first queues model replies or fills the vault's public fields, then runs the code, then reads
 * the recordings back through the accessors. In each fake one mutex guards the recordings, and the
 * accessors return copies, so a test thread can look while the code still runs on another. The
 * vault's public fields are written by the test without that lock, so they are to be set before
 * the code starts.
 */
#pragma once
// In-process stand-ins for the recall vault and the selection model: the
// vault serves a fixed gather result and records what was asked of it; the
// model answers from a script, one reply per call, and records the requests.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "recall/enricher/recall_model_client.hpp"
#include "recall/enricher/recall_vault.hpp"

namespace qz::testing {

class ScriptedRecallModel final : public recall::RecallModelClient {
 public:
  using Answer = Result<recall::RecallModelReply, std::string>;

  // The one token figure fills both counts: the default 10 means 10 tokens in and 10 out. The cost
  // is taken as given, not worked out from the tokens.
  void push_reply(std::string text, std::uint32_t tokens = 10, double cost = 0.25) {
    std::lock_guard lock(mutex_);
    script_.push_back(recall::RecallModelReply{
        .text = std::move(text), .model = "fake-model", .input_tokens = tokens, .output_tokens = tokens,
        .cost_usd = cost});
  }
  // Failures share the queue with replies, so a failure pushed between two replies comes out as
  // the second answer.
  void push_failure(std::string error) {
    std::lock_guard lock(mutex_);
    script_.push_back(fail(std::move(error)));
  }

  // The body of an asio awaitable starts when it is awaited, so a call that is never awaited
  // records nothing and uses up no reply. The pricing map is ignored, since the scripted reply
  // already carries its cost.
  boost::asio::awaitable<Answer> complete(recall::RecallSelectionRequest request, std::string api_key,
                                          std::map<std::string, settings::ModelPricing>) override {
    // This stays the answer when the script has run out, so one call too many gets an error
    // instead of waiting; its request and key are recorded all the same.
    Answer answer = fail(std::string("no scripted reply"));
    {
      // The inner scope releases the lock before the coroutine returns, so the mutex is not held
      // while the awaiting code carries on.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      api_keys_.push_back(std::move(api_key));
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    co_return answer;
  }

  std::vector<recall::RecallSelectionRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> api_keys() const {
    std::lock_guard lock(mutex_);
    return api_keys_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<recall::RecallSelectionRequest> requests_;
  // Filled under the same lock as requests_, so the key at an index belongs to the request at that
  // index.
  std::vector<std::string> api_keys_;
};

// The brief it renders lists "[authority] key" per note, one a line, so
// tests can read what was injected.
class FakeRecallVault final : public recall::RecallVault {
 public:
  recall::RecallGathered gathered;
  std::optional<std::string> open_error;

  // The call is recorded before open_error is looked at, so touched() and folder() also tell of an
  // attempt that failed.
  Result<void, std::string> ensure_folder(const std::filesystem::path& vault_path) override {
    std::lock_guard lock(mutex_);
    touched_ = true;
    folder_ = vault_path;
    if (open_error) return fail(*open_error);
    return {};
  }
  Result<std::int64_t, std::string> open_vault_row(const std::string&, const std::filesystem::path&) override {
    return 1;
  }
  Result<std::vector<std::string>, std::string> list_tags(std::int64_t) override {
    return std::vector<std::string>{"api"};
  }
  Result<recall::RecallGathered, std::string> gather(std::int64_t, const std::filesystem::path&, const std::string&,
                                                     const recall::PromptSignals& signals) override {
    std::lock_guard lock(mutex_);
    signals_ = signals;
    return gathered;
  }
  void mark_stale(std::vector<recall::RecallSelection>&, const std::vector<recall::RecallCandidate>&,
                  std::uint32_t) override {}
  // Makes one body for each selection, in the same order, with just the selection filled in. The
  // candidates are not consulted, so a selection that matches none of them still gets its body.
  Result<std::vector<recall::RecallNoteBody>, std::string> read_bodies(
      const std::filesystem::path&, const std::vector<recall::RecallCandidate>&,
      const std::vector<recall::RecallSelection>& selections) override {
    std::vector<recall::RecallNoteBody> bodies;
    for (const auto& selection : selections) bodies.push_back({.selection = selection, .title = {}, .body = {}, .file_path = {}, .trust = {}});
    return bodies;
  }
  // The token figure is the number of notes, not a measure of the text: two notes give 2, with or
  // without a manifest or journal. The budget is ignored and nothing is reported as dropped, so
  // each note given is listed as injected.
  recall::RecallBrief assemble_brief(const std::vector<recall::RecallNoteBody>& notes,
                                     const std::optional<std::string>& manifest,
                                     const std::optional<std::string>& journal, std::uint32_t) override {
    std::string text = "<!-- RECALL BRIEF (auto-injected; project memory) -->";
    if (manifest) text += "\n" + *manifest;
    std::vector<std::string> injected;
    for (const auto& note : notes) {
      text += "\n[" + std::string(recall::recall_authority_label(note.selection.authority)) + "] " +
              note.selection.note_key;
      injected.push_back(note.selection.note_key);
    }
    if (journal) text += "\n" + *journal;
    return {.text = text, .tokens = static_cast<std::uint32_t>(notes.size()), .injected = injected, .dropped = {}};
  }
  void record_enrichment(const recall::RecallEnrichmentRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }

  bool touched() const {
    std::lock_guard lock(mutex_);
    return touched_;
  }
  std::filesystem::path folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
  }
  std::vector<recall::RecallEnrichmentRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  bool touched_ = false;
  std::filesystem::path folder_;
  recall::PromptSignals signals_;
  std::vector<recall::RecallEnrichmentRecord> records_;
};

}  // namespace qz::testing
