// Packet compilation on the store of a 10,000-file repository (30,000
// claims, and the file graph: each folder contains its files, each file
// imports the next one of its folder): 200 task texts compiled one after another, reported as latency
// percentiles and outcome rates; the same while a bootstrap keeps writing
// claims into the store; and the live-state read that precedes each
// compilation's clock, on a real git checkout. Prints its own table.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pc_seeded_store.hpp"
#include "plain_git.hpp"
#include "project_context/compiler/keyword_files.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/packet_compilation.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/index_writes.hpp"
#include "project_context/store/retrieval_reads.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

namespace pc = qz::project_context;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 200;
// seeded_claims indexes this list modulo 9, so the divisor must follow its length. The same holds
// for the verbs and the 7 in task_texts.
const char* const kKinds[] = {"architecture", "constraint", "landmine", "decision", "verification",
                              "environment",  "dependency", "structure", "observation"};
const char* const kVerbs[] = {"fix", "explain", "refactor", "add a test for", "why does", "speed up", "document"};

// Claims 0, 50, 100 and so on take their kind from kKinds in turn: claim 50 is a constraint, claim
// 400 an observation, and claim 450 starts over with architecture. Slot 7 is structure as well, so
// claim 350 does not stand out from its neighbours.
std::vector<pc::StoredClaim> seeded_claims() {
  auto claims = pc::bench::make_claims();
  for (std::size_t i = 0; i < claims.size(); ++i) {
    // The generic provider's graph: structure claims, with one claim in 50
    // of another kind.
    claims[i].claim_type = i % 50 == 0 ? kKinds[(i / 50) % 9] : "structure";
    claims[i].status = i % 7 == 0 ? "provisional" : "verified";
    // Authority runs from 1 to 6. The claims picked for other kinds have even indexes, so they get
    // only 1, 3 or 5.
    claims[i].authority = 1 + static_cast<std::int64_t>(i % 6);
  }
  return claims;
}

// The generic scan's graph of the seeded files: "src" holds a folder of 100
// files for each module, and each file imports the next one of its folder.
void seed_graph(pc::ContextStore& store) {
  // The src node goes in first and must stay first, since nodes.front() is used below as the
  // parent of every folder. For 10,000 files the result is 10,101 nodes, 10,100 containment edges
  // and 9,900 import edges.
  std::vector<pc::GraphNode> nodes;
  std::vector<pc::GraphEdge> edges;
  const auto folder = [](int i) { return "src/module" + std::to_string(i / 100); };
  nodes.push_back(pc::make_directory_node("p", "w", "src"));
  for (int i = 0; i < pc::bench::kFiles; ++i) {
    const auto file = pc::make_file_node("p", "w", pc::bench::file_path(i), "sha256:" + std::to_string(i));
    // The first file of each hundred also brings its folder, file 100 for instance src/module1.
    // The folder node must be pushed before the edge is built, because nodes.back() is read as its
    // id.
    if (i % 100 == 0) {
      nodes.push_back(pc::make_directory_node("p", "w", folder(i)));
      edges.push_back(pc::build_graph_edge(pc::EdgeKind::kContains, nodes.front().id, nodes.back().id,
                                           "generic:directory_contains", 1.0F));
    }
    // The folder's id is computed again from its path instead of being remembered. This relies on
    // the id builder giving the same result as make_directory_node for the same keys.
    edges.push_back(pc::build_graph_edge(pc::EdgeKind::kContains,
                                         pc::build_graph_node_id(pc::NodeKind::kDirectory, "p", "w", folder(i)),
                                         file.id, "generic:directory_contains", 1.0F));
    // The last file of a folder imports nothing: file 98 points to 99, but 99 does not point to
    // 100, so import chains never cross folders.
    if (i % 100 != 99) {
      // The target's node is pushed only in the next round. Its id can be used already because it
      // depends on the path alone, and nodes and edges reach the store in one call.
      edges.push_back(pc::build_graph_edge(
          pc::EdgeKind::kImportsOrDependsOn, file.id,
          pc::build_graph_node_id(pc::NodeKind::kFile, "p", "w", pc::bench::file_path(i + 1)), "bench:import", 0.8F));
    }
    nodes.push_back(file);
  }
  (void)pc::upsert_graph_items(store, "p", "w", nodes, edges);
}

// Tasks naming a file, a word of the vocabulary, both, or neither.
std::vector<std::string> task_texts() {
  std::vector<std::string> texts;
  // The cases repeat every 20 tasks. Of 200 texts, 120 name a word and a file, 40 only a word, and
  // 40 are the fixed sentence that names neither.
  for (int i = 0; i < kTasks; ++i) {
    std::string text = std::string(kVerbs[i % 7]) + " the " + pc::bench::kWords[i % 16];
    // Steps of 37 spread the tasks over the folders: task 1 names file 37, task 199 file 7363, so
    // no file is named twice.
    if (i % 4 != 3) text += " in " + pc::bench::file_path((i * 37) % pc::bench::kFiles);
    // Replaces the whole text, including any file just appended, so this line must come last.
    if (i % 5 == 4) text = "tidy up the onboarding notes";
    texts.push_back(std::move(text));
  }
  return texts;
}

// Latencies are kept one by one since percentiles need all of them. Timed plain reads leave the
// outcomes empty.
struct Run {
  std::vector<double> latencies_ms;
  std::map<std::string, int> outcomes;
};

std::string outcome_name(const pc::PacketOutcome& outcome) {
  if (std::holds_alternative<pc::CompiledPacket>(outcome)) return "compiled";
  if (const auto* abstained = std::get_if<pc::PacketAbstained>(&outcome)) {
    return std::string("abstained:") + std::string(pc::packet_abstention_text(abstained->reason));
  }
  // Reached only when neither test above matched. A further alternative added to the outcome type
  // would make std::get throw here.
  return "unavailable:" + std::get<pc::PacketUnavailable>(outcome).reason;
}

Run compile_all(const std::shared_ptr<pc::ContextStore>& store, const std::vector<std::string>& texts) {
  Run run;
  for (const auto& text : texts) {
    // The job, including the classification of the text, is prepared before the clock starts, so
    // only the compilation is timed.
    pc::CompileJob job{.store = store,
                       .project_key = "p",
                       .workspace_key = "w",
                       .project_path = "/ws",
                       .workspace_path = "/ws",
                       .task = pc::classify_task_text(text),
                       .agent_id = "claude_code",
                       .budget = pc::compile_budget_for(12000, std::chrono::milliseconds(150))};
    job.task.phase = "initial";
    const auto started = Clock::now();
    const pc::PacketOutcome outcome = pc::compile_context_packet(job, {});
    run.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    ++run.outcomes[outcome_name(outcome)];
  }
  return run;
}

// Takes its values by copy because sorting must not disturb the caller's. The list must not be
// empty, as size() - 1 would wrap around.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  // Picks the nearest actual sample without interpolating. With 200 values, a share of 0.95 gives
  // 0.95 * 199 + 0.5 = 189.55, hence index 189, and a share of 1.0 gives index 199, the maximum.
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void report(const char* name, const Run& run) {
  std::printf("%-28s p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", name, percentile(run.latencies_ms, 0.5),
              percentile(run.latencies_ms, 0.95), percentile(run.latencies_ms, 0.99),
              percentile(run.latencies_ms, 1.0));
  // Prints nothing more for a run without outcomes. Shares are relative to the number of measured
  // calls.
  for (const auto& [outcome, count] : run.outcomes) {
    std::printf("    %-40s %5.1f %%\n", outcome.c_str(), 100.0 * count / static_cast<double>(run.latencies_ms.size()));
  }
}

}  // namespace

int main() {
  qz::testing::ScopedTempDir dir;
  auto store = *pc::ContextStore::open((dir.path() / "project-context.sqlite3").string());
  const auto files = pc::bench::make_files();
  const auto claims = seeded_claims();
  // Writes in slices of 1,000; the minimum keeps the last slice inside the list when the count is
  // no multiple of that.
  for (std::size_t i = 0; i < files.size(); i += 1000) {
    (void)pc::upsert_scope_files(*store, "p", "w", {files.begin() + i, files.begin() + std::min(files.size(), i + 1000)});
  }
  for (std::size_t i = 0; i < claims.size(); i += 1000) {
    (void)pc::upsert_claims(*store, {claims.begin() + i, claims.begin() + std::min(claims.size(), i + 1000)});
  }
  seed_graph(*store);
  // Thirty samples are few for the high percentiles: p95 is the second largest value and p99 is
  // the maximum itself. The first call is counted too, so a slow first read shows up there.
  const auto time_read = [](const char* name, auto read) {
    Run run;
    for (int i = 0; i < 30; ++i) {
      const auto started = Clock::now();
      read();
      run.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    report(name, run);
  };
  time_read("read: landmines", [&] { (void)pc::read_landmine_claims(*store, "p", "w", 40); });
  time_read("read: one path", [&] { (void)pc::read_claims_for_paths(*store, "p", "w", {pc::bench::file_path(37)}, 40); });
  time_read("read: full text", [&] {
    (void)pc::search_claims_text(*store, "p", "w", "fix socket src module1 file37", 40);
  });
  const auto texts = task_texts();
  const auto keywords = pc::task_path_keywords(pc::classify_task_text(texts[0]));
  std::string joined;
  for (const auto& keyword : keywords) joined += " " + keyword;
  std::printf("keywords of \"%s\":%s\n", texts[0].c_str(), joined.c_str());
  time_read("read: keyword paths", [&] { (void)pc::search_indexed_paths(*store, "p", "w", keywords, 128); });
  time_read("read: keyword paths (src)", [&] { (void)pc::search_indexed_paths(*store, "p", "w", {"src"}, 128); });
  // Ids of the same file under two workspace keys. seed_graph wrote its nodes under "w" only, so
  // the first is the one that matches a seeded node.
  const std::vector<std::string> seeds = {
      pc::build_graph_node_id(pc::NodeKind::kFile, "p", "w", pc::bench::file_path(37)),
      pc::build_graph_node_id(pc::NodeKind::kFile, "p", "", pc::bench::file_path(37))};
  time_read("read: graph view, depth 1", [&] { (void)pc::read_graph_view(*store, "p", "w", seeds, 1, 48); });
  time_read("read: graph view, depth 2", [&] { (void)pc::read_graph_view(*store, "p", "w", seeds, 2, 48); });
  (void)compile_all(store, texts);  // warm the page cache
  report("compile, quiet store", compile_all(store, texts));

  // A bootstrap rewriting the claims in batches of one provider pass.
  std::atomic<bool> stop{false};
  // Atomic because the writer thread counts while this thread goes on compiling.
  std::atomic<int> batches{0};
  std::thread writer([&] {
    std::size_t i = 0;
    // The flag is looked at between batches only, so a batch already begun is finished before the
    // thread ends.
    while (!stop.load()) {
      (void)pc::upsert_claims(*store, {claims.begin() + i, claims.begin() + i + 1000});
      // Wraps to the start after the last batch, from 29,000 to 0 with 30,000 claims. The slice
      // above has no bounds check and needs a claim count that is a multiple of 1,000.
      i = (i + 1000) % claims.size();
      ++batches;
    }
  });
  const Run busy = compile_all(store, texts);
  // The flag must be set before the join, or the join would wait forever. Joining before the
  // report also makes the batch count final.
  stop = true;
  writer.join();
  report("compile, bootstrap writing", busy);
  std::printf("    (%d claim batches of 1000 written meanwhile)\n", batches.load());

  const std::filesystem::path repo = dir.path() / "repo";
  // The repository gets one empty commit, so there is a HEAD to read. The author is passed on the
  // command line, which makes the commit independent of the machine's git settings.
  std::filesystem::create_directories(repo);
  (void)qz::bench::time_plain_git(repo, {"init", "-q"});
  (void)qz::bench::time_plain_git(repo, {"-c", "user.name=b", "-c", "user.email=b@x", "commit", "-q", "--allow-empty",
                                         "-m", "first"});
  Run live;
  // With 20 samples the reported p99 is the maximum.
  for (int i = 0; i < 20; ++i) {
    const auto started = Clock::now();
    (void)pc::read_live_git_state({.workspace_path = repo, .is_git = true});
    live.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  live.outcomes.clear();
  report("live-state read (git)", live);
  return 0;
}
