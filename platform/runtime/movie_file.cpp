/*
 * Turns a MovieData into one checksummed byte string and back. Writer and Reader mirror each other
 * field by field, so a field added, widened or moved in one needs the same change in the other.
 * WriteMovie builds the payload first, because the header in front of it carries its size and CRC.
 * ReadMovie goes the other way: header, length and CRC, then parsing, then Validate on the
 * finished tables, and the movie is handed out only after all of these pass.
 */
#include "platform/runtime/movie_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "platform/text/utf.h"

namespace movra::rt {

namespace {

constexpr int kMaxNesting = 64;
// A double, like the counts compared with it: 2^64 clips would wrap to 0 in a 64-bit integer and
// pass the limit.
constexpr double kMaxInstances = 100000;

// A byte at a time from a table: bit by bit, the check of the player movie
// took most of a reload (every file handed over reloads it).
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The subtraction gives all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. For i = 128, seven shifts bring c to 1 and the eighth leaves
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    t[i] = c;
  }
  return t;
}();

uint32_t Crc32(std::string_view s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = (c >> 8) ^ kCrcTable[(c ^ b) & 255];
  return ~c;
}

class Writer {
 public:
  std::string out;
  // Keeps the low byte only, which u16 relies on when it passes its whole value: 0x1234 goes out
  // as 34 12.
  void u8(unsigned v) { out += static_cast<char>(v & 255); }
  void u16(unsigned v) { u8(v); u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void i32(int v) { u32(static_cast<uint32_t>(v)); }
  // Copies the bit pattern, low half first, so the value comes back exactly: 1.0 ends in the bytes
  // F0 3F.
  void f64(double d) { uint64_t b; std::memcpy(&b, &d, 8); u32(static_cast<uint32_t>(b)); u32(static_cast<uint32_t>(b >> 32)); }
  // The length counts UTF-8 bytes, not UTF-16 units, since Reader::str cuts that many bytes before
  // converting.
  void str(const std::u16string& s) { std::string u = text::ToUtf8(s); u32(static_cast<uint32_t>(u.size())); out += u; }
  void paint(const Paint& p) {
    u8(static_cast<unsigned>(p.kind)); u32(p.color);
    f64(p.x1); f64(p.y1); f64(p.x2); f64(p.y2);
    u32(static_cast<uint32_t>(p.stops.size()));
    for (const auto& s : p.stops) { f64(s.at); u32(s.color); }
  }
  void shape(const ShapeDef& s) {
    u8(static_cast<unsigned>(s.kind));
    f64(s.x); f64(s.y); f64(s.w); f64(s.h); f64(s.radius);
    u32(static_cast<uint32_t>(s.path.size()));
    for (const auto& op : s.path) { u8(static_cast<unsigned>(op.kind)); f64(op.x); f64(op.y); f64(op.cx); f64(op.cy); }
    paint(s.fill); f64(s.strokeWidth); u32(s.strokeColor);
  }
  void text(const TextDef& t) {
    f64(t.x); f64(t.y); f64(t.w); f64(t.h); str(t.font); f64(t.size); u32(t.color); u8(t.align);
    // These bit values are part of the format; Reader::text tests the same ones.
    u8((t.bold ? 1 : 0) | (t.wordWrap ? 2 : 0) | (t.multiline ? 4 : 0) | (t.html ? 8 : 0) |
       (t.input ? 16 : 0) | (t.password ? 32 : 0) | (t.selectable ? 64 : 0));
    i32(t.maxChars); str(t.variable); str(t.text);
  }
  void item(const Item& it) {
    u8(static_cast<unsigned>(it.kind)); u32(it.id); i32(it.depth); str(it.name); u32(it.symbol);
    f64(it.x); f64(it.y); f64(it.xscale); f64(it.yscale); f64(it.rotation); f64(it.alpha);
    // Only the fields of the item's own kind follow. A clip needs none, as its symbol is already
    // in the common part.
    switch (it.kind) {
      case Item::Kind::kShape: u32(it.shape); break;
      case Item::Kind::kText: text(it.text); break;
      case Item::Kind::kVideo: f64(it.video.x); f64(it.video.y); f64(it.video.w); f64(it.video.h); break;
      case Item::Kind::kClip: break;
    }
  }
};

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  // Once false it stays false, and later reads give 0 or an empty string without moving on.
  // Callers can therefore read a run of fields and test once at the end.
  bool ok = true;
  std::size_t left() const { return b_.size() - at_; }
  unsigned u8() { if (!need(1)) return 0; return static_cast<unsigned char>(b_[at_++]); }
  // The low byte is read in its own statement because the operands of | have no fixed order of
  // evaluation; u32 does the same with its halves.
  unsigned u16() { unsigned a = u8(); return a | u8() << 8; }
  uint32_t u32() { uint32_t a = u16(); return a | static_cast<uint32_t>(u16()) << 16; }
  int i32() { return static_cast<int>(u32()); }
  double f64() {
    uint64_t lo = u32(), hi = u32();
    uint64_t b = lo | hi << 32;
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  }
  std::u16string str() {
    uint32_t n = u32();
    if (!need(n)) return {};
    std::u16string s = text::ToUtf16(b_.substr(at_, n));
    at_ += n;
    return s;
  }
  // A count of records each at least `min` bytes long.
  uint32_t count(std::size_t min) {
    // The product is taken in 64 bits so a huge count cannot wrap to a small one. With min 12 and
    // 500 bytes left, a count of 42 is refused (504 bytes) before anything is stored.
    uint32_t n = u32();
    if (ok && static_cast<uint64_t>(n) * min > left()) ok = false;
    return ok ? n : 0;
  }
  Paint paint() {
    Paint p;
    unsigned kind = u8();
    // The failure is recorded, but reading goes on; the mask below keeps the enum in range until a
    // caller looks at ok.
    if (kind > 3) ok = false;
    p.kind = static_cast<Paint::Kind>(kind & 3);
    p.color = u32(); p.x1 = f64(); p.y1 = f64(); p.x2 = f64(); p.y2 = f64();
    uint32_t n = count(12);
    for (uint32_t i = 0; i < n && ok; ++i) { GradientStop s; s.at = f64(); s.color = u32(); p.stops.push_back(s); }
    return p;
  }
  ShapeDef shape() {
    ShapeDef s;
    unsigned kind = u8();
    if (kind > 3) ok = false;
    s.kind = static_cast<ShapeDef::Kind>(kind & 3);
    s.x = f64(); s.y = f64(); s.w = f64(); s.h = f64(); s.radius = f64();
    uint32_t n = count(33);
    for (uint32_t i = 0; i < n && ok; ++i) {
      PathOp op;
      unsigned k = u8();
      if (k > 3) ok = false;
      op.kind = static_cast<PathOp::Kind>(k & 3);
      op.x = f64(); op.y = f64(); op.cx = f64(); op.cy = f64();
      s.path.push_back(op);
    }
    s.fill = paint(); s.strokeWidth = f64(); s.strokeColor = u32();
    return s;
  }
  TextDef text() {
    TextDef t;
    t.x = f64(); t.y = f64(); t.w = f64(); t.h = f64(); t.font = str(); t.size = f64(); t.color = u32();
    // Unlike the kinds, an odd alignment is folded into 0 to 2 rather than refused: 4 becomes 1.
    t.align = static_cast<uint8_t>(u8() % 3);
    unsigned f = u8();
    t.bold = f & 1; t.wordWrap = f & 2; t.multiline = f & 4; t.html = f & 8;
    t.input = f & 16; t.password = f & 32; t.selectable = f & 64;
    t.maxChars = std::max(0, i32()); t.variable = str(); t.text = str();
    return t;
  }
  Item item() {
    Item it;
    unsigned kind = u8();
    if (kind > 3) ok = false;
    it.kind = static_cast<Item::Kind>(kind & 3);
    it.id = u32(); it.depth = i32(); it.name = str(); it.symbol = u32();
    it.x = f64(); it.y = f64(); it.xscale = f64(); it.yscale = f64(); it.rotation = f64(); it.alpha = f64();
    switch (it.kind) {
      case Item::Kind::kShape: it.shape = u32(); break;
      case Item::Kind::kText: it.text = text(); break;
      case Item::Kind::kVideo: it.video.x = f64(); it.video.y = f64(); it.video.w = f64(); it.video.h = f64(); break;
      case Item::Kind::kClip: break;
    }
    return it;
  }

 private:
  bool need(std::size_t n) {
    // Compares with what is left instead of adding n to at_, which could overflow. Since at_ never
    // passes the end, left() cannot wrap.
    if (!ok || n > left()) { ok = false; return false; }
    return true;
  }
  std::string_view b_;
  std::size_t at_ = 0;
};

bool Fail(std::string* error, const char* msg) {
  if (error) *error = msg;
  return false;
}

// Indices inside their tables, depths in range, and no symbol that places itself.
bool Validate(const MovieData& m, std::string* error) {
  if (m.symbols.empty()) return Fail(error, "the movie file is damaged: no main timeline");
  // Written as a negated "all good" test so that NaN fails too: each comparison with NaN is false.
  if (!(m.width > 0 && m.width < 100000 && m.height > 0 && m.height < 100000 && m.rate > 0 && m.rate <= 120))
    return Fail(error, "the movie file is damaged: bad header values");
  for (const auto& sym : m.symbols)
    for (const auto& f : sym.frames)
      for (const auto& it : f.items) {
        // Symbol 0 is the main timeline and may not be placed. The walks below index their tables
        // with it.symbol, so this range check has to come first.
        if (it.kind == Item::Kind::kClip && (it.symbol == 0 || it.symbol >= m.symbols.size()))
          return Fail(error, "the movie file is damaged: bad symbol reference");
        if (it.kind == Item::Kind::kShape && it.shape >= m.shapes.size())
          return Fail(error, "the movie file is damaged: bad shape reference");
        if (it.depth < 1 || it.depth > 16384)
          return Fail(error, "the movie file is damaged: bad depth");
      }
  std::vector<int> state(m.symbols.size(), 0);  // 0 new, 1 on the path, 2 done
  // Depth-first walk. Meeting a symbol still on the path is a cycle, as when 1 places 2 and 2
  // places 1; a finished one is not walked again.
  std::function<bool(uint32_t, int)> visit = [&](uint32_t s, int depth) {
    if (depth > kMaxNesting || state[s] == 1) return false;
    if (state[s] == 2) return true;
    state[s] = 1;
    for (const auto& f : m.symbols[s].frames)
      for (const auto& it : f.items)
        if (it.kind == Item::Kind::kClip && !visit(it.symbol, depth + 1)) return false;
    state[s] = 2;
    return true;
  };
  // Starts from every symbol, so a cycle the main timeline never reaches is found as well.
  for (uint32_t s = 0; s < m.symbols.size(); ++s)
    if (!visit(s, 0)) return Fail(error, "the movie file is damaged: symbols contain themselves");
  // Nested placements multiply: a few bytes could otherwise ask for 2^64 clips.
  std::vector<double> size(m.symbols.size(), -1);
  // Counts the items of a symbol's fullest frame, including everything inside placed clips. If A
  // has 10 shapes and B places A three times, B counts 3 * (1 + 10) = 33. Results are kept in
  // size, where -1 means not yet counted. The recursion ends only because cycles were refused
  // above.
  std::function<double(uint32_t)> instances = [&](uint32_t s) {
    if (size[s] >= 0) return size[s];
    double most = 0;
    for (const auto& f : m.symbols[s].frames) {
      double n = 0;
      for (const auto& it : f.items) n += 1 + (it.kind == Item::Kind::kClip ? instances(it.symbol) : 0);
      most = std::max(most, n);
    }
    return size[s] = most;
  };
  for (uint32_t s = 0; s < m.symbols.size(); ++s)
    if (instances(s) > kMaxInstances) return Fail(error, "the movie file is damaged: too many instances");
  return true;
}

}  // namespace

std::string WriteMovie(const MovieData& m) {
  Writer w;
  w.str(m.name); w.f64(m.width); w.f64(m.height); w.f64(m.rate); w.u32(m.background);
  // Derived from symbol 0; the reader skips it, but its four bytes must stay in place.
  w.u32(m.symbols.empty() ? 0 : static_cast<uint32_t>(m.symbols[0].frames.size()));
  w.u32(static_cast<uint32_t>(m.shapes.size()));
  for (const auto& s : m.shapes) w.shape(s);
  w.u32(static_cast<uint32_t>(m.symbols.size()));
  for (const auto& sym : m.symbols) {
    w.str(sym.name); w.str(sym.className); w.u8(sym.button ? 1 : 0);
    w.u32(static_cast<uint32_t>(sym.frames.size()));
    for (const auto& f : sym.frames) {
      w.str(f.label); w.str(f.script);
      w.u32(static_cast<uint32_t>(f.items.size()));
      for (const auto& it : f.items) w.item(it);
    }
  }
  return MovieHeaderFor(w.out) + w.out;
}

std::string MovieHeaderFor(std::string_view payload) {
  Writer head;
  head.out = "MVRM";
  head.u16(kMovieFormatVersion); head.u16(0);
  head.u32(static_cast<uint32_t>(payload.size())); head.u32(Crc32(payload));
  return head.out;
}

MovieDataPtr ReadMovie(std::string_view bytes, std::string* error) {
  // The size test also guarantees that the 12 header bytes read next exist, so head.ok needs no
  // test.
  if (bytes.size() < 16 || bytes.substr(0, 4) != "MVRM") {
    Fail(error, "not a movie file");
    return nullptr;
  }
  Reader head(bytes.substr(4, 12));
  unsigned version = head.u16();
  head.u16();
  uint32_t length = head.u32(), crc = head.u32();
  // Tested before length and CRC, so a file of another version gets this message and not one about
  // damage.
  if (version != kMovieFormatVersion) {
    Fail(error, "the movie file has a format version this player does not read");
    return nullptr;
  }
  std::string_view payload = bytes.substr(16);
  if (payload.size() < length) {
    Fail(error, "the movie file is truncated");
    return nullptr;
  }
  if (payload.size() > length || Crc32(payload) != crc) {
    Fail(error, "the movie file is damaged");
    return nullptr;
  }
  auto m = std::make_shared<MovieData>();
  Reader r(payload);
  m->version = static_cast<uint16_t>(version);
  m->name = r.str(); m->width = r.f64(); m->height = r.f64(); m->rate = r.f64(); m->background = r.u32();
  r.u32();  // main-timeline frame count, informational
  // The minimum sizes passed to count() must not exceed the smallest record Writer can produce, or
  // valid files would be refused; a lower figure only makes the check looser. An empty symbol
  // takes 13 bytes: two string lengths, the button byte and the frame count.
  uint32_t nShapes = r.count(90);
  for (uint32_t i = 0; i < nShapes && r.ok; ++i) m->shapes.push_back(r.shape());
  uint32_t nSymbols = r.count(13);
  for (uint32_t i = 0; i < nSymbols && r.ok; ++i) {
    SymbolDef sym;
    sym.name = r.str(); sym.className = r.str(); sym.button = r.u8() != 0;
    uint32_t nFrames = r.count(12);
    for (uint32_t f = 0; f < nFrames && r.ok; ++f) {
      FrameDef fr;
      fr.label = r.str(); fr.script = r.str();
      uint32_t nItems = r.count(61);
      for (uint32_t k = 0; k < nItems && r.ok; ++k) fr.items.push_back(r.item());
      sym.frames.push_back(std::move(fr));
    }
    m->symbols.push_back(std::move(sym));
  }
  // Bytes left over mean the counts and the data disagree, even though the CRC matched.
  if (!r.ok || r.left() != 0) {
    Fail(error, "the movie file is damaged");
    return nullptr;
  }
  // Runs after the whole symbol table is read, because an item may place a symbol that comes later
  // in it.
  if (!Validate(*m, error)) return nullptr;
  return m;
}

}  // namespace movra::rt
