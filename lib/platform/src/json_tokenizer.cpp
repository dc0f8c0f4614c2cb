/*
 * Splits JSON text into tokens and values while tracking a byte offset, a nesting depth and a
 * stack floor, all held in the copyable Tokenizer. Callers peek at the next non-space byte and
 * then call the matching reader: scan_string and its slow path for strings and keys, number for
 * numerals, literal for words, and next_key, next_element, colon and the end checks for container
 * punctuation. enter and leave bracket every container and bound its depth. parse builds a Value,
 * buffered Content or nothing from one routine, and locate_at_offset turns each error's offset
 * into a line and column.
 */
#include "platform/json_tokenizer.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/utf8.h"

namespace brevlon::json {

namespace {

// Bytes that end a plain run inside a string: quote, backslash, control
// characters. Bytes of 0x80 and above are marked separately for validation.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  // Class 0 continues a plain run, 1 stops it, and 2, for bytes of 0x80 and above, continues it
  // but requires UTF-8 validation.
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

// Whether bytes are well-formed UTF-8.
bool valid_utf8(const unsigned char* p, const unsigned char* end) {
  return utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
}


bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

ReadError Tokenizer::error_at_offset(std::string_view message, std::size_t offset) const {
  return locate_at_offset(ReadError{std::string(message)}, offset);
}

ReadError Tokenizer::locate_at_offset(ReadError error, std::size_t offset) const {
  // An error that already has a position keeps it.
  if (error.has_position) return error;
  // Line of the offset, and how many bytes of that line lie before it.
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.at(line, offset - line_start);
  return error;
}

ReadError Tokenizer::error(std::string_view message) const { return error_at_offset(message, offset_); }

ReadError Tokenizer::peek_error(std::string_view message) const {
  // Reports one past the peeked byte, so a bad byte at the start of a line shows as column 1; min
  // keeps the offset inside the text at its end.
  return error_at_offset(message, std::min(text_.size(), offset_ + 1));
}

ReadError Tokenizer::locate(ReadError error) const { return locate_at_offset(std::move(error), offset_); }

ReadResult<void> Tokenizer::enter() {
  // Nesting is bounded both by count and by the stack left, and the error is located at the
  // opening bracket; on success the bracket is consumed.
  if (depth_ >= kMaxDepth || stack_space::position() < stack_floor_) return peek_error(recursion_limit_exceeded);
  ++depth_;
  ++offset_;
  return {};
}

ReadResult<void> Tokenizer::scan_string(std::string* out) {
  ++offset_;  // the opening quote
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text_.data());
  // out may be null, as for skipped keys; the bytes are still scanned and validated.
  std::size_t start = offset_;
  bool high_bytes = false;
  while (offset_ < text_.size()) {
    std::uint8_t cls = kStringClass[data[offset_]];
    if (cls == 0) {
      ++offset_;
    } else if (cls == 2) {
      high_bytes = true;
      ++offset_;
    } else if (data[offset_] == '"') {
      // The common case: no escapes.
      if (out) out->assign(text_.data() + start, offset_ - start);
      ++offset_;
      // The run is validated only if it held high bytes, and only once its closing quote is found.
      if (high_bytes && !valid_utf8(data + start, data + offset_ - 1)) return error("invalid unicode code point");
      return {};
    } else {
      // The run so far is checked here, since the slow path carries on from this byte and
      // validates only its own later runs.
      bool invalid_utf8 = high_bytes && !valid_utf8(data + start, data + offset_);
      return string_slow(out, start, invalid_utf8);
    }
  }
  return error("EOF while parsing a string");
}

// The rest of a string that holds an escape or a control character.
ReadResult<void> Tokenizer::string_slow(std::string* out, std::size_t run_start, bool invalid_utf8) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text_.data());
  // out takes the plain run before the first escape; decoded escapes and later runs are appended
  // to it.
  if (out) out->assign(text_.data() + run_start, offset_ - run_start);
  for (;;) {
    if (offset_ >= text_.size()) return error("EOF while parsing a string");
    unsigned char c = data[offset_];
    if (c == '"') {
      ++offset_;
      // Invalid bytes are reported once the whole string is read.
      if (invalid_utf8) return error("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      ++offset_;
      BREVLON_CHECK(escape(out));
      continue;
    }
    // A raw control character fails at once, whereas invalid UTF-8 is reported only when the
    // closing quote is reached.
    if (c < 0x20) {
      ++offset_;
      return error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    std::size_t start = offset_;
    bool high_bytes = false;
    // Stops at the next quote, backslash or control byte, which the head of the loop then handles.
    while (offset_ < text_.size() && kStringClass[data[offset_]] != 1) {
      high_bytes |= data[offset_] >= 0x80;
      ++offset_;
    }
    if (high_bytes && !valid_utf8(data + start, data + offset_)) invalid_utf8 = true;
    if (out) out->append(text_.data() + start, offset_ - start);
  }
}

// After a backslash: one escape.
ReadResult<void> Tokenizer::escape(std::string* out) {
  if (offset_ >= text_.size()) return error("EOF while parsing a string");
  char c = text_[offset_++];
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': decoded = 0; break;
    default: return error("invalid escape");
  }
  if (c != 'u') {
    if (out) *out += decoded;
    return {};
  }
  BREVLON_TRY(first, hex4());
  // hex4 yields 0 to 0xFFFF. A trailing surrogate standing alone is rejected, and a value outside
  // both surrogate ranges is a code point by itself.
  if (first >= 0xDC00 && first <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    if (out) utf8::append(*out, first);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (offset_ >= text_.size()) return error("EOF while parsing a string");
    if (text_[offset_] != expected) return error("unexpected end of hex escape");
    ++offset_;
  }
  BREVLON_TRY(second, hex4());
  if (second < 0xDC00 || second > 0xDFFF) return error("lone leading surrogate in hex escape");
  if (out) utf8::append(*out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return {};
}

ReadResult<unsigned> Tokenizer::hex4() {
  // With fewer than four bytes left, the offset jumps to the end so that the EOF error is located
  // there.
  if (text_.size() - offset_ < 4) {
    offset_ = text_.size();
    return error("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    // Each digit is consumed before it is checked, so an invalid one is located just after itself.
    char c = text_[offset_++];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return error("invalid escape");
    }
    value = value * 16 + digit;
  }
  return value;
}

ReadResult<Number> Tokenizer::number() {
  const std::size_t start = offset_;
  const bool negative = text_[offset_] == '-';
  if (negative) ++offset_;
  // Returns the byte at the offset, or kEnd past the end, without consuming it.
  auto next = [&]() -> int { return offset_ < text_.size() ? static_cast<unsigned char>(text_[offset_]) : kEnd; };

  // Integer part: one 0, or a non-zero digit and more digits.
  if (next() == kEnd) return error("EOF while parsing a value");
  int c = next();
  ++offset_;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (c == '0') {
    // A leading zero followed by a digit, as in 01, is rejected at the second digit.
    if (is_digit(next())) return peek_error("invalid number");
  } else if (is_digit(c)) {
    magnitude = static_cast<std::uint64_t>(c - '0');
    while (is_digit(next())) {
      unsigned digit = static_cast<unsigned>(next() - '0');
      // Detects that magnitude * 10 + digit would pass 2^64 - 1; scanning goes on and the number
      // is parsed as a float, so 18446744073709551616 becomes a double.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++offset_;
    }
  } else {
    return error("invalid number");
  }

  bool is_float = overflow;
  if (next() == '.') {
    is_float = true;
    ++offset_;
    // A point needs at least one digit after it, so 1. fails.
    if (!is_digit(next())) return next() == kEnd ? peek_error("EOF while parsing a value") : peek_error("invalid number");
    while (is_digit(next())) ++offset_;
  }
  if (next() == 'e' || next() == 'E') {
    is_float = true;
    ++offset_;
    if (next() == '+' || next() == '-') ++offset_;
    // After e and an optional sign a digit is required: 1e fails as EOF, and 1ex as an invalid
    // number located after the x.
    if (next() == kEnd) return error("EOF while parsing a value");
    if (!is_digit(next())) {
      ++offset_;
      return error("invalid number");
    }
    while (is_digit(next())) ++offset_;
  }

  if (!is_float) {
    if (!negative) return Number(magnitude);
    // -0 and magnitudes beyond the signed range are held as floats.
    if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
      // Example: -5 becomes I64 -5; -9223372036854775808 has magnitude 2^63, and 0 - magnitude
      // wraps to the bit pattern of the smallest int64, while -9223372036854775809 becomes a
      // double.
      return Number(static_cast<std::int64_t>(0 - magnitude));
    }
    return Number(-static_cast<double>(magnitude));
  }

  double value = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + offset_;
  // Parses the whole slice, sign, fraction and exponent included; end must reach last or the
  // number is rejected.
  auto [end, status] = std::from_chars(first, last, value);
  if (status == std::errc::result_out_of_range) {
    // Too large fails; too small gives zero. The decimal exponent of the
    // first significant digit tells which of the two it was.
    long exponent = 0;
    // Example: 1e400 has one digit before the point and exponent 400, so magnitude_exponent is 401
    // and it fails; 0.0001e-400 has none before the point, three leading fraction zeros and
    // exponent -400, giving -403 and zero.
    const char* p = first + (negative ? 1 : 0);
    long digits_before_point = 0;
    bool seen_significant = false;
    long leading_fraction_zeros = 0;
    bool in_fraction = false;
    for (; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_fraction = true;
      } else if (!seen_significant && *p == '0') {
        if (in_fraction) ++leading_fraction_zeros;
      } else {
        seen_significant = true;
        if (!in_fraction) ++digits_before_point;
      }
    }
    if (p < last) {
      ++p;
      bool exponent_negative = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      for (; p < last; ++p) {
        // Growth stops once exponent reaches 100000, well beyond what a double can hold, so the
        // long cannot overflow.
        if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    long magnitude_exponent = digits_before_point > 0 ? digits_before_point + exponent : exponent - leading_fraction_zeros;
    if (magnitude_exponent > 0) return error("number out of range");
    // Underflow keeps the sign, so -1e-400 gives -0.0.
    return Number(negative ? -0.0 : 0.0);
  }
  if (status != std::errc() || end != last) return error("invalid number");
  return Number(value);
}

ReadResult<void> Tokenizer::literal(std::string_view word) {
  for (char expected : word) {
    if (offset_ >= text_.size()) return error("EOF while parsing a value");
    // Each byte is consumed before it is compared, so a mismatch is located just after it.
    if (text_[offset_++] != expected) return error("expected ident");
  }
  return {};
}

// A closing bracket is left unconsumed for the caller; the first element clears first and needs no
// comma.
ReadResult<bool> Tokenizer::next_element(bool& first) {
  int c = peek_nonws();
  if (c == kEnd) return peek_error("EOF while parsing a list");
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return peek_error("expected `,` or `]`");
  ++offset_;
  c = peek_nonws();
  if (c == ']') return peek_error("trailing comma");
  if (c == kEnd) return peek_error("EOF while parsing a value");
  return true;
}

// Follows the same protocol as next_element; on true the key has been scanned into key when one is
// given, and the offset sits just past its closing quote, before the colon.
ReadResult<bool> Tokenizer::next_key(bool& first, std::string* key) {
  int c = peek_nonws();
  if (c == kEnd) return peek_error("EOF while parsing an object");
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') return peek_error("key must be a string");
  } else {
    if (c != ',') return peek_error("expected `,` or `}`");
    ++offset_;
    c = peek_nonws();
    if (c == '}') return peek_error("trailing comma");
    if (c == kEnd) return peek_error("EOF while parsing a value");
    if (c != '"') return peek_error("key must be a string");
  }
  BREVLON_CHECK(scan_string(key));
  return true;
}

ReadResult<void> Tokenizer::colon() {
  int c = peek_nonws();
  if (c == kEnd) return peek_error("EOF while parsing an object");
  if (c != ':') return peek_error("expected `:`");
  ++offset_;
  return {};
}

// Called after reading up to a limit: a comma here means the array holds more elements than were
// read, reported as trailing characters unless a bracket follows it.
ReadResult<void> Tokenizer::end_array() {
  int c = peek_nonws();
  if (c == ']') {
    ++offset_;
    return {};
  }
  if (c == ',') {
    ++offset_;
    return peek_nonws() == ']' ? peek_error("trailing comma") : peek_error("trailing characters");
  }
  if (c == kEnd) return peek_error("EOF while parsing a list");
  return peek_error("expected `,` or `]`");
}

// TextSource::read_object also calls this after a visitor failure, when the tokenizer can sit
// anywhere; that visitor's error is the one returned.
ReadResult<void> Tokenizer::end_object() {
  int c = peek_nonws();
  if (c == '}') {
    ++offset_;
    return {};
  }
  if (c == ',') return peek_error("trailing comma");
  if (c == kEnd) return peek_error("EOF while parsing an object");
  return peek_error("trailing characters");
}

namespace {
// The result type of parse when a value is only skipped; it carries nothing.
struct Skipped {};
}  // namespace

// One recursive reader for the three outputs: a value (objects keep the last
// of repeated names), buffered content (members kept in order) or nothing.
template <class Out>
ReadResult<Out> Tokenizer::parse() {
  int c = peek_nonws();
  switch (c) {
    case kEnd: return peek_error("EOF while parsing a value");
    case 'n':
      BREVLON_CHECK(literal("null"));
      return Out{};
    case 't':
    case 'f': {
      bool value = c == 't';
      BREVLON_CHECK(literal(value ? "true" : "false"));
      if constexpr (std::is_same_v<Out, Skipped>) return Out{};
      else return Out(value);
    }
    case '"': {
      if constexpr (std::is_same_v<Out, Skipped>) {
        BREVLON_CHECK(skip_string());
        return Out{};
      } else {
        std::string text;
        BREVLON_CHECK(string(text));
        return Out(std::move(text));
      }
    }
    case '[': {
      BREVLON_CHECK(enter());
      // Value uses Array and Object, where a repeated name replaces the earlier one; Content and
      // Skipped use ContentSeq and ContentMap, which keep every member in order.
      std::conditional_t<std::is_same_v<Out, Value>, Array, ContentSeq> items;
      bool first = true;
      for (;;) {
        BREVLON_TRY(more, next_element(first));
        if (!more) break;
        BREVLON_TRY(item, parse<Out>());
        if constexpr (!std::is_same_v<Out, Skipped>) items.push_back(std::move(item));
      }
      // Consumes the closing bracket that stopped next_element.
      ++offset_;
      leave();
      if constexpr (std::is_same_v<Out, Skipped>) return Out{};
      else return Out(std::move(items));
    }
    case '{': {
      BREVLON_CHECK(enter());
      std::conditional_t<std::is_same_v<Out, Value>, Object, ContentMap> members;
      bool first = true;
      std::string key;
      for (;;) {
        // Skipping passes no key buffer, so keys are scanned but not copied.
        BREVLON_TRY(more, next_key(first, std::is_same_v<Out, Skipped> ? nullptr : &key));
        if (!more) break;
        BREVLON_CHECK(colon());
        BREVLON_TRY(member, parse<Out>());
        if constexpr (std::is_same_v<Out, Value>) {
          members.insert_or_assign(std::move(key), std::move(member));
        } else if constexpr (std::is_same_v<Out, Content>) {
          members.emplace_back(std::move(key), std::move(member));
        }
      }
      ++offset_;
      leave();
      if constexpr (std::is_same_v<Out, Skipped>) return Out{};
      else return Out(std::move(members));
    }
    default:
      if (c == '-' || is_digit(c)) {
        BREVLON_TRY(n, number());
        if constexpr (std::is_same_v<Out, Skipped>) return Out{};
        else return Out(n);
      }
      return peek_error("expected value");
  }
}

ReadResult<Value> Tokenizer::value() { return parse<Value>(); }

ReadResult<Content> Tokenizer::content() { return parse<Content>(); }

ReadResult<void> Tokenizer::skip() {
  BREVLON_CHECK(parse<Skipped>());
  return {};
}

// Consumes a scalar in order to describe it, but leaves an array or object unread, since only its
// kind is reported.
ReadResult<Found> Tokenizer::found() {
  int c = peek_nonws();
  switch (c) {
    case '[': return Found::sequence();
    case '{': return Found::map();
    case 'n':
      BREVLON_CHECK(literal("null"));
      return Found::null();
    case 't':
    case 'f':
      BREVLON_CHECK(literal(c == 't' ? "true" : "false"));
      return Found::boolean(c == 't');
    case '"': {
      std::string text;
      BREVLON_CHECK(string(text));
      return Found::string(text);
    }
    default:
      if (c == '-' || is_digit(c)) {
        BREVLON_TRY(n, number());
        switch (n.kind()) {
          case Number::Kind::U64: return Found::unsigned_integer(n.u64());
          case Number::Kind::I64: return Found::signed_integer(n.i64());
          case Number::Kind::F64: return Found::floating(n.f64());
        }
      }
      // The byte starts neither a numeral nor any other value.
      if (c == kEnd) return peek_error("EOF while parsing a value");
      return peek_error("expected value");
  }
}

// Called once the top-level value has been read; any non-space byte after it is an error.
ReadResult<void> Tokenizer::finish() {
  if (peek_nonws() != kEnd) return peek_error("trailing characters");
  return {};
}

}  // namespace brevlon::json
