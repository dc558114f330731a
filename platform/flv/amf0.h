// AMF0 decoding of FLV script-data tags (onMetaData, onCuePoint, ...) into a
// value tree of our own, and the few metadata entries a stream uses.
//
// Safety contract: every length and count is checked against the bytes left
// before it is used; nothing is reserved from a declared count (a count only
// bounds a loop that also stops when the bytes run out); containers nest at
// most kMaxDepth levels. Memory is therefore bounded by a small multiple of
// the input size. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/flv/flv.h"

namespace movra::amf0 {

// Markers this decoder accepts; every other marker (movie clip, unsupported,
// record set, XML document, typed object, the AMF3 switch, 0x12 and up) is
// rejected with kUnknownMarker.
enum class Type : std::uint8_t {
  kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03, kNull = 0x05,
  kUndefined = 0x06, kReference = 0x07, kEcmaArray = 0x08, kStrictArray = 0x0A,
  kDate = 0x0B, kLongString = 0x0C,
};

// Containers (object, ECMA array, strict array) nested deeper than this fail.
inline constexpr int kMaxDepth = 32;

struct Property;

// One decoded value. Only the fields of its type are set.
struct Value {
  Type type = Type::kUndefined;
  double number = 0;               // kNumber; kDate: milliseconds since 1970. NaN, ±Inf, -0 kept.
  std::int16_t timezone = 0;       // kDate: as written (minutes; writers put 0)
  bool boolean = false;            // kBoolean: any non-zero byte is true
  std::uint16_t reference = 0;     // kReference: index of an earlier object or array, not resolved
  std::uint32_t declared_count = 0;  // kEcmaArray, kStrictArray: the count as written
  std::string text;                // kString, kLongString: bytes as written (NUL, bad UTF-8 kept)
  std::vector<Property> members;   // kObject, kEcmaArray: in file order, duplicates kept
  std::vector<Value> elements;     // kStrictArray

  bool is_number() const { return type == Type::kNumber; }
  bool is_string() const { return type == Type::kString || type == Type::kLongString; }
  bool has_members() const { return type == Type::kObject || type == Type::kEcmaArray; }
  // The member called name, or nullptr. With duplicate names the LAST one is
  // returned: a script that assigns the entries in order ends up with it.
  const Value* Find(std::string_view name) const;
};

struct Property {
  std::string name;  // bytes as written
  Value value;
};

enum class ErrorCode : std::uint8_t {
  kTruncated,      // a value, length, count or end marker runs past the data
  kUnknownMarker,  // a marker outside Type (or an end marker where a value belongs)
  kTooDeep,        // containers nested deeper than kMaxDepth
  kBadReference,   // a reference to an index that no earlier object or array has
  kNameNotString,  // a script tag that does not start with a string
};

struct Error {
  ErrorCode code = ErrorCode::kTruncated;
  std::size_t offset = 0;  // offset in the data where the failing item starts
};

// The one result type: a value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(error) {}        // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// One value starting at the front of data; *used (if given) receives its size.
Result<Value> DecodeValue(flv::Bytes data, std::size_t* used = nullptr);

struct ScriptTag {
  std::string name;  // "onMetaData", "onCuePoint", ...
  Value value;       // the value after the name; further values are ignored
};

// A script-data tag's data: a string (the name), then one value.
Result<ScriptTag> DecodeScriptTag(flv::Bytes data);

// What a stream takes from onMetaData (an ECMA array or an object).
struct Metadata {
  // Absent when missing or not a finite number; 0 and negative kept for the caller.
  std::optional<double> duration;
  std::optional<double> width;
  std::optional<double> height;
  // keyframes.times / keyframes.filepositions, present only when both are
  // strict arrays of numbers; paired up to the shorter length, pairs with a
  // non-finite or negative entry (or a position of 2^53 or more) dropped.
  std::optional<std::vector<flv::KeyFrame>> keyframes;
};

Metadata ExtractMetadata(const Value& on_metadata);

}  // namespace movra::amf0
