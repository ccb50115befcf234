#include "lib/startup/panic_log.hpp"

#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::lib {

PanicRecordWriter panic_log_writer(std::optional<std::filesystem::path> data_dir) {
  return [data_dir = std::move(data_dir)](std::string_view record) {
    if (!data_dir || !fs::create_private_dirs(*data_dir).has_value()) return;
    auto file = fs::open_for_append(*data_dir / kPanicLogFileName);
    if (!file.has_value()) return;
    // One write per record keeps concurrent panics from interleaving.
    (void)write_all(file->get(), record);  // nowhere left to report a failure
  };
}

}  // namespace qz::lib
