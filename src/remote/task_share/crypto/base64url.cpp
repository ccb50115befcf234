#include "remote/task_share/crypto/base64url.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>

namespace qz::remote {
namespace {

// Branch-free comparisons of values below 2^24, each 0xFF when true and 0
// otherwise: the same texts carry secret keys, so a character's value must
// not decide a branch or a table index.
constexpr unsigned gt(unsigned x, unsigned y) { return ((y - x) >> 8U) & 0xFFU; }
constexpr unsigned ge(unsigned x, unsigned y) { return gt(y, x) ^ 0xFFU; }
constexpr unsigned lt(unsigned x, unsigned y) { return gt(y, x); }
constexpr unsigned le(unsigned x, unsigned y) { return ge(y, x); }
constexpr unsigned eq(unsigned x, unsigned y) { return (((0U - (x ^ y)) >> 8U) & 0xFFU) ^ 0xFFU; }

constexpr char value_to_char(unsigned x) {
  return static_cast<char>((lt(x, 26) & (x + 'A')) | (ge(x, 26) & lt(x, 52) & (x + ('a' - 26))) |
                           (ge(x, 52) & lt(x, 62) & (x - 4)) | (eq(x, 62) & '-') | (eq(x, 63) & '_'));
}

// The 6-bit value of a character, or 0xFF outside the alphabet.
constexpr unsigned char_to_value(unsigned c) {
  const unsigned x = (ge(c, 'A') & le(c, 'Z') & (c - 'A')) | (ge(c, 'a') & le(c, 'z') & (c - ('a' - 26))) |
                     (ge(c, '0') & le(c, '9') & (c + 4)) | (eq(c, '-') & 62) | (eq(c, '_') & 63);
  return x | (eq(x, 0) & (eq(c, 'A') ^ 0xFFU));
}

// The same mappings as tables, for the long texts that carry no secret
// (frames, signatures): a look-up per character instead of some twenty
// operations.
constexpr auto kDecodeTable = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(char_to_value(c));
  return table;
}();
constexpr auto kEncodeTable = [] {
  std::array<char, 64> table{};
  for (unsigned x = 0; x < 64; ++x) table[x] = value_to_char(x);
  return table;
}();

static_assert(value_to_char(0) == 'A' && value_to_char(26) == 'a' && value_to_char(52) == '0' &&
              value_to_char(62) == '-' && value_to_char(63) == '_');
static_assert(char_to_value('A') == 0 && char_to_value('z') == 51 && char_to_value('9') == 61 &&
              char_to_value('_') == 63 && char_to_value('=') == 0xFF && char_to_value('+') == 0xFF);

std::string not_canonical(std::string_view name) {
  return fmt::format("Task-sync {} is not canonical base64url.", name);
}

// The 32-byte fields (keys among them) are 43 characters and are mapped
// without branches or look-ups; longer texts through the tables.
constexpr std::size_t kKeyFieldLength = 43;

struct ArithmeticMapping {
  static unsigned value(unsigned char c) { return char_to_value(c); }
  static char character(unsigned x) { return value_to_char(x); }
};

struct TableMapping {
  static unsigned value(unsigned char c) { return kDecodeTable[c]; }
  static char character(unsigned x) { return kEncodeTable[x]; }
};

// Whether the `Count` (4, or 2 or 3 at the end) characters at `text` are
// what the bytes in `group` (bits 23..0) encode to.
template <class Mapping, std::size_t Count>
bool encodes_to(unsigned group, const unsigned char* text) {
  const char expected[4] = {Mapping::character(group >> 18U), Mapping::character((group >> 12U) & 0x3FU),
                            Mapping::character((group >> 6U) & 0x3FU), Mapping::character(group & 0x3FU)};
  return std::memcmp(expected, text, Count) == 0;
}

// Decodes into `out` (at least text.size() * 3 / 4 bytes); the decoded length,
// or nothing for a text that is empty, outside the alphabet, of a length of 1
// modulo 4, with unused low bits set, or not reproduced by encoding the
// decoded bytes again.
template <class Mapping>
std::optional<std::size_t> decode_with(std::string_view text, unsigned char* out) {
  const std::size_t tail = text.size() % 4;
  if (text.empty() || tail == 1) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() - tail;
  unsigned invalid = 0;
  std::size_t length = 0;
  // Each group is encoded again from its decoded bytes and compared with
  // the text as it is read.
  bool reencodes = true;
  for (std::size_t i = 0; i < whole; i += 4) {
    const unsigned a = Mapping::value(in[i]), b = Mapping::value(in[i + 1]);
    const unsigned c = Mapping::value(in[i + 2]), d = Mapping::value(in[i + 3]);
    invalid |= a | b | c | d;
    const unsigned group = ((a << 18U) | (b << 12U) | (c << 6U) | d) & 0xFFFFFFU;
    out[length] = static_cast<unsigned char>(group >> 16U);
    out[length + 1] = static_cast<unsigned char>(group >> 8U);
    out[length + 2] = static_cast<unsigned char>(group);
    const unsigned bytes = (unsigned{out[length]} << 16U) | (unsigned{out[length + 1]} << 8U) | out[length + 2];
    reencodes &= encodes_to<Mapping, 4>(bytes, in + i);
    length += 3;
  }
  if (tail != 0) {
    const unsigned a = Mapping::value(in[whole]), b = Mapping::value(in[whole + 1]);
    const unsigned c = tail == 3 ? Mapping::value(in[whole + 2]) : 0;
    invalid |= a | b | c;
    const unsigned group = ((a << 18U) | (b << 12U) | (c << 6U)) & 0xFFFFFFU;
    out[length] = static_cast<unsigned char>(group >> 16U);
    unsigned bytes = unsigned{out[length]} << 16U;
    ++length;
    if (tail == 3) {
      out[length] = static_cast<unsigned char>(group >> 8U);
      bytes |= unsigned{out[length]} << 8U;
      ++length;
    }
    reencodes &= tail == 2 ? encodes_to<Mapping, 2>(bytes, in + whole) : encodes_to<Mapping, 3>(bytes, in + whole);
  }
  if ((invalid & 0xC0U) != 0 || !reencodes) return std::nullopt;
  return length;
}

template <class Mapping>
std::string encode_with(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t tail = bytes.size() % 3;
  const std::size_t whole = bytes.size() - tail;
  std::string out((bytes.size() * 4 + 2) / 3, '\0');
  std::size_t o = 0;
  for (std::size_t i = 0; i < whole; i += 3) {
    const unsigned group = (unsigned{in[i]} << 16U) | (unsigned{in[i + 1]} << 8U) | in[i + 2];
    out[o] = Mapping::character(group >> 18U);
    out[o + 1] = Mapping::character((group >> 12U) & 0x3FU);
    out[o + 2] = Mapping::character((group >> 6U) & 0x3FU);
    out[o + 3] = Mapping::character(group & 0x3FU);
    o += 4;
  }
  if (tail != 0) {
    const unsigned group = (unsigned{in[whole]} << 16U) | (tail == 2 ? unsigned{in[whole + 1]} << 8U : 0U);
    out[o++] = Mapping::character(group >> 18U);
    out[o++] = Mapping::character((group >> 12U) & 0x3FU);
    if (tail == 2) out[o++] = Mapping::character((group >> 6U) & 0x3FU);
  }
  return out;
}

std::optional<std::size_t> decode_into(std::string_view text, unsigned char* out) {
  if (text.size() <= kKeyFieldLength) return decode_with<ArithmeticMapping>(text, out);
  return decode_with<TableMapping>(text, out);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  if (bytes.size() <= 32) return encode_with<ArithmeticMapping>(bytes);
  return encode_with<TableMapping>(bytes);
}

Result<std::string, std::string> decode_task_sync_base64url(std::string_view text, std::string_view name) {
  std::string out(text.size() * 3 / 4 + 1, '\0');
  const auto length = decode_into(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!length) return fail(not_canonical(name));
  out.resize(*length);
  return out;
}

Result<Key32, std::string> decode_key_32(std::string_view text, std::string_view name) {
  if (text.size() == 43) {
    // Decoded straight into a wiped buffer: the text may carry a key.
    unsigned char scratch[33];
    const auto length = decode_into(text, scratch);
    std::optional<Key32> key;
    if (length && *length == 32) key.emplace(std::span<const unsigned char, 32>(scratch, 32));
    wipe_secret(scratch, sizeof scratch);
    if (key) return *key;
    if (!length) return fail(not_canonical(name));
  } else {
    QZ_TRY(std::string decoded, decode_task_sync_base64url(text, name));
    wipe_secret(decoded.data(), decoded.size());
  }
  return fail(fmt::format("Task-sync {} must be exactly 32 bytes.", name));
}

}  // namespace qz::remote
