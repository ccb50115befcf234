/*
 * Packs one step's state into a ScaffoldProgress record and emits it through the application
 * handle; the views are copied into owned strings, while the optional texts are moved from the
 * by-value parameters.
 */
#include "scaffold/scaffold_progress.hpp"

#include "platform/shell/application_handle.hpp"

namespace qz::scaffold {

void emit_scaffold_progress(const shell::ApplicationHandle& app, std::string_view step, std::string_view status,
                            std::optional<std::string> error, std::optional<std::string> output) {
  app.emit(kScaffoldProgressEvent, ScaffoldProgress{.step = std::string(step),
                                                    .status = std::string(status),
                                                    .error = std::move(error),
                                                    .output = std::move(output)});
}

}  // namespace qz::scaffold
