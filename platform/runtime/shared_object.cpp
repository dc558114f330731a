/*
 * Turns a movie's data object into the bytes of a settings file and back, and merges it with what
 * other players have written. SharedObjectStore::getLocal maps a name to a path, decodes the file
 * there and hands the members to a SharedObject, which keeps an encoded copy of each as its
 * baseline. flush() takes a lock, decodes the file again, lays the members that differ from the
 * baseline over it, writes the result and makes that the new baseline. The Put functions and
 * Reader are mirror images, so a change to the byte layout has to be made in both.
 */
#include "platform/runtime/shared_object.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"

namespace movra::rt {

namespace {

// Handed to ReadSmallFile as the size limit by both getLocal and flush.
constexpr std::size_t kMaxStoreBytes = 1 << 20;
// Top-level members count as depth 1. The writer puts null in place of anything at depth 32, which
// also ends the recursion when an object refers back to itself. The reader accepts depth 32, so
// that null can be read back.
constexpr int kMaxDepth = 32;

// High byte first whatever the machine's byte order: 0x1234 becomes 12 34. Reader::u16 and u32
// rely on this.
void PutU16(std::string& o, unsigned v) { o += static_cast<char>(v >> 8); o += static_cast<char>(v & 255); }
void PutU32(std::string& o, uint32_t v) { PutU16(o, v >> 16); PutU16(o, v & 0xFFFF); }

void PutName(std::string& o, std::u16string_view s) {
  std::string u = text::ToUtf8(s);
  // The length field has 16 bits, so a longer name is cut to 65535 bytes to keep length and text
  // in step.
  if (u.size() > 0xFFFF) u.resize(0xFFFF);
  PutU16(o, static_cast<unsigned>(u.size()));
  o += u;
}

void PutValue(std::string& o, const Value& v, int depth);

// Writing oldest first lets the reader's set calls repeat the original insertion order, and with
// it the enumeration order.
void PutMembers(std::string& o, const Object& obj, int depth) {
  auto keys = obj.keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {  // oldest first
    Value v = obj.get(*it);
    if (v.isFunction()) continue;
    PutName(o, *it);
    PutValue(o, v, depth + 1);
  }
  // An empty name followed by byte 9 ends the member list. The explicit length is needed because
  // the literal starts with zero bytes.
  o += std::string("\0\0\x09", 3);
}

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
      // Copies the bit pattern, so NaN, infinities and negative zero survive. 1.0 is written as 00
      // 3F F0 and six zero bytes.
      std::memcpy(&bits, &d, 8);
      PutU32(o, static_cast<uint32_t>(bits >> 32));
      PutU32(o, static_cast<uint32_t>(bits));
      return;
    }
    case Value::Kind::kString: {
      std::string u = text::ToUtf8(v.toString());
      // The short form holds up to 65535 bytes of UTF-8, counted after conversion; from 65536 on
      // the form with a 32-bit length is used.
      if (u.size() <= 0xFFFF) { o += '\x02'; PutU16(o, static_cast<unsigned>(u.size())); }
      else { o += '\x0C'; PutU32(o, static_cast<uint32_t>(u.size())); }
      o += u;
      return;
    }
    case Value::Kind::kObject: break;
  }
  // Only the elements are written; named members of an array are not. A function among them goes
  // out as an object, since skipping it would shift later elements and break the count.
  if (auto arr = v.as<Array>()) {
    o += '\x0A';
    PutU32(o, static_cast<uint32_t>(arr->length()));
    for (const auto& item : arr->items()) PutValue(o, item, depth + 1);
    return;
  }
  o += '\x03';
  PutMembers(o, *v.object(), depth);
}

// Bounds-checked cursor over the bytes, which must outlive it. A failed read may already have
// consumed part of its field, so callers give up at the first false.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool u8(unsigned& v) { if (at_ + 1 > b_.size()) return false; v = static_cast<unsigned char>(b_[at_++]); return true; }
  bool u16(unsigned& v) { unsigned a, b; if (!u8(a) || !u8(b)) return false; v = a << 8 | b; return true; }
  bool u32(uint32_t& v) { unsigned a, b; if (!u16(a) || !u16(b)) return false; v = static_cast<uint32_t>(a) << 16 | b; return true; }
  bool bytes(std::size_t n, std::string_view& out) {
    // Compared with what is left, not as at_ + n, so a huge length cannot overflow the sum.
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
    // The negated comparison also refuses NaN: "65535" passes, while "65536" and "12ab" fail the
    // whole read.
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
    // The length of an unknown type is not known, so it cannot be skipped and decoding stops.
    default: return false;
  }
}

// Control characters are refused along with the blank. A slash is allowed here because pathOf
// escapes it.
bool NameAllowed(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (c <= u' ' || std::u16string_view(u"~%&\\;:\"',<>?#").find(c) != std::u16string_view::npos)
      return false;
  return true;
}

// Empty when there is no home to keep settings in: never a relative folder.
std::string DefaultDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
      const passwd* pw = ::getpwuid(::getuid());
      home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : nullptr;
    }
    if (!home) return {};
    base = std::string(home) + "/.local/share";
  }
  return base + "/MovraPlayer/settings";
}

// Starts at depth 1 as EncodeSol does, so nested values are cut at the same level in the baseline
// and in the file.
std::string Encoded(const Value& v) {
  std::string o;
  PutValue(o, v, 1);
  return o;
}

// The members a store writes, oldest first (functions are not written).
std::vector<std::u16string> StoredKeys(const Object& o) {
  std::vector<std::u16string> out;
  auto keys = o.keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    if (!o.get(*it).isFunction()) out.push_back(*it);
  return out;
}

// Flushes of one store by several players, one at a time (a sibling lock
// file; the kernel drops the lock with its process).
class StoreLock {
 public:
  explicit StoreLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// Layout: 00 BF, a 32-bit length of all that follows it, "TCSO", six fixed bytes, the name, four
// zero bytes, then the members, each closed by a zero byte. With the name "a" and no members the
// body is 4 + 6 + 3 + 4 = 17 bytes and the result 23.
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
  // The length must be given: the literal begins with a zero byte and would otherwise count as
  // empty.
  out.assign("\x00\xBF", 2);
  PutU32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// All or nothing: one bad member discards the whole result. The stored name is read only to step
// over it and is not compared with the one asked for.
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

SharedObject::SharedObject(std::u16string name, std::string path, ObjectPtr data, bool writable)
    : name_(std::move(name)), path_(std::move(path)), data_(std::move(data)), writable_(writable) {
  remember(*data_);
}

// Rebuilds the baseline that changed() compares with. In the constructor this makes the members
// just loaded count as unchanged.
void SharedObject::remember(const Object& data) {
  base_.clear();
  for (const auto& k : StoredKeys(data)) base_[k] = Encoded(data.get(k));
}

// Compares encoded bytes, so an edit deep inside a nested object is noticed although the reference
// is the same. A function counts as absent: putting one over a stored member is a removal.
bool SharedObject::changed(std::u16string_view key) const {
  const bool ours = data_->has(key) && !data_->get(key).isFunction();
  auto it = base_.find(key);
  if (it == base_.end()) return ours;
  return !ours || Encoded(data_->get(key)) != it->second;
}

// Example: the file held a=1 and b=2 when read, this object set a to 5 and another player has
// since written b=3. b is unchanged here and comes from the file, a comes from memory, and a=5,
// b=3 is written. A member removed here counts as changed, so the file's copy is left out.
bool SharedObject::flush() {
  if (!writable_ || path_.empty()) return false;
  std::string dir = path_.substr(0, path_.rfind('/'));
  // Comes before the lock, whose file lies in the same folder.
  if (!fs::MakeDirectories(dir, 0700)) return false;
  StoreLock lock(path_);
  // What the file holds now: another player may have written since.
  ObjectPtr disk;
  std::string bytes;
  switch (fs::ReadSmallFile(path_, kMaxStoreBytes, bytes)) {
    case fs::ReadStatus::kOk:
      if (auto d = DecodeSol(bytes)) disk = *d;
      else if (fs::SetAside(path_)) disk = MakeObject();
      break;
    case fs::ReadStatus::kMissing:
      // A missing file counts as an empty store, so after another player's clear() only the
      // members changed here are written again.
      disk = MakeObject();
      break;
    default:
      break;
  }
  if (!disk) return false;  // not read: it is not written over either
  auto merged = MakeObject();
  for (const auto& k : StoredKeys(*disk))
    if (!changed(k)) merged->set(k, disk->get(k));
  for (const auto& k : StoredKeys(*data_))
    if (changed(k)) merged->set(k, data_->get(k));
  // Returning here leaves data_ and base_ untouched, so the next flush still sees the same
  // changes.
  if (!fs::WriteFileAtomically(path_, EncodeSol(name_, *merged))) return false;
  // The other players' members are this one's from now on.
  for (const auto& k : StoredKeys(*data_))
    if (!merged->has(k)) data_->remove(k);
  for (const auto& k : StoredKeys(*merged))
    if (!changed(k)) data_->set(k, merged->get(k));
  // Must come last: the loops above still ask changed() against the old baseline.
  remember(*merged);
  return true;
}

// data_ is replaced, not emptied, so a reference to the old object taken earlier no longer reaches
// the store.
void SharedObject::clear() {
  data_ = MakeObject();
  base_.clear();
  if (!path_.empty() && writable_) ::unlink(path_.c_str());
}

double SharedObject::getSize() const {
  // An empty store would still encode to its header, hence the separate zero.
  if (data_->keys().empty()) return 0;
  return static_cast<double>(EncodeSol(name_, *data_).size());
}

// Answered before the ordinary members, so assigning a member called data does not replace the
// store's object.
Value SharedObject::get(std::u16string_view name) const {
  if (name == u"data") return Value(data_);
  return Object::get(name);
}

SharedObjectStore::SharedObjectStore(std::string dir) : dir_(dir.empty() ? DefaultDir() : std::move(dir)) {}

// Affects only paths built afterwards. open_ is keyed by name alone, so a store opened earlier
// keeps its old path; set the scope before the first getLocal.
void SharedObjectStore::setScope(const std::u16string& movieName) {
  scope_ = text::ToUtf8(Escape(movieName.empty() ? u"movie" : movieName));
}

// Escaping keeps each name a single path component: "a/b" becomes a%2Fb.sol.
std::string SharedObjectStore::pathOf(std::u16string_view name) const {
  if (dir_.empty()) return {};
  return dir_ + "/" + scope_ + "/" + text::ToUtf8(Escape(name)) + ".sol";
}

std::shared_ptr<SharedObject> SharedObjectStore::getLocal(std::u16string_view name) {
  if (!NameAllowed(name)) return nullptr;
  std::u16string key(name);
  // Handing out the same object keeps one set of data and one baseline per name within this
  // player.
  if (auto it = open_.find(key); it != open_.end()) return it->second;
  std::string path = pathOf(name);
  std::string bytes;
  ObjectPtr data;
  bool writable = true;
  if (path.empty()) {
    data = MakeObject();
  } else {
    fs::SweepTemporaries(path);
    switch (fs::ReadSmallFile(path, kMaxStoreBytes, bytes)) {
      case fs::ReadStatus::kOk:
        if (auto d = DecodeSol(bytes)) data = *d;
        else fs::SetAside(path);  // kept for inspection, never overwritten in place
        break;
      case fs::ReadStatus::kMissing:
        break;
      default:
        writable = false;  // the user's settings may well be in it
        break;
    }
    if (!data) data = MakeObject();
  }
  auto so = std::make_shared<SharedObject>(key, path, data, writable);
  open_[key] = so;
  return so;
}

}  // namespace movra::rt
