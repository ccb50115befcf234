#pragma once
// A multipart/form-data body (RFC 7578) for an ExchangeRequest: text fields
// and file parts in the order added, each part with its Content-Disposition
// (and, for a file, its file name and Content-Type), between boundaries that
// appear nowhere in the parts. Also the check that a text is a media type
// ("type/subtype" of tokens, then "; name=value" parameters whose value is
// a token or a quoted string), which a file part's content type must pass.
// Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::http {

// Nothing when `text` is a media type, else what is wrong with it.
[[nodiscard]] Result<void, std::string> check_media_type(std::string_view text);

struct EncodedForm {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string bytes;
};

class MultipartForm {
 public:
  // `seed` makes the boundary differ between forms; tests pass a fixed one.
  explicit MultipartForm(std::uint64_t seed);

  void add_text(std::string name, std::string value);
  // Refused (and nothing added) when `content_type` is not a media type.
  Result<void, std::string> add_file(std::string name, std::string file_name, std::string content_type,
                                     std::string bytes);

  // The whole body with a boundary that no part holds.
  [[nodiscard]] EncodedForm encode() const;

 private:
  struct Part {
    std::string name;
    std::string file_name;  // empty for a text field
    std::string content_type;
    std::string bytes;
  };
  std::vector<Part> parts_;
  std::uint64_t seed_;
};

}  // namespace qz::http
