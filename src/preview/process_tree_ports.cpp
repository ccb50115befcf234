/*
 * Joins three /proc views to find a process tree's listening ports: parent links give the set of
 * pids, their descriptor links give socket inodes, and the kernel's TCP tables map inodes to
 * ports. The pure parsers take text or pairs and return values, while the helpers that touch /proc
 * turn a failed read into empty or partial results. A process that exits during the scan therefore
 * just contributes less, and callers get no error.
 */
#include "preview/process_tree_ports.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log/log.hpp"
#include "platform/fs/read_file.hpp"
#include "preview/preview_log.hpp"

namespace qz::preview {
namespace process_tree_ports_detail {

constexpr std::string_view kListenState = "0A";

// Accepts a number only if it fills the whole text: "12a", an empty text and a value too large for
// T all give none, so port 10000 in hex cannot wrap into 16 bits.
template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  const auto* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The fields are views into `line`, so its text must outlive them. Runs of blanks count as one
// separator, which the padded columns of the TCP tables need.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

// Unreadable and empty look the same here; the parsers find no fields in an empty text and yield
// nothing.
std::string read_small_file(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  return text.has_value() ? std::move(*text) : std::string();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> all_parent_pairs() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    // Entries such as "self" or "net" are not numbers and drop out here.
    auto pid = parse_number<std::uint32_t>(it->path().filename().native());
    if (!pid) continue;
    if (auto parent = parent_of_stat(read_small_file(it->path() / "stat"))) pairs.emplace_back(*pid, *parent);
  }
  return pairs;
}

void add_socket_inodes(std::uint32_t pid, std::unordered_set<std::uint64_t>& inodes) {
  constexpr std::string_view kPrefix = "socket:[";
  std::error_code error;
  const std::filesystem::path fd_dir = fmt::format("/proc/{}/fd", pid);
  for (std::filesystem::directory_iterator it(fd_dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(it->path(), link_error).native();
    if (link_error || !target.starts_with(kPrefix) || !target.ends_with(']')) continue;
    // For "socket:[12345]" the length is 14, so 14 - 8 - 1 = 5 characters, "12345", remain. The
    // two checks above guarantee at least 9 characters, so the subtraction cannot go below zero.
    auto inode = parse_number<std::uint64_t>(
        std::string_view(target).substr(kPrefix.size(), target.size() - kPrefix.size() - 1));
    if (inode) inodes.insert(*inode);
  }
}

}  // namespace process_tree_ports_detail

std::optional<std::uint32_t> parent_of_stat(std::string_view stat) {
  using namespace process_tree_ports_detail;
  // The last parenthesis counts: in "7 (a) b) S 3" the fields after it are "S" and "3", so the
  // parent is 3.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto fields = fields_of(stat.substr(close + 1));
  if (fields.size() < 2) return std::nullopt;  // state, then the parent
  return parse_number<std::uint32_t>(fields[1]);
}

std::unordered_set<std::uint32_t> process_tree_of(std::uint32_t root_pid,
                                                  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  std::unordered_set<std::uint32_t> tree{root_pid};
  std::size_t before = 0;
  // Repeats until a pass adds nothing, since a child may be listed before its parent. With root 10
  // and pairs (30,20), (20,10), the first pass adds 20, the second 30, and the third ends the
  // loop.
  while (before != tree.size()) {
    before = tree.size();
    for (const auto& [pid, parent] : pairs) {
      if (tree.contains(parent)) tree.insert(pid);
    }
  }
  return tree;
}

std::unordered_map<std::uint64_t, std::uint16_t> listening_sockets_of(std::string_view table) {
  using namespace process_tree_ports_detail;
  std::unordered_map<std::uint64_t, std::uint16_t> sockets;
  std::size_t at = 0;
  while (at < table.size()) {
    auto end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const auto fields = fields_of(table.substr(at, end - at));
    at = end + 1;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (fields.size() < 10 || fields[3] != kListenState) continue;
    // "0100007F:1F90" splits at the last colon, and 1F90 in hex is port 8080. The table's heading
    // row never gets here, as its fourth field is not the state code.
    const auto colon = fields[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    auto port = parse_number<std::uint16_t>(fields[1].substr(colon + 1), 16);
    auto inode = parse_number<std::uint64_t>(fields[9]);
    if (!port || !inode || *port < 1024) continue;
    sockets.emplace(*inode, *port);
  }
  return sockets;
}

std::vector<std::uint16_t> listening_ports_of_process_tree(std::uint32_t root_pid) {
  using namespace process_tree_ports_detail;
  const auto tree = process_tree_of(root_pid, all_parent_pairs());
  std::unordered_set<std::uint64_t> inodes;
  for (const auto pid : tree) add_socket_inodes(pid, inodes);
  // The ordered set sorts the ports and merges one that is listened on over both IPv4 and IPv6.
  std::set<std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const auto& [inode, port] : listening_sockets_of(read_small_file(table))) {
      if (inodes.contains(inode)) ports.insert(port);
    }
  }
  std::vector<std::uint16_t> out(ports.begin(), ports.end());
  QZ_LOG_DEBUG(kPortDetectorLogTarget, "listening ports found for PID tree of {}: [{}]", root_pid,
               fmt::join(out, ", "));
  return out;
}

}  // namespace qz::preview
