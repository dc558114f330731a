// JSON text to the runtime's values and back, for the play-list service's
// replies.
//
// JSON::parse reads the first value of a text and ignores what follows it.
// It is looser than the JSON format where the service's replies need it:
// comments (// to the end of the line, /* ... */) wherever white space may
// stand, every control character counts as white space, numbers have no
// exponent (1e3 reads as 1, and the "e" is what follows), any character
// after a backslash stands for itself, and a \u escape with a character that
// is not a hexadecimal digit is dropped along with that character. Objects
// come back as plain objects, arrays as arrays; a later duplicate key
// replaces the earlier value.
//
// Failure: parse throws JSONError at the first fault; its record() is the
// plain object the movie's code sees: name "JSONError", message (one of
// "Syntax error", "Unterminated comment", "Bad string", "Bad array", "Bad
// object", "Bad number"), at (the position of the character being examined,
// from 0; at or past the text's length: the text ended) and text (the whole
// text). Arrays and objects nested more than kMaxDepth deep raise "Bad array"
// or "Bad object" at the bracket that goes too deep, so no text can exhaust
// the stack.
//
// JSON::stringify never fails: undefined and functions become null (members
// holding them are left out), and so do clips, NaN and the infinities, an
// object met again inside itself, and anything nested deeper than kMaxDepth.
// No white space is written.
//
// Threads: the script thread (values belong to it). Each parse call has its
// own state.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/runtime/value.h"

namespace movra::movie {

class JSONError : public std::runtime_error {
 public:
  JSONError(std::u16string message, std::size_t at, std::u16string text);
  const std::u16string& message() const { return message_; }
  std::size_t at() const { return at_; }
  const std::u16string& text() const { return text_; }
  // {name: "JSONError", message, at, text} as a new plain object.
  rt::ObjectPtr record() const;

 private:
  std::u16string message_;
  std::size_t at_;
  std::u16string text_;
};

class JSON {
 public:
  static constexpr int kMaxDepth = 256;

  // The first JSON value in text; throws JSONError.
  static rt::Value parse(std::u16string_view text);
  static std::u16string stringify(const rt::Value& arg);
};

}  // namespace movra::movie
