/*
 * Answers request paths from the files embedded in the binary. The first lookup builds a static
 * index that pairs each file's path and bytes with a content type chosen by extension, sorted by
 * path. Later lookups search that index without changing it, so the returned pointers and spans
 * stay valid until static objects are destroyed at exit.
 */
#include "platform/shell/asset_bundle.hpp"

#include "platform/shell/asset_bundle_internal.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace qz::shell {

namespace {

struct AssetTypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array kAssetTypesByExtension{
    AssetTypeByExtension{".html", "text/html; charset=utf-8"},
    AssetTypeByExtension{".htm", "text/html; charset=utf-8"},
    AssetTypeByExtension{".js", "text/javascript; charset=utf-8"},
    AssetTypeByExtension{".mjs", "text/javascript; charset=utf-8"},
    AssetTypeByExtension{".css", "text/css; charset=utf-8"},
    AssetTypeByExtension{".json", "application/json"},
    AssetTypeByExtension{".map", "application/json"},
    AssetTypeByExtension{".txt", "text/plain; charset=utf-8"},
    AssetTypeByExtension{".svg", "image/svg+xml"},
    AssetTypeByExtension{".png", "image/png"},
    AssetTypeByExtension{".jpg", "image/jpeg"},
    AssetTypeByExtension{".jpeg", "image/jpeg"},
    AssetTypeByExtension{".gif", "image/gif"},
    AssetTypeByExtension{".webp", "image/webp"},
    AssetTypeByExtension{".ico", "image/x-icon"},
    AssetTypeByExtension{".woff", "font/woff"},
    AssetTypeByExtension{".woff2", "font/woff2"},
    AssetTypeByExtension{".ttf", "font/ttf"},
    AssetTypeByExtension{".wasm", "application/wasm"},
};

std::string_view asset_content_type(std::string_view path) {
  // Each extension includes its dot, so "app.mjs" does not match ".js" and "a.woff2" does not
  // match ".woff"; the table's order therefore does not matter. The comparison is case-sensitive,
  // and an unlisted ending such as ".PNG" gets the generic binary type.
  for (const auto& entry : kAssetTypesByExtension) {
    if (path.ends_with(entry.extension)) return entry.content_type;
  }
  return "application/octet-stream";
}

const std::vector<Asset>& asset_index() {
  // Built once on first use; the embedded bytes themselves are static.
  static const std::vector<Asset> index = [] {
    std::vector<Asset> assets;
    for (const auto& file : detail::embedded_files()) {
      std::string_view path(file.path);
      assets.push_back(Asset{path, asset_content_type(path),
                             std::span<const unsigned char>(file.begin, static_cast<std::size_t>(file.end - file.begin))});
    }
    // `find_asset` does a binary search with this same byte-wise path order, so the two must
    // change together.
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return assets;
  }();
  return index;
}

}  // namespace

std::span<const Asset> embedded_assets() { return asset_index(); }

const Asset* find_asset(std::string_view request_path) {
  if (!request_path.starts_with('/')) return nullptr;
  std::string path(request_path.substr(1));
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html", while "/docs" stays "docs"
  // and matches only a file of that exact name.
  if (path.empty() || path.ends_with('/')) path += "index.html";
  const auto& assets = asset_index();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& asset, const std::string& key) { return asset.path < key; });
  // `lower_bound` gives the first path not less than the key, which may be a different file, so
  // equality is checked too.
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace qz::shell
