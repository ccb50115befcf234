#pragma once
// ScaffoldService: what the scaffold commands that keep records in the main
// database or take the repository guard call, one service registered among
// the managed state objects and built on the open main database.
//
// The scaffold folder: the project analysis (`project_analysis` with its
// probes, manifests, dependency stack, layout and conventions); the
// instruction file (`claude_md_renderer`, `script_descriptions`,
// `makefile_targets`, `claude_md_file`); a project from a template repository
// (`template_scaffold`) or a generator line (`cli_scaffold`, `command_words`),
// a template tried in a private folder (`template_verification`), the tree
// removal (`tree_removal`); the finishing steps, target checks, contained
// program runs, their output and the install detection (`finishing_steps`,
// `scaffold_target`, `program_runs`, `output_tail`, `install_command`); the
// progress events and result every project creation shares
// (`scaffold_progress`) and the failure texts (`scaffold_messages`); a
// project's implementation guide (`implementation_guides`); the template
// catalogue and its prerequisites (`template_catalogue`,
// `template_prerequisites`); cloning (`git_clone`); the template scaffold
// joined to the monitors' telemetry set-up (`scaffold_flows`). The catalogue,
// the prerequisites, the analysis, the verification, both scaffolds and the
// clone touch no database: their arms call their bodies directly.
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. The instruction-file
// generation holds the repository mutation guard of the project from start to
// end; the guides meet only in the database's own lock.
//
// Database work runs on the blocking pool; a guide job that does not complete
// answers "The database task could not be completed: ...". The generation
// runs there too, and answers the pool's own text when its job does not
// complete.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "scaffold/implementation_guides.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scaffold {

class ScaffoldService {
 public:
  explicit ScaffoldService(storage::Database& database);
  ScaffoldService(const ScaffoldService&) = delete;
  ScaffoldService& operator=(const ScaffoldService&) = delete;

  // The project's implementation guide. The save is stamped with the time of
  // the call.
  boost::asio::awaitable<Result<std::string, std::string>> save_guide(std::string project_path, std::string data_json);
  boost::asio::awaitable<Result<std::optional<ImplementationGuide>, std::string>> load_guide(std::string project_path);
  boost::asio::awaitable<Result<void, std::string>> update_guide_data(std::string guide_id, std::string data_json);
  boost::asio::awaitable<Result<void, std::string>> delete_guide(std::string guide_id);
  boost::asio::awaitable<Result<void, std::string>> delete_guides_for_project(std::string project_path);

  // A new CLAUDE.md for the project, under the project's repository guard;
  // answers the text written.
  boost::asio::awaitable<Result<std::string, std::string>> generate_claude_md(std::string project_path);

 private:
  storage::Database& database_;
};

}  // namespace qz::scaffold
