/*
 * Reads JSON straight from text through the Source interface, driving a Tokenizer one token at a
 * time instead of building a tree. Object members go to a visitor together with this same source,
 * set at the member's value. The colon after each key is taken lazily through colon_pending_, so
 * whichever read the visitor makes first consumes it. Tagged objects whose "type" comes first are
 * read in place through the nested RestOfTagged source. Other forms are buffered into Content and
 * replayed through a ContentSource. Errors are located at the tokenizer's offset as they leave
 * each container.
 */
#include "platform/json_text_source.h"

#include <optional>

#include "platform/json_content_source.h"

namespace brevlon::json {

// Every reading entry point calls this first; just after a key it consumes the pending colon, and
// anywhere else it does nothing.
ReadResult<void> TextSource::take_colon() {
  if (!colon_pending_) return {};
  colon_pending_ = false;
  return tokens_.colon();
}

// Only the first byte is looked at, so a 't' is reported as Bool before the literal is checked.
ReadResult<Shape> TextSource::peek() {
  BREVLON_CHECK(take_colon());
  int c = tokens_.peek_nonws();
  switch (c) {
    case Tokenizer::kEnd: return tokens_.peek_error("EOF while parsing a value");
    case 'n': return Shape::Null;
    case 't':
    case 'f': return Shape::Bool;
    case '"': return Shape::String;
    case '[': return Shape::Array;
    case '{': return Shape::Object;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Shape::Number;
      return tokens_.peek_error("expected value");
  }
}

// Consumes null when it is present; otherwise only the pending colon is consumed.
ReadResult<bool> TextSource::take_null() {
  BREVLON_CHECK(take_colon());
  if (tokens_.peek_nonws() != 'n') return false;
  BREVLON_CHECK(tokens_.literal("null"));
  return true;
}

// found() reads an offending scalar in order to describe it, so the error is located just after
// that value; for an array or object nothing is consumed. A failure while reading the value is
// returned instead.
ReadError TextSource::invalid_type_here(std::string_view expected) {
  auto found = tokens_.found();
  if (!found) return std::move(found).error();
  return tokens_.locate(invalid_type(*found, expected));
}

ReadResult<std::string> TextSource::read_string(std::string_view expected) {
  BREVLON_TRY(shape, peek());
  if (shape != Shape::String) return invalid_type_here(expected);
  std::string text;
  BREVLON_CHECK(tokens_.string(text));
  return text;
}

ReadResult<bool> TextSource::read_bool(std::string_view expected) {
  BREVLON_TRY(shape, peek());
  if (shape != Shape::Bool) return invalid_type_here(expected);
  bool value = tokens_.peek_nonws() == 't';
  BREVLON_CHECK(tokens_.literal(value ? "true" : "false"));
  return value;
}

ReadResult<Number> TextSource::read_number(std::string_view expected) {
  BREVLON_TRY(shape, peek());
  if (shape != Shape::Number) return invalid_type_here(expected);
  return tokens_.number();
}

ReadResult<Value> TextSource::read_value() {
  BREVLON_CHECK(take_colon());
  return tokens_.value();
}

ReadResult<void> TextSource::skip() {
  BREVLON_CHECK(take_colon());
  return tokens_.skip();
}

// The visitor must read or skip each value: a value left unread keeps the tokenizer in front of
// it, and the next key lookup then fails.
ReadResult<void> TextSource::read_object(MemberVisitor on_member) {
  BREVLON_CHECK(tokens_.enter());
  bool first = true;
  std::string key;
  // Starts as success, so an empty object leaves result set.
  ReadResult<void> result;
  for (;;) {
    auto more = tokens_.next_key(first, &key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    colon_pending_ = true;
    result = on_member(key, *this);
    if (!result) break;
  }
  // The container is left and its end checked even after a visitor error, but that error takes
  // precedence over any error from the end.
  tokens_.leave();
  auto end = tokens_.end_object();
  if (!result) return tokens_.locate(std::move(result).error());
  return end;
}

ReadResult<void> TextSource::read_array(std::size_t limit, ElementVisitor on_element) {
  BREVLON_CHECK(tokens_.enter());
  bool first = true;
  ReadResult<void> result;
  // Example: limit 2 on [1,2,3] stops after two elements, and end_array then meets the comma
  // followed by 3 and reports trailing characters.
  for (std::size_t count = 0; count < limit; ++count) {
    auto more = tokens_.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) break;
    result = on_element(*this);
    if (!result) break;
  }
  tokens_.leave();
  auto end = tokens_.end_array();
  if (!result) return tokens_.locate(std::move(result).error());
  return end;
}

// A tag straight from text must be a string.
ReadResult<std::size_t> TextSource::read_tag(std::span<const std::string_view> tags) {
  BREVLON_TRY(shape, peek());
  if (shape != Shape::String) return invalid_type_here("variant identifier");
  std::string text;
  BREVLON_CHECK(tokens_.string(text));
  auto tag = choose_tag_from_string(text, tags);
  // An unknown name is located just after the string that named it.
  if (!tag) return tokens_.locate(std::move(tag).error());
  return tag;
}

// The members of a tagged object after its "type", read straight from the
// text as the object a record reader expects. Anything but reading them as
// an object fails, as does a second "type".
class TextSource::RestOfTagged final : public Source {
 public:
  explicit RestOfTagged(TextSource& text) : text_(text) {}

  // Whether the object was read through its closing brace.
  bool ended() const { return ended_; }

  Setting setting() const override { return Setting::Text; }
  ReadResult<Shape> peek() override { return Shape::Object; }
  ReadResult<bool> take_null() override { return false; }
  // Every read other than read_object is refused with an invalid type that names a map, since what
  // remains of the text is the tail of an object.
  ReadResult<std::string> read_string(std::string_view expected) override { return refuse(expected); }
  ReadResult<bool> read_bool(std::string_view expected) override { return refuse(expected); }
  ReadResult<Number> read_number(std::string_view expected) override { return refuse(expected); }
  ReadResult<Value> read_value() override { return refuse("value"); }
  ReadResult<void> skip() override { return refuse("value"); }
  ReadResult<void> read_array(std::size_t, ElementVisitor) override { return refuse("sequence"); }
  ReadResult<std::size_t> read_tagged(std::span<const std::string_view>, std::string_view expected,
                                      PayloadVisitor) override {
    return refuse(expected);
  }
  ReadResult<std::size_t> read_token(std::span<const std::string_view>) override { return refuse("token"); }
  ReadError invalid_type_here(std::string_view expected) override { return invalid_type(Found::map(), expected); }
  ReadError locate(ReadError error) override { return text_.locate(std::move(error)); }

  ReadResult<void> read_object(MemberVisitor on_member) override {
    // The tail can be read only once; a second call after the closing brace is refused.
    if (ended_) return refuse("map");
    Tokenizer& tokens = text_.tokens_;
    std::string key;
    for (;;) {
      // first_ starts false because "type" has already been read, so the next token must be a
      // comma or the closing brace.
      BREVLON_TRY(more, tokens.next_key(first_, &key));
      if (!more) break;
      if (key == "type") return duplicate_field("type");
      // The visitor reads the member's value directly from text_, and its first read takes this
      // pending colon.
      text_.colon_pending_ = true;
      BREVLON_CHECK(on_member(key, text_));
    }
    // Matches the enter made by read_tagged_in_place before the tag was read.
    tokens.leave();
    BREVLON_CHECK(tokens.end_object());
    ended_ = true;
    return {};
  }

 private:
  ReadError refuse(std::string_view expected) { return invalid_type_here(expected); }

  TextSource& text_;
  bool first_ = false;  // the "type" member came first
  bool ended_ = false;
};

ReadResult<std::size_t> TextSource::read_tagged_in_place(std::span<const std::string_view> tags,
                                                         PayloadVisitor on_payload) {
  // Only the form whose first key is "type" is handled; any other first key fails here, which lets
  // the outermost call fall back to buffering.
  BREVLON_CHECK(tokens_.enter());
  bool first = true;
  std::string key;
  BREVLON_TRY(more, tokens_.next_key(first, &key));
  if (!more || key != "type") return missing_field("type");
  colon_pending_ = true;
  BREVLON_TRY(tag, read_tag(tags));
  RestOfTagged rest(*this);
  BREVLON_CHECK(on_payload(tag, rest));
  // A payload visitor that never read the rest leaves the object open; this counts as a failure,
  // so the outermost call reads it again buffered.
  if (!rest.ended()) return missing_field("type");
  return tag;
}

ReadResult<std::size_t> TextSource::read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                                PayloadVisitor on_payload) {
  BREVLON_TRY(shape, peek());
  // in_place_ is set while an outer tagged object is read in place. A nested one is then read in
  // place as well, and its failure travels out to the outermost call, which alone retries
  // buffered.
  if (in_place_) {
    if (shape != Shape::Object) return invalid_type_here(expected);
    return read_tagged_in_place(tags, on_payload);
  }
  // The array form is never tried in place.
  if (shape != Shape::Object) return read_tagged_buffered(tags, expected, shape, on_payload);
  // The usual form, "type" first, is read in place. Whatever fails that way
  // (a fault, or a form only buffering reads) is read again buffered, from
  // the start of this outermost tagged object: buffering has the final say
  // on what a tagged object reads as and on every error and its position.
  const Tokenizer start = tokens_;
  in_place_ = true;
  auto in_place = read_tagged_in_place(tags, on_payload);
  in_place_ = false;
  if (in_place) return in_place;
  // The copy saved the offset and depth, so restoring it rewinds to this object's opening brace. A
  // payload visitor can therefore run twice for one object.
  tokens_ = start;
  // peek took any colon before the snapshot, so none is pending after the rewind.
  colon_pending_ = false;
  return read_tagged_buffered(tags, expected, shape, on_payload);
}

ReadResult<std::size_t> TextSource::read_tagged_buffered(std::span<const std::string_view> tags,
                                                         std::string_view expected, Shape shape,
                                                         PayloadVisitor on_payload) {
  // The whole tagged object is read before its record: members other than
  // the tag are buffered in document order.
  std::optional<std::size_t> tag;
  Content rest;
  if (shape == Shape::Object) {
    ContentMap members;
    // Example: {"a":1,"type":"x"} yields tag x and rest {"a":1}.
    BREVLON_CHECK(read_object([&](std::string_view key, Source&) -> ReadResult<void> {
      if (key == "type") {
        if (tag) return duplicate_field("type");
        BREVLON_TRY(chosen, read_tag(tags));
        tag = chosen;
        return {};
      }
      // A value read as content skips peek, so the pending colon has to be taken here.
      BREVLON_CHECK(take_colon());
      BREVLON_TRY(value, tokens_.content());
      members.emplace_back(std::string(key), std::move(value));
      return {};
    }));
    if (!tag) return tokens_.locate(missing_field("type"));
    rest = Content(std::move(members));
  } else if (shape == Shape::Array) {
    ContentSeq elements;
    BREVLON_CHECK(read_array(kUnlimited, [&](Source&) -> ReadResult<void> {
      // The first element is the tag; every later one is buffered.
      if (!tag) {
        BREVLON_TRY(chosen, read_tag(tags));
        tag = chosen;
        return {};
      }
      BREVLON_TRY(value, tokens_.content());
      elements.push_back(std::move(value));
      return {};
    }));
    if (!tag) return tokens_.locate(missing_field("type"));
    rest = Content(std::move(elements));
  } else {
    return invalid_type_here(expected);
  }
  // Faults of the record carry the position of the tagged object's end.
  const std::size_t end = tokens_.offset();
  ContentSource payload(rest);
  auto read = on_payload(*tag, payload);
  // Buffered content has no positions of its own, so a record error for ["x", 1] is located just
  // past the closing bracket.
  if (!read) return tokens_.locate_at_offset(std::move(read).error(), end);
  return *tag;
}

ReadResult<std::size_t> TextSource::read_token(std::span<const std::string_view> tokens) {
  BREVLON_CHECK(take_colon());
  int c = tokens_.peek_nonws();
  if (c == '"') return read_tag(tokens);
  if (c == Tokenizer::kEnd) return tokens_.peek_error("EOF while parsing a value");
  if (c != '{') return tokens_.peek_error("expected value");
  // {"token": null}
  BREVLON_CHECK(tokens_.enter());
  // enter steps over the brace, and the key is read as a tag through read_tag, whose peek sees its
  // opening quote.
  auto token = read_tag(tokens);
  if (!token) return std::move(token).error();
  BREVLON_CHECK(tokens_.colon());
  // Only null is accepted as the unit value in this form.
  BREVLON_TRY(is_null, take_null());
  if (!is_null) return invalid_type_here("unit");
  // The closing brace is checked and consumed here by hand rather than through end_object.
  tokens_.leave();
  int close = tokens_.peek_nonws();
  if (close == '}') {
    tokens_.advance();
    return token;
  }
  if (close == Tokenizer::kEnd) return tokens_.error("EOF while parsing an object");
  return tokens_.error("expected value");
}

}  // namespace brevlon::json
