/*
 * Decodes AMF0 bytes into a Value tree and picks the duration, size and key frames out of it.
 * Decoder::ReadValue takes a marker byte, then reads a scalar itself or recurses through
 * ReadContainer into ReadMembers or ReadElements. These methods share one read position, one
 * container count and one error, and a false return must be passed straight up. ExtractMetadata
 * works on the finished tree and treats missing or ill-typed entries as absent instead of failing.
 */
#include "platform/flv/amf0.h"

#include <algorithm>
#include <cmath>

#include "platform/flv/big_endian.h"

namespace movra::amf0 {
namespace {

constexpr std::uint8_t kObjectEnd = 0x09;

// Recursive descent over one span. Each step checks the bytes left before it
// reads; the first failure is kept in error_ and unwinds everything.
class Decoder {
 public:
  explicit Decoder(flv::Bytes data) : data_(data) {}

  bool ReadValue(Value& out, int depth);
  std::size_t pos() const { return pos_; }
  const Error& error() const { return error_; }

 private:
  // Cannot wrap below zero, because pos_ advances only over bytes already checked.
  std::size_t left() const { return data_.size() - pos_; }
  const std::uint8_t* at() const { return data_.data() + pos_; }
  bool Fail(ErrorCode code, std::size_t offset) {
    error_ = {code, offset};
    return false;
  }
  // The offset reported is the start given by the caller, not the place where the bytes ran out.
  // On success error_ stays untouched.
  bool Need(std::size_t n, std::size_t start) { return left() >= n || Fail(ErrorCode::kTruncated, start); }
  bool ReadText(std::string& out, std::size_t length_size);
  bool ReadMembers(Value& out, int depth);
  bool ReadElements(Value& out, int depth);
  bool ReadContainer(Value& out, int depth, std::size_t start);

  flv::Bytes data_;
  std::size_t pos_ = 0;
  std::uint32_t complex_values_ = 0;  // objects and arrays begun so far: the reference table
  Error error_;
};

// Takes a length of 2 or 4 bytes, then that many bytes of text: 00 03 61 62 63 gives "abc" and
// advances by 5. The length is compared with the bytes left rather than added to the position, so
// a huge one cannot overflow.
bool Decoder::ReadText(std::string& out, std::size_t length_size) {
  const std::size_t start = pos_;
  if (!Need(length_size, start)) return false;
  const std::uint64_t length = length_size == 2 ? flv::be::U16(at()) : flv::be::U32(at());
  pos_ += length_size;
  if (left() < length) return Fail(ErrorCode::kTruncated, start);
  out.assign(reinterpret_cast<const char*>(at()), static_cast<std::size_t>(length));
  pos_ += static_cast<std::size_t>(length);
  return true;
}

// Name/value pairs up to the empty name and the end marker. An empty name
// followed by anything else is an ordinary member with an empty name.
bool Decoder::ReadMembers(Value& out, int depth) {
  for (;;) {
    const std::size_t start = pos_;
    // Three bytes are also the shortest possible pair, an empty name and a bare marker, so this
    // rejects no complete input. 00 00 09 ends the list, while 00 00 05 is a null member with an
    // empty name.
    if (!Need(3, start)) return false;
    if (flv::be::U16(at()) == 0 && at()[2] == kObjectEnd) {
      pos_ += 3;
      return true;
    }
    // The reference stays valid through the recursion, which grows only the vectors inside
    // p.value.
    Property& p = out.members.emplace_back();
    if (!ReadText(p.name, 2) || !ReadValue(p.value, depth)) return false;
  }
}

// A declared count only bounds the loop; every element needs at least a byte.
bool Decoder::ReadElements(Value& out, int depth) {
  for (std::uint32_t i = 0; i < out.declared_count; ++i) {
    if (!Need(1, pos_)) return false;
    if (!ReadValue(out.elements.emplace_back(), depth)) return false;
  }
  return true;
}

bool Decoder::ReadContainer(Value& out, int depth, std::size_t start) {
  // depth counts the containers around this one, so 32 nested levels pass (31 + 1) and the 33rd
  // fails (32 + 1).
  if (depth + 1 > kMaxDepth) return Fail(ErrorCode::kTooDeep, start);
  // Counted before its contents are read, so a member may refer to the container that encloses it:
  // index 0 is valid inside the first object.
  ++complex_values_;
  if (out.type != Type::kObject) {
    if (!Need(4, start)) return false;
    out.declared_count = flv::be::U32(at());
    pos_ += 4;
  }
  // An ECMA array's count is kept but does not steer the reading; its members run to the end
  // marker, as an object's do.
  if (out.type == Type::kStrictArray) return ReadElements(out, depth + 1);
  return ReadMembers(out, depth + 1);
}

bool Decoder::ReadValue(Value& out, int depth) {
  const std::size_t start = pos_;
  if (!Need(1, start)) return false;
  const std::uint8_t marker = *at();
  ++pos_;
  // A byte outside the enum is legal in this cast, matches no case and reaches the error after the
  // switch.
  out.type = static_cast<Type>(marker);
  switch (out.type) {
    case Type::kNumber:
      if (!Need(8, start)) return false;
      out.number = flv::be::Double(at());
      pos_ += 8;
      return true;
    case Type::kBoolean:
      if (!Need(1, start)) return false;
      out.boolean = *at() != 0;
      ++pos_;
      return true;
    case Type::kString:
      return ReadText(out.text, 2);
    case Type::kLongString:
      return ReadText(out.text, 4);
    case Type::kNull:
    case Type::kUndefined:
      return true;
    case Type::kReference:
      if (!Need(2, start)) return false;
      out.reference = static_cast<std::uint16_t>(flv::be::U16(at()));
      pos_ += 2;
      // After three containers the valid indexes are 0 to 2. The index is stored and not followed,
      // so the tree stays free of cycles.
      return out.reference < complex_values_ || Fail(ErrorCode::kBadReference, start);
    case Type::kDate:
      if (!Need(10, start)) return false;
      out.number = flv::be::Double(at());
      // The signed cast keeps negative offsets: 0xFFC4 becomes -60.
      out.timezone = static_cast<std::int16_t>(flv::be::U16(at() + 8));
      pos_ += 10;
      return true;
    case Type::kObject:
    case Type::kEcmaArray:
    case Type::kStrictArray:
      return ReadContainer(out, depth, start);
  }
  return Fail(ErrorCode::kUnknownMarker, start);
}

// A strict array of numbers, or nullptr.
const std::vector<Value>* NumberArray(const Value* v) {
  // One element that is not a number rejects the whole array, while an empty array is accepted.
  if (v == nullptr || v->type != Type::kStrictArray) return nullptr;
  for (const Value& e : v->elements) {
    if (!e.is_number()) return nullptr;
  }
  return &v->elements;
}

std::optional<double> FiniteNumber(const Value& parent, std::string_view name) {
  const Value* v = parent.Find(name);
  if (v == nullptr || !v->is_number() || !std::isfinite(v->number)) return std::nullopt;
  return v->number;
}

std::optional<std::vector<flv::KeyFrame>> KeyFrames(const Value& on_metadata) {
  const Value* keyframes = on_metadata.Find("keyframes");
  if (keyframes == nullptr || !keyframes->has_members()) return std::nullopt;
  const auto* times = NumberArray(keyframes->Find("times"));
  const auto* positions = NumberArray(keyframes->Find("filepositions"));
  if (times == nullptr || positions == nullptr) return std::nullopt;
  constexpr double kMaxExactPosition = 9007199254740992.0;  // 2^53
  std::vector<flv::KeyFrame> table;
  const std::size_t n = std::min(times->size(), positions->size());
  for (std::size_t i = 0; i < n; ++i) {
    const double t = (*times)[i].number;
    const double p = (*positions)[i].number;
    // Skipping by index keeps times and positions paired. Times 0, 2, NaN with positions 13, 5000,
    // 9000, 12000 give (0, 13) and (2, 5000). The upper limit keeps the integer cast in range, and
    // a fraction is cut off. If all pairs are dropped, the result is an empty table, not an absent
    // one.
    if (!std::isfinite(t) || !std::isfinite(p) || t < 0 || p < 0 || p >= kMaxExactPosition) continue;
    table.push_back({t, static_cast<std::uint64_t>(p)});
  }
  return table;
}

}  // namespace

const Value* Value::Find(std::string_view name) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

Result<Value> DecodeValue(flv::Bytes data, std::size_t* used) {
  Decoder d(data);
  Value v;
  // On failure *used is left as it was; bytes after the value are no error.
  if (!d.ReadValue(v, 0)) return d.error();
  if (used != nullptr) *used = d.pos();
  return v;
}

Result<ScriptTag> DecodeScriptTag(flv::Bytes data) {
  Decoder d(data);
  // Only the short string marker is accepted as a name; a long string fails too.
  if (data.empty() || data[0] != static_cast<std::uint8_t>(Type::kString)) {
    return Error{data.empty() ? ErrorCode::kTruncated : ErrorCode::kNameNotString, 0};
  }
  ScriptTag tag;
  Value name;
  // Both reads share the decoder, so the value starts where the name ended and error offsets count
  // from the start of the tag.
  if (!d.ReadValue(name, 0) || !d.ReadValue(tag.value, 0)) return d.error();
  tag.name = std::move(name.text);
  return tag;
}

Metadata ExtractMetadata(const Value& on_metadata) {
  Metadata m;
  if (!on_metadata.has_members()) return m;
  m.duration = FiniteNumber(on_metadata, "duration");
  m.width = FiniteNumber(on_metadata, "width");
  m.height = FiniteNumber(on_metadata, "height");
  m.keyframes = KeyFrames(on_metadata);
  return m;
}

}  // namespace movra::amf0
