/*
 * Finds an encoding by label and decodes bytes in it to UTF-8. for_label trims ASCII whitespace,
 * lowercases ASCII letters and binary-searches the sorted label table, whose second column indexes
 * the encodings table, so many labels can share one encoding. decode then switches on the entry's
 * decoder kind: UTF-16, windows-1252, x-user-defined and the replacement encoding are decoded
 * here, UTF-8 goes through repair_utf8, GBK and gb18030 go to the gb18030 decoder, and every other
 * entry is handed whole to decode_with_system. Adding a label means keeping the table sorted, or
 * the search misses it.
 */
#include "platform/text_encoding.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/gb18030.h"
#include "platform/url_encoding.h"
#include "platform/utf8.h"

namespace brevlon::text_encoding {

namespace {

// Every encoding of the standard, in its order.
constexpr std::array<Encoding, 40> encodings{{
    {"UTF-8", Decoder::Utf8, "", 0},
    {"IBM866", Decoder::System, "IBM866", 866},
    {"ISO-8859-2", Decoder::System, "ISO-8859-2", 28592},
    {"ISO-8859-3", Decoder::System, "ISO-8859-3", 28593},
    {"ISO-8859-4", Decoder::System, "ISO-8859-4", 28594},
    {"ISO-8859-5", Decoder::System, "ISO-8859-5", 28595},
    {"ISO-8859-6", Decoder::System, "ISO-8859-6", 28596},
    {"ISO-8859-7", Decoder::System, "ISO-8859-7", 28597},
    {"ISO-8859-8", Decoder::System, "ISO-8859-8", 28598},
    {"ISO-8859-8-I", Decoder::System, "ISO-8859-8", 38598},
    {"ISO-8859-10", Decoder::System, "ISO-8859-10", 28600},
    {"ISO-8859-13", Decoder::System, "ISO-8859-13", 28603},
    {"ISO-8859-14", Decoder::System, "ISO-8859-14", 28604},
    {"ISO-8859-15", Decoder::System, "ISO-8859-15", 28605},
    {"ISO-8859-16", Decoder::System, "ISO-8859-16", 28606},
    {"KOI8-R", Decoder::System, "KOI8-R", 20866},
    {"KOI8-U", Decoder::System, "KOI8-U", 21866},
    {"macintosh", Decoder::System, "MACINTOSH", 10000},
    {"windows-874", Decoder::System, "CP874", 874},
    {"windows-1250", Decoder::System, "CP1250", 1250},
    {"windows-1251", Decoder::System, "CP1251", 1251},
    {"windows-1252", Decoder::Windows1252, "", 1252},
    {"windows-1253", Decoder::System, "CP1253", 1253},
    {"windows-1254", Decoder::System, "CP1254", 1254},
    {"windows-1255", Decoder::System, "CP1255", 1255},
    {"windows-1256", Decoder::System, "CP1256", 1256},
    {"windows-1257", Decoder::System, "CP1257", 1257},
    {"windows-1258", Decoder::System, "CP1258", 1258},
    {"x-mac-cyrillic", Decoder::System, "MAC-CYRILLIC", 10007},
    {"GBK", Decoder::Gb18030, "", 0},
    {"gb18030", Decoder::Gb18030, "", 0},
    {"Big5", Decoder::System, "BIG5-HKSCS", 950},
    {"EUC-JP", Decoder::System, "EUC-JP", 20932},
    {"ISO-2022-JP", Decoder::System, "ISO-2022-JP", 50220},
    {"Shift_JIS", Decoder::System, "CP932", 932},
    {"EUC-KR", Decoder::System, "CP949", 949},
    {"replacement", Decoder::Replacement, "", 0},
    {"UTF-16BE", Decoder::Utf16Be, "", 0},
    {"UTF-16LE", Decoder::Utf16Le, "", 0},
    {"x-user-defined", Decoder::UserDefined, "", 0},
}};

// Every label, sorted, with the index of its encoding in `encodings`.
constexpr std::array<std::pair<std::string_view, std::size_t>, 228> labels{{
    {"866", 1},
    {"ansi_x3.4-1968", 21},
    {"arabic", 6},
    {"ascii", 21},
    {"asmo-708", 6},
    {"big5", 31},
    {"big5-hkscs", 31},
    {"chinese", 29},
    {"cn-big5", 31},
    {"cp1250", 19},
    {"cp1251", 20},
    {"cp1252", 21},
    {"cp1253", 22},
    {"cp1254", 23},
    {"cp1255", 24},
    {"cp1256", 25},
    {"cp1257", 26},
    {"cp1258", 27},
    {"cp819", 21},
    {"cp866", 1},
    {"csbig5", 31},
    {"cseuckr", 35},
    {"cseucpkdfmtjapanese", 32},
    {"csgb2312", 29},
    {"csibm866", 1},
    {"csiso2022jp", 33},
    {"csiso2022kr", 36},
    {"csiso58gb231280", 29},
    {"csiso88596e", 6},
    {"csiso88596i", 6},
    {"csiso88598e", 8},
    {"csiso88598i", 9},
    {"csisolatin1", 21},
    {"csisolatin2", 2},
    {"csisolatin3", 3},
    {"csisolatin4", 4},
    {"csisolatin5", 23},
    {"csisolatin6", 10},
    {"csisolatin9", 13},
    {"csisolatinarabic", 6},
    {"csisolatincyrillic", 5},
    {"csisolatingreek", 7},
    {"csisolatinhebrew", 8},
    {"cskoi8r", 15},
    {"csksc56011987", 35},
    {"csmacintosh", 17},
    {"csshiftjis", 34},
    {"csunicode", 38},
    {"cyrillic", 5},
    {"dos-874", 18},
    {"ecma-114", 6},
    {"ecma-118", 7},
    {"elot_928", 7},
    {"euc-jp", 32},
    {"euc-kr", 35},
    {"gb18030", 30},
    {"gb2312", 29},
    {"gb_2312", 29},
    {"gb_2312-80", 29},
    {"gbk", 29},
    {"greek", 7},
    {"greek8", 7},
    {"hebrew", 8},
    {"hz-gb-2312", 36},
    {"ibm819", 21},
    {"ibm866", 1},
    {"iso-10646-ucs-2", 38},
    {"iso-2022-cn", 36},
    {"iso-2022-cn-ext", 36},
    {"iso-2022-jp", 33},
    {"iso-2022-kr", 36},
    {"iso-8859-1", 21},
    {"iso-8859-10", 10},
    {"iso-8859-11", 18},
    {"iso-8859-13", 11},
    {"iso-8859-14", 12},
    {"iso-8859-15", 13},
    {"iso-8859-16", 14},
    {"iso-8859-2", 2},
    {"iso-8859-3", 3},
    {"iso-8859-4", 4},
    {"iso-8859-5", 5},
    {"iso-8859-6", 6},
    {"iso-8859-6-e", 6},
    {"iso-8859-6-i", 6},
    {"iso-8859-7", 7},
    {"iso-8859-8", 8},
    {"iso-8859-8-e", 8},
    {"iso-8859-8-i", 9},
    {"iso-8859-9", 23},
    {"iso-ir-100", 21},
    {"iso-ir-101", 2},
    {"iso-ir-109", 3},
    {"iso-ir-110", 4},
    {"iso-ir-126", 7},
    {"iso-ir-127", 6},
    {"iso-ir-138", 8},
    {"iso-ir-144", 5},
    {"iso-ir-148", 23},
    {"iso-ir-149", 35},
    {"iso-ir-157", 10},
    {"iso-ir-58", 29},
    {"iso8859-1", 21},
    {"iso8859-10", 10},
    {"iso8859-11", 18},
    {"iso8859-13", 11},
    {"iso8859-14", 12},
    {"iso8859-15", 13},
    {"iso8859-2", 2},
    {"iso8859-3", 3},
    {"iso8859-4", 4},
    {"iso8859-5", 5},
    {"iso8859-6", 6},
    {"iso8859-7", 7},
    {"iso8859-8", 8},
    {"iso8859-9", 23},
    {"iso88591", 21},
    {"iso885910", 10},
    {"iso885911", 18},
    {"iso885913", 11},
    {"iso885914", 12},
    {"iso885915", 13},
    {"iso88592", 2},
    {"iso88593", 3},
    {"iso88594", 4},
    {"iso88595", 5},
    {"iso88596", 6},
    {"iso88597", 7},
    {"iso88598", 8},
    {"iso88599", 23},
    {"iso_8859-1", 21},
    {"iso_8859-15", 13},
    {"iso_8859-1:1987", 21},
    {"iso_8859-2", 2},
    {"iso_8859-2:1987", 2},
    {"iso_8859-3", 3},
    {"iso_8859-3:1988", 3},
    {"iso_8859-4", 4},
    {"iso_8859-4:1988", 4},
    {"iso_8859-5", 5},
    {"iso_8859-5:1988", 5},
    {"iso_8859-6", 6},
    {"iso_8859-6:1987", 6},
    {"iso_8859-7", 7},
    {"iso_8859-7:1987", 7},
    {"iso_8859-8", 8},
    {"iso_8859-8:1988", 8},
    {"iso_8859-9", 23},
    {"iso_8859-9:1989", 23},
    {"koi", 15},
    {"koi8", 15},
    {"koi8-r", 15},
    {"koi8-ru", 16},
    {"koi8-u", 16},
    {"koi8_r", 15},
    {"korean", 35},
    {"ks_c_5601-1987", 35},
    {"ks_c_5601-1989", 35},
    {"ksc5601", 35},
    {"ksc_5601", 35},
    {"l1", 21},
    {"l2", 2},
    {"l3", 3},
    {"l4", 4},
    {"l5", 23},
    {"l6", 10},
    {"l9", 13},
    {"latin1", 21},
    {"latin2", 2},
    {"latin3", 3},
    {"latin4", 4},
    {"latin5", 23},
    {"latin6", 10},
    {"logical", 9},
    {"mac", 17},
    {"macintosh", 17},
    {"ms932", 34},
    {"ms_kanji", 34},
    {"replacement", 36},
    {"shift-jis", 34},
    {"shift_jis", 34},
    {"sjis", 34},
    {"sun_eu_greek", 7},
    {"tis-620", 18},
    {"ucs-2", 38},
    {"unicode", 38},
    {"unicode-1-1-utf-8", 0},
    {"unicode11utf8", 0},
    {"unicode20utf8", 0},
    {"unicodefeff", 38},
    {"unicodefffe", 37},
    {"us-ascii", 21},
    {"utf-16", 38},
    {"utf-16be", 37},
    {"utf-16le", 38},
    {"utf-8", 0},
    {"utf8", 0},
    {"visual", 8},
    {"windows-1250", 19},
    {"windows-1251", 20},
    {"windows-1252", 21},
    {"windows-1253", 22},
    {"windows-1254", 23},
    {"windows-1255", 24},
    {"windows-1256", 25},
    {"windows-1257", 26},
    {"windows-1258", 27},
    {"windows-31j", 34},
    {"windows-874", 18},
    {"windows-949", 35},
    {"x-cp1250", 19},
    {"x-cp1251", 20},
    {"x-cp1252", 21},
    {"x-cp1253", 22},
    {"x-cp1254", 23},
    {"x-cp1255", 24},
    {"x-cp1256", 25},
    {"x-cp1257", 26},
    {"x-cp1258", 27},
    {"x-euc-jp", 32},
    {"x-gbk", 29},
    {"x-mac-cyrillic", 28},
    {"x-mac-roman", 17},
    {"x-mac-ukrainian", 28},
    {"x-sjis", 34},
    {"x-unicode20utf8", 0},
    {"x-user-defined", 39},
    {"x-x-big5", 31},
}};

// U+FFFD, written for each malformed unit sequence found by decode_utf16.
constexpr char32_t replacement_character = 0xFFFD;

// Builds one 16-bit unit from each pair of bytes in the given order; a high surrogate waits in
// `lead` for the next unit. Big-endian D8 3D DE 00 gives lead 0xD83D and unit 0xDE00, so 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600 is appended.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::optional<char16_t> lead;  // a high surrogate waiting for its low half
  std::size_t i = 0;
  // Stops before a lone final byte, leaving i at bytes.size() - 1 for the check after the loop.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // A lead not followed by a low half costs one U+FFFD, and the current unit is then handled
      // on its own, so little-endian 00 D8 41 00 yields U+FFFD then "A".
      utf8::append(out, replacement_character);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low half with no lead before it.
      utf8::append(out, replacement_character);
    } else {
      utf8::append(out, unit);
    }
  }
  // A pending lead, an odd trailing byte, or both give a single U+FFFD: little-endian 41 00 D8
  // yields "A" then U+FFFD.
  if (lead || i < bytes.size()) utf8::append(out, replacement_character);
  return out;
}

// Kept here rather than given to the system: glibc leaves five of its bytes
// undefined, which the standard maps to the C1 controls of the same value.
std::string decode_windows1252(std::string_view bytes) {
  // Code points of the bytes 0x80 to 0x9F; every other byte is its own.
  static constexpr std::array<char16_t, 32> high{
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  // Each byte yields at least one output byte, so this reserve covers all-ASCII input without
  // growing.
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Only 0x80 to 0x9F go through the table; 0x80 becomes high[0], 0x20AC, three UTF-8 bytes,
    // while 0xE9 stays U+00E9 and is written as C3 A9.
    utf8::append(out, byte >= 0x80 && byte <= 0x9F ? high[byte - 0x80] : byte);
  }
  return out;
}

// Never fails: every byte maps to exactly one code point, so the output holds no U+FFFD unless it
// comes from the mapping itself.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 to 0xFF land on U+F780 to U+F7FF: 0x80 gives U+F780 and 0xFF gives U+F7FF, each
    // three UTF-8 bytes.
    utf8::append(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + byte - 0x80);
  }
  return out;
}

// Vertical tab is not in this set, so a label wrapped in it is not trimmed and will not match.
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Returns an entry of the static encodings table, valid for the life of the program, or nullptr
// for an unknown label. "  Latin1\n", "ascii" and "US-ASCII" all reach index 21, windows-1252.
const Encoding* for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  // A copy, since the view cannot be lowercased in place.
  std::string key(label);
  // Only A to Z are lowered; any other byte stays as it is, so a label with non-ASCII letters
  // matches no entry.
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Relies on `labels` being sorted in plain byte order, which is what string_view's operator<
  // compares.
  const auto found = std::lower_bound(labels.begin(), labels.end(), key,
                                      [](const auto& entry, const std::string& k) { return entry.first < k; });
  // lower_bound yields the first label not below the key, so a missing key shows up as the end or
  // a different label: "utf" lands on "utf-16" and gives nullptr.
  if (found == labels.end() || found->first != key) return nullptr;
  return &encodings[found->second];
}

// Every branch returns UTF-8; the encoding is never checked against the bytes.
std::string decode(const Encoding& encoding, std::string_view bytes) {
  switch (encoding.decoder) {
    case Decoder::Utf8: return url::repair_utf8(bytes);
    case Decoder::Utf16Le: return decode_utf16(bytes, false);
    case Decoder::Utf16Be: return decode_utf16(bytes, true);
    case Decoder::Windows1252: return decode_windows1252(bytes);
    case Decoder::UserDefined: return decode_user_defined(bytes);
    case Decoder::Gb18030: return gb18030::decode(bytes);
    // Any non-empty input, however long, becomes the three bytes of one U+FFFD; empty input stays
    // empty.
    case Decoder::Replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    // Passes the whole entry, so that decode_with_system gets both of the entry's system fields.
    case Decoder::System: return decode_with_system(encoding, bytes);
  }
  // Reached only when the decoder kind matches none of the cases above; the bytes are then treated
  // as UTF-8.
  return url::repair_utf8(bytes);
}

}  // namespace brevlon::text_encoding
