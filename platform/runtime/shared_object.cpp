/*
 * Keeps a script's settings on disk, one binary file per store name. Opening a store decodes its
 * file into an ordinary object; scripts change that object in memory, and flush encodes all of it
 * again and replaces the file. Encoder and decoder mirror each other, so a change of layout on one
 * side needs the same change on the other. The scope has to be set before the first store is
 * opened, because an open store keeps its path.
 */
#include "platform/runtime/shared_object.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"

namespace movra::rt {

namespace {

constexpr std::size_t kMaxStoreBytes = 1 << 20;
// The writer puts null at depth 32 and the reader still accepts depth 32, so nesting alone does
// not make a written store unreadable.
constexpr int kMaxDepth = 32;

void PutU16(std::string& o, unsigned v) { o += static_cast<char>(v >> 8); o += static_cast<char>(v & 255); }
void PutU32(std::string& o, uint32_t v) { PutU16(o, v >> 16); PutU16(o, v & 0xFFFF); }

// The length prefix has 16 bits, so a name longer than 65535 bytes in UTF-8 is cut to fit.
void PutName(std::string& o, std::u16string_view s) {
  std::string u = text::ToUtf8(s);
  if (u.size() > 0xFFFF) u.resize(0xFFFF);
  PutU16(o, static_cast<unsigned>(u.size()));
  o += u;
}

void PutValue(std::string& o, const Value& v, int depth);

// Functions are skipped before their name is written, so no name is left without a value.
void PutMembers(std::string& o, const Object& obj, int depth) {
  auto keys = obj.keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {  // oldest first
    Value v = obj.get(*it);
    if (v.isFunction()) continue;
    PutName(o, *it);
    PutValue(o, v, depth + 1);
  }
  o += std::string("\0\0\x09", 3);
}

// Writes one type byte, then the payload. At the depth limit null takes the value's place, which
// also ends the descent when an object holds itself.
void PutValue(std::string& o, const Value& v, int depth) {
  if (depth >= kMaxDepth) { o += '\x05'; return; }
  switch (v.kind()) {
    case Value::Kind::kUndefined: o += '\x06'; return;
    case Value::Kind::kNull: o += '\x05'; return;
    case Value::Kind::kBool: o += '\x01'; o += v.toBool() ? '\x01' : '\x00'; return;
    case Value::Kind::kNumber: {
      o += '\x00';
      double d = v.toNumber();
      uint64_t bits;
      // The number goes out as its 64 bits, high word first: 1.0 becomes 3F F0 and six zero bytes.
      std::memcpy(&bits, &d, 8);
      PutU32(o, static_cast<uint32_t>(bits >> 32));
      PutU32(o, static_cast<uint32_t>(bits));
      return;
    }
    case Value::Kind::kString: {
      std::string u = text::ToUtf8(v.toString());
      if (u.size() <= 0xFFFF) { o += '\x02'; PutU16(o, static_cast<unsigned>(u.size())); }
      else { o += '\x0C'; PutU32(o, static_cast<uint32_t>(u.size())); }
      o += u;
      return;
    }
    case Value::Kind::kObject: break;
  }
  if (auto arr = v.as<Array>()) {
    o += '\x0A';
    PutU32(o, static_cast<uint32_t>(arr->length()));
    for (const auto& item : arr->items()) PutValue(o, item, depth + 1);
    return;
  }
  o += '\x03';
  PutMembers(o, *v.object(), depth);
}

// Cursor over the stored bytes. A failed read may leave it partly advanced, so callers give up on
// the whole store.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u8(unsigned& v) { if (at_ + 1 > b_.size()) return false; v = static_cast<unsigned char>(b_[at_++]); return true; }
  bool u16(unsigned& v) { unsigned a, b; if (!u8(a) || !u8(b)) return false; v = a << 8 | b; return true; }
  bool u32(uint32_t& v) { unsigned a, b; if (!u16(a) || !u16(b)) return false; v = static_cast<uint32_t>(a) << 16 | b; return true; }
  bool bytes(std::size_t n, std::string_view& out) {
    if (n > b_.size() - at_) return false;
    out = b_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool name(std::u16string& out) {
    unsigned n; std::string_view s;
    if (!u16(n) || !bytes(n, s)) return false;
    out = text::ToUtf16(s);
    return true;
  }
  std::size_t left() const { return b_.size() - at_; }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
};

bool ReadValue(Reader& r, Value& out, int depth);

// Index members of arrays are bounded: a stored "9999999" would otherwise
// allocate millions of holes.
bool ReadMembers(Reader& r, Object& obj, int depth) {
  bool isArray = dynamic_cast<Array*>(&obj) != nullptr;
  for (;;) {
    std::u16string key;
    if (!r.name(key)) return false;
    if (key.empty()) {
      unsigned end;
      return r.u8(end) && end == 9;
    }
    Value v;
    if (!ReadValue(r, v, depth + 1)) return false;
    // The negated comparison also refuses a key such as 1x, which converts to NaN, along with
    // indexes from 65536 up.
    if (isArray && !key.empty() && key[0] >= u'0' && key[0] <= u'9' && !(StringToNumber(key) < 65536))
      return false;
    obj.set(key, std::move(v));
  }
}

bool ReadValue(Reader& r, Value& out, int depth) {
  if (depth > kMaxDepth) return false;
  unsigned type;
  if (!r.u8(type)) return false;
  switch (type) {
    case 0: {
      uint32_t hi, lo;
      if (!r.u32(hi) || !r.u32(lo)) return false;
      uint64_t bits = static_cast<uint64_t>(hi) << 32 | lo;
      double d;
      std::memcpy(&d, &bits, 8);
      out = d;
      return true;
    }
    case 1: { unsigned b; if (!r.u8(b)) return false; out = b != 0; return true; }
    case 2: { std::u16string s; if (!r.name(s)) return false; out = s; return true; }
    case 0x0C: {
      uint32_t n; std::string_view s;
      if (!r.u32(n) || !r.bytes(n, s)) return false;
      out = text::ToUtf16(s);
      return true;
    }
    case 3: {
      auto obj = MakeObject();
      if (!ReadMembers(r, *obj, depth)) return false;
      out = obj;
      return true;
    }
    // An array stored as named members. The writer here uses type 0A; this form is only read.
    case 8: {
      uint32_t hint;
      if (!r.u32(hint)) return false;  // a count hint only; never trusted
      auto arr = MakeArray();
      if (!ReadMembers(r, *arr, depth)) return false;
      out = arr;
      return true;
    }
    case 0x0A: {
      uint32_t n;
      if (!r.u32(n) || n > r.left()) return false;  // each element takes at least a byte
      auto arr = MakeArray();
      for (uint32_t i = 0; i < n; ++i) {
        Value v;
        if (!ReadValue(r, v, depth + 1)) return false;
        arr->push(std::move(v));
      }
      out = arr;
      return true;
    }
    case 5: out = nullptr; return true;
    case 6: out = Value(); return true;
    default: return false;
  }
}

// A slash passes this check: pathOf escapes it, so a/b becomes a%2Fb and adds no directory.
bool NameAllowed(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (c <= u' ' || std::u16string_view(u"~%&\\;:\"',<>?#").find(c) != std::u16string_view::npos)
      return false;
  return true;
}

std::string DefaultDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME")) base = std::string(home) + "/.local/share";
  else base = ".";
  return base + "/MovraPlayer/settings";
}

}  // namespace

// Layout: 00 BF, the 32-bit count of the bytes after it, TCSO, six fixed bytes, the store name,
// four zero bytes, then the members, each closed by a zero byte. An empty store named a has a
// count of 4 + 6 + 3 + 4 = 17 and takes 23 bytes.
std::string EncodeSol(std::u16string_view name, const Object& data) {
  std::string body = "TCSO";
  body += std::string("\x00\x04\x00\x00\x00\x00", 6);
  PutName(body, name);
  body += std::string("\x00\x00\x00\x00", 4);  // AMF0
  auto keys = data.keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    Value v = data.get(*it);
    if (v.isFunction()) continue;
    PutName(body, *it);
    PutValue(body, v, 1);
    body += '\0';
  }
  std::string out = "\x00\xBF";
  out.assign("\x00\xBF", 2);
  PutU32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// Accepts the bytes only as a whole: the count must match what follows exactly, and one bad member
// discards those read before it. The fixed bytes after the tag and the stored name are read past
// but not compared.
std::optional<ObjectPtr> DecodeSol(std::string_view bytes) {
  Reader r(bytes);
  unsigned magic;
  uint32_t length;
  std::string_view tag, pad;
  if (!r.u16(magic) || magic != 0x00BF || !r.u32(length) || length != r.left()) return std::nullopt;
  if (!r.bytes(4, tag) || tag != "TCSO" || !r.bytes(6, pad)) return std::nullopt;
  std::u16string name;
  if (!r.name(name) || !r.bytes(4, pad)) return std::nullopt;
  auto data = MakeObject();
  while (r.left() > 0) {
    std::u16string key;
    Value v;
    unsigned end;
    if (!r.name(key) || key.empty() || !ReadValue(r, v, 1) || !r.u8(end) || end != 0)
      return std::nullopt;
    data->set(key, std::move(v));
  }
  return data;
}

bool SharedObject::flush() {
  std::string dir = path_.substr(0, path_.rfind('/'));
  if (!fs::MakeDirectories(dir, 0700)) return false;
  return fs::WriteFileAtomically(path_, EncodeSol(name_, *data_));
}

// A fresh object replaces the data, so a script still holding the old one no longer changes this
// store. The result of unlink is ignored: a store that was never flushed may have no file.
void SharedObject::clear() {
  data_ = MakeObject();
  ::unlink(path_.c_str());
}

// Encodes the whole store just to count it, so the cost grows with the data.
double SharedObject::getSize() const {
  if (data_->keys().empty()) return 0;
  return static_cast<double>(EncodeSol(name_, *data_).size());
}

// The name data is answered from the field, ahead of a member so named, and shares the object:
// changes made through it are what flush writes.
Value SharedObject::get(std::u16string_view name) const {
  if (name == u"data") return Value(data_);
  return Object::get(name);
}

SharedObjectStore::SharedObjectStore(std::string dir) : dir_(dir.empty() ? DefaultDir() : std::move(dir)) {}

void SharedObjectStore::setScope(const std::u16string& movieName) {
  scope_ = text::ToUtf8(Escape(movieName.empty() ? u"movie" : movieName));
}

std::string SharedObjectStore::pathOf(std::u16string_view name) const {
  return dir_ + "/" + scope_ + "/" + text::ToUtf8(Escape(name)) + ".sol";
}

// Stores stay in open_ once opened, so unflushed changes survive a script letting go of its
// reference, and a second call sees them without reading the file.
std::shared_ptr<SharedObject> SharedObjectStore::getLocal(std::u16string_view name) {
  if (!NameAllowed(name)) return nullptr;
  std::u16string key(name);
  if (auto it = open_.find(key); it != open_.end()) return it->second;
  std::string path = pathOf(name);
  fs::SweepTemporaries(path);
  std::string bytes;
  ObjectPtr data;
  switch (fs::ReadSmallFile(path, kMaxStoreBytes, bytes)) {
    case fs::ReadStatus::kOk:
      if (auto d = DecodeSol(bytes)) data = *d;
      break;
    case fs::ReadStatus::kMissing:
      data = MakeObject();
      break;
    default:
      break;
  }
  if (!data) {
    // Kept for inspection, never overwritten in place.
    fs::SetAside(path);
    data = MakeObject();
  }
  auto so = std::make_shared<SharedObject>(key, path, data);
  open_[key] = so;
  return so;
}

}  // namespace movra::rt
