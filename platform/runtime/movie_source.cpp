/*
 * Compiles a line-based movie text into MovieData. Each line is split into tokens and dispatched
 * on its first word, while the compiler remembers the open symbol and the frames that following
 * items go to. Placed symbols are first recorded by name and turned into indices after the last
 * line, so a symbol may be used before it is declared. Included files pass through the same line
 * loop and share this state. Helpers throw plain syntax errors, and the line loop adds the place.
 */
#include "platform/runtime/movie_source.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/runtime/value.h"
#include "platform/text/utf.h"

namespace movra::rt {

namespace {

// Thrown by helpers that do not know the current line; compile() catches it and rethrows it with
// the place in front.
struct SyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An error already carrying its place ("line N: [file: line M: ]...").
struct LocatedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Splits on blanks outside quotes. Quotes may open in the middle of a token, so text="a b" is one
// token, text=a b. The any flag marks a token as begun, which lets a bare "" come out as an empty
// token instead of vanishing.
std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // Inside quotes a backslash takes the next character literally: \" gives a quote, and \n
      // gives the letter n, not a line break.
      if (c == '\\' && i + 1 < line.size()) cur += line[++i];
      else if (c == '"') quoted = false;
      else cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (quoted) throw SyntaxError("unterminated quote");
  if (any) out.push_back(cur);
  return out;
}

double Num(const std::string& s) {
  const std::optional<double> d = ParseDecimal(s);
  if (!d) throw SyntaxError("not a number: " + s);
  return *d;
}

// Takes #RRGGBB with an optional @alpha in percent, which becomes the top byte: #FF0000@20 has
// alpha 20 * 2.55, rounded to 51, and gives 0x33FF0000.
Argb Color(std::string s) {
  double alpha = 100;
  if (auto at = s.find('@'); at != std::string::npos) {
    alpha = Num(s.substr(at + 1));
    s = s.substr(0, at);
  }
  if (s.size() != 7 || s[0] != '#') throw SyntaxError("not a colour: " + s);
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str() + 1, &end, 16);
  // strtoul stops at the first character that is not a hex digit, so anything but the final zero
  // here means a bad digit.
  if (*end) throw SyntaxError("not a colour: " + s);
  return static_cast<Argb>(std::lround(alpha * 2.55)) << 24 | static_cast<Argb>(v);
}

// Empty parts are kept and there is always at least one, so callers may read element 0 unchecked.
// For the last part e - b is huge, and substr cuts it to the end of the string.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (;;) {
    auto e = s.find(sep, b);
    out.push_back(s.substr(b, e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// Accepts none, a colour, linear(x1,y1,x2,y2,stops) or radial(x,y,radius,stops). An empty string
// matches none of these and ends as a bad paint.
Paint ParsePaint(const std::string& s) {
  Paint p;
  if (s == "none") return p;
  if (s[0] == '#') {
    p.kind = Paint::Kind::kSolid;
    p.color = Color(s);
    return p;
  }
  auto open = s.find('(');
  if (open == std::string::npos || s.back() != ')') throw SyntaxError("bad paint: " + s);
  std::string kind = s.substr(0, open);
  auto parts = Split(s.substr(open + 1, s.size() - open - 2), ',');
  // The number of geometry values before the stops; 0 marks an unknown kind. At least two stops
  // must follow, so a linear gradient needs six parts or more.
  std::size_t geo = kind == "linear" ? 4 : kind == "radial" ? 3 : 0;
  if (!geo || parts.size() < geo + 2) throw SyntaxError("bad gradient: " + s);
  p.kind = geo == 4 ? Paint::Kind::kLinear : Paint::Kind::kRadial;
  p.x1 = Num(parts[0]); p.y1 = Num(parts[1]); p.x2 = Num(parts[2]);
  if (geo == 4) p.y2 = Num(parts[3]);
  for (std::size_t i = geo; i < parts.size(); ++i) {
    // A stop is COLOUR:POSITION, so #FFFFFF@20:0.5 puts 0x33FFFFFF halfway along.
    auto colon = parts[i].rfind(':');
    if (colon == std::string::npos) throw SyntaxError("bad gradient stop: " + parts[i]);
    p.stops.push_back({Num(parts[i].substr(colon + 1)), Color(parts[i].substr(0, colon))});
  }
  return p;
}

// Reads commands such as "M 0 0 L 10 0 Z", separated by blanks. The letter must be repeated for
// each point, since a number where a command is due is an unknown command.
std::vector<PathOp> ParsePath(const std::string& s) {
  auto t = Tokens(s);
  std::vector<PathOp> ops;
  for (std::size_t i = 0; i < t.size();) {
    const std::string& c = t[i++];
    // Captures i by reference and is called once the letter has been passed, so it checks only the
    // numbers that must follow.
    auto need = [&](std::size_t n) {
      if (i + n > t.size()) throw SyntaxError("path ends early");
    };
    PathOp op;
    if (c == "M" || c == "L") {
      need(2);
      op.kind = c == "M" ? PathOp::Kind::kMove : PathOp::Kind::kLine;
      op.x = Num(t[i]); op.y = Num(t[i + 1]); i += 2;
    } else if (c == "Q") {
      need(4);
      op.kind = PathOp::Kind::kQuad;
      // The control point comes before the end point in the text.
      op.cx = Num(t[i]); op.cy = Num(t[i + 1]); op.x = Num(t[i + 2]); op.y = Num(t[i + 3]); i += 4;
    } else if (c == "Z") {
      op.kind = PathOp::Kind::kClose;
    } else {
      throw SyntaxError("unknown path command: " + c);
    }
    ops.push_back(op);
  }
  return ops;
}

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;
  // Tests presence only, whatever value the key was given.
  bool flag(const std::string& k) const { return named.count(k) != 0; }
  std::string str(const std::string& k, const std::string& def = "") const {
    auto it = named.find(k);
    return it == named.end() ? def : it->second;
  }
  double num(const std::string& k, double def) const {
    auto it = named.find(k);
    return it == named.end() ? def : Num(it->second);
  }
  double pos(std::size_t i) const {
    if (i >= positional.size()) throw SyntaxError("missing argument");
    return Num(positional[i]);
  }
};

// A token with '=' is a named option, cut at the first '=', so text=a=b keeps a=b. A bare word
// starting with a letter is a flag, stored with an empty value. Numbers, and quoted text with
// blanks such as path commands, are positional. When a name is repeated the last one wins.
Options ParseOptions(const std::vector<std::string>& t, std::size_t from) {
  Options o;
  for (std::size_t i = from; i < t.size(); ++i) {
    auto eq = t[i].find('=');
    if (eq == std::string::npos) {
      if (!t[i].empty() && std::isalpha(static_cast<unsigned char>(t[i][0])) &&
          t[i].find(' ') == std::string::npos)
        o.named[t[i]] = "";
      else
        o.positional.push_back(t[i]);
    } else {
      o.named[t[i].substr(0, eq)] = t[i].substr(eq + 1);
    }
  }
  return o;
}

// Holds the state of one compilation and does not reset it, so each source needs a new object. The
// loader is kept by reference and must outlive it.
class Compiler {
 public:
  explicit Compiler(const IncludeLoader& loader) : loader_(loader) {}

  MovieDataPtr run(std::string_view src) {
    movie_ = std::make_shared<MovieData>();
    // Taking slot 0 now makes named symbols start at index 1, wherever the main block stands in
    // the source.
    movie_->symbols.emplace_back();  // main, filled when declared
    compile(src);
    resolve();
    return movie_;
  }
  // A file is listed once it has been read to its end, so the files it includes come before it.
  // The top source is not listed.
  const std::vector<std::string>& included() const { return done_; }
  // "line N: " for the top source, "line N: inc.mvs: line M: " inside an include.
  std::string where() const {
    std::string w;
    for (const auto& [name, line] : outer_) w += "line " + std::to_string(line) + ": " + name + ": ";
    return w + "line " + std::to_string(lineNo_) + ": ";
  }

 private:
  void compile(std::string_view src) {
    std::size_t at = 0;
    while (at <= src.size()) {
      auto nl = src.find('\n', at);
      std::string_view line = src.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      ++lineNo_;
      try {
        handle(line);
      } catch (const SyntaxError& e) {
        // Only SyntaxError is caught here. A LocatedError from an included file passes through the
        // outer loops untouched, so its place is not added twice.
        throw LocatedError(where() + e.what());
      }
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
  }
  // A file already included is skipped (so two files may share a third); one
  // that is still being read is a cycle.
  void include(const std::vector<std::string>& t) {
    if (t.size() != 2) throw SyntaxError("include needs one file name");
    if (symbol_ >= 0) throw SyntaxError("include inside a symbol");
    if (!loader_) throw SyntaxError("includes are not available here");
    std::string key, text;
    // The loader gets the key of the file containing the include, or an empty string for the top
    // source, so that it can resolve relative names.
    if (!loader_(stack_.empty() ? std::string() : stack_.back(), t[1], &key, &text))
      throw SyntaxError("cannot read the included file: " + t[1]);
    for (const auto& k : stack_)
      if (k == key) throw SyntaxError("include cycle: " + t[1]);
    for (const auto& k : done_)
      if (k == key) return;
    // The line of the include is saved before lineNo_ restarts, as where() needs it for the outer
    // part of the place. Nothing is undone on a throw, so where() still names the failing spot
    // afterwards.
    outer_.emplace_back(t[1], lineNo_);
    stack_.push_back(key);
    int saved = lineNo_;
    lineNo_ = 0;
    compile(text);
    // Must come before lineNo_ is restored, so that the message points into the included file.
    if (symbol_ >= 0) throw LocatedError(where() + "the file ends inside a symbol");
    lineNo_ = saved;
    stack_.pop_back();
    outer_.pop_back();
    done_.push_back(key);
  }
  void handle(std::string_view line) {
    auto t = Tokens(line);
    if (t.empty() || t[0][0] == '#') return;
    const std::string& k = t[0];
    if (k == "include") return include(t);
    if (k == "movie") return header(ParseOptions(t, 1));
    if (k == "symbol") return beginSymbol(t);
    // Opening main again adds to the same timeline. The block is cleared so that no item lands in
    // frames chosen for another symbol.
    if (k == "main") { symbol_ = 0; block_.clear(); return; }
    if (k == "end") { symbol_ = -1; block_.clear(); return; }
    if (symbol_ < 0) throw SyntaxError("'" + k + "' outside a symbol");
    if (k == "frame") return beginFrames(t);
    if (block_.empty()) throw SyntaxError("'" + k + "' outside a frame");
    item(k, t);
  }
  // Options left out are set to their defaults, so a second movie line replaces all five values
  // instead of adding to the first.
  void header(const Options& o) {
    movie_->name = text::ToUtf16(o.str("name", "movie"));
    movie_->width = o.num("width", 480);
    movie_->height = o.num("height", 360);
    movie_->rate = o.num("rate", 25);
    movie_->background = Color(o.str("background", "#FFFFFF"));
  }
  void beginSymbol(const std::vector<std::string>& t) {
    if (t.size() < 2) throw SyntaxError("symbol needs a name");
    if (names_.count(t[1])) throw SyntaxError("symbol declared twice: " + t[1]);
    Options o = ParseOptions(t, 2);
    SymbolDef s;
    // The name after the symbol word is what place lines use; the library name is the same unless
    // linkage is given.
    s.name = text::ToUtf16(o.str("linkage", t[1]));
    s.className = text::ToUtf16(o.str("class"));
    s.button = o.flag("button");
    names_[t[1]] = static_cast<uint32_t>(movie_->symbols.size());
    symbol_ = static_cast<int>(movie_->symbols.size());
    movie_->symbols.push_back(std::move(s));
    block_.clear();
  }
  // Needs an open symbol. The reference is lost when a symbol is added, as the vector may move.
  SymbolDef& sym() { return movie_->symbols[static_cast<std::size_t>(symbol_)]; }
  // For "frame 2-5" the timeline grows to at least 5 frames, the label and script go to frame 2
  // alone, and the items that follow go to all four.
  void beginFrames(const std::vector<std::string>& t) {
    if (t.size() < 2) throw SyntaxError("frame needs a number");
    auto range = Split(t[1], '-');
    int from = static_cast<int>(Num(range[0]));
    int to = range.size() > 1 ? static_cast<int>(Num(range[1])) : from;
    if (from < 1 || to < from || to > 100000) throw SyntaxError("bad frame range");
    // Only ever grows, so a later block for the same frames adds to their items. It must come
    // before the reference below is taken, because resizing can move the frames.
    if (static_cast<int>(sym().frames.size()) < to) sym().frames.resize(static_cast<std::size_t>(to));
    Options o = ParseOptions(t, 2);
    FrameDef& first = sym().frames[static_cast<std::size_t>(from) - 1];
    if (o.flag("label")) first.label = text::ToUtf16(o.str("label"));
    if (o.flag("script")) first.script = text::ToUtf16(o.str("script"));
    block_.clear();
    for (int f = from; f <= to; ++f) block_.push_back(f);
    nextDepth_ = 1;
  }
  void item(const std::string& k, const std::vector<std::string>& t) {
    Item it;
    // One id per source line: the item is copied into each frame of the block with the same id, so
    // it stays one instance across them.
    it.id = ++ids_;
    std::size_t from = 1;
    if (k == "text" || k == "video" || k == "place") {
      if (t.size() < 3) throw SyntaxError(k + " needs a name");
      if (k == "place") {
        pendingRefs_.push_back({t[1], where()});
        it.name = text::ToUtf16(t[2]);
        from = 3;
      } else {
        it.name = text::ToUtf16(t[1]);
        from = 2;
      }
    }
    Options o = ParseOptions(t, from);
    if (k == "rect" || k == "ellipse" || k == "path") shape(k, o, it);
    else if (k == "text") text(o, it);
    else if (k == "video") {
      it.kind = Item::Kind::kVideo;
      it.video = {o.pos(0), o.pos(1), o.pos(2), o.pos(3)};
    } else if (k == "place") {
      it.kind = Item::Kind::kClip;
      // Counts down from the top, so the first reference is 0xFFFFFFFF and the second 0xFFFFFFFE.
      // The entry must already have been added above for this to point at it.
      it.symbol = 0xFFFFFFFF - static_cast<uint32_t>(pendingRefs_.size() - 1);  // fixed in resolve()
    } else {
      throw SyntaxError("unknown item: " + k);
    }
    // Without a depth an item goes just above the one before it in the block; after depth=10 the
    // next gets 11.
    it.depth = static_cast<int>(o.num("depth", nextDepth_));
    nextDepth_ = it.depth + 1;
    it.x = o.num("x", 0); it.y = o.num("y", 0);
    it.xscale = o.num("xscale", 100); it.yscale = o.num("yscale", 100);
    it.rotation = o.num("rotation", 0); it.alpha = o.num("alpha", 100);
    continuePlacement(it);
    for (int f : block_) sym().frames[static_cast<std::size_t>(f) - 1].items.push_back(it);
  }
  // The same named thing at the same depth in the frame before keeps its
  // instance (and state), as a character continuing on a timeline does.
  void continuePlacement(Item& it) {
    // Unnamed items never continue, and a block starting at frame 1 has no frame before it.
    if (it.name.empty() || block_.front() < 2) return;
    // For a block 5-8 this looks at frame 4, index 3, which must already have been written earlier
    // in the source. Clips are compared by symbol name because each placement still has its own
    // temporary number.
    for (const auto& prev : sym().frames[static_cast<std::size_t>(block_.front()) - 2].items)
      if (prev.kind == it.kind && prev.depth == it.depth && prev.name == it.name &&
          (it.kind != Item::Kind::kClip ||
           pendingRefs_[0xFFFFFFFF - prev.symbol].first == pendingRefs_[0xFFFFFFFF - it.symbol].first))
        it.id = prev.id;
  }
  void shape(const std::string& k, const Options& o, Item& it) {
    ShapeDef s;
    if (k == "path") {
      s.kind = ShapeDef::Kind::kPath;
      if (o.positional.empty()) throw SyntaxError("path needs its commands");
      // The commands must be quoted as one argument, as only the first positional one is read.
      s.path = ParsePath(o.positional[0]);
    } else {
      s.kind = k == "ellipse" ? ShapeDef::Kind::kEllipse : ShapeDef::Kind::kRect;
      s.x = o.pos(0); s.y = o.pos(1); s.w = o.pos(2); s.h = o.pos(3);
      s.radius = o.num("radius", 0);
      if (s.radius > 0) s.kind = ShapeDef::Kind::kRoundRect;
    }
    s.fill = ParsePaint(o.str("fill", "none"));
    if (o.flag("stroke")) {
      auto parts = Split(o.str("stroke"), ',');
      if (parts.size() != 2) throw SyntaxError("stroke is WIDTH,#RRGGBB");
      s.strokeWidth = Num(parts[0]);
      s.strokeColor = Color(parts[1]);
    }
    it.kind = Item::Kind::kShape;
    // The shape is stored once, and its copies in the block's frames all refer to it by this
    // index.
    it.shape = static_cast<uint32_t>(movie_->shapes.size());
    movie_->shapes.push_back(std::move(s));
  }
  void text(const Options& o, Item& it) {
    it.kind = Item::Kind::kText;
    TextDef& d = it.text;
    d.x = o.pos(0); d.y = o.pos(1); d.w = o.pos(2); d.h = o.pos(3);
    d.font = text::ToUtf16(o.str("font", "Arial"));
    d.size = o.num("size", 12);
    d.color = Color(o.str("color", "#000000"));
    std::string a = o.str("align", "left");
    // Any other word than center or right means left.
    d.align = a == "center" ? 1 : a == "right" ? 2 : 0;
    d.bold = o.flag("bold"); d.wordWrap = o.flag("wrap"); d.multiline = o.flag("multiline");
    d.html = o.flag("html"); d.input = o.flag("input"); d.password = o.flag("password");
    d.selectable = d.input;
    d.maxChars = static_cast<int>(o.num("maxchars", 0));
    d.variable = text::ToUtf16(o.str("var"));
    d.text = text::ToUtf16(o.str("text"));
  }
  void resolve() {
    for (auto& sym : movie_->symbols)
      for (auto& f : sym.frames)
        for (auto& it : f.items) {
          if (it.kind != Item::Kind::kClip) continue;
          // Undoes the countdown made in item(): 0xFFFFFFFE gives entry 1. Copies of one item
          // share an entry and so get the same symbol.
          std::size_t ref = 0xFFFFFFFF - it.symbol;
          auto& [name, place] = pendingRefs_.at(ref);
          auto found = names_.find(name);
          // Uses the place saved with the reference, since by now the current line is the last one
          // of the source.
          if (found == names_.end()) throw LocatedError(place + "unknown symbol: " + name);
          it.symbol = found->second;
        }
  }

  std::shared_ptr<MovieData> movie_;
  // Keyed by the names used in the source, not the linkage names. The main block adds no entry.
  std::map<std::string, uint32_t> names_;
  std::vector<std::pair<std::string, std::string>> pendingRefs_;  // symbol, where() of the place
  // One-based numbers of the frames that new items go to; empty means no frame is open.
  std::vector<int> block_;
  // Index of the open symbol, with 0 for main and -1 for none.
  int symbol_ = -1;
  int lineNo_ = 0;
  int nextDepth_ = 1;
  uint32_t ids_ = 0;
  const IncludeLoader& loader_;
  std::vector<std::string> stack_;                  // keys of the includes being read
  std::vector<std::pair<std::string, int>> outer_;  // their names as written, and the line naming each
  std::vector<std::string> done_;                   // keys of the includes read
};

}  // namespace

MovieDataPtr CompileMovieSource(std::string_view source, std::string* error, const IncludeLoader& loader,
                                std::vector<std::string>* included) {
  // Lives outside the try block so that the handlers can still ask it for the place.
  Compiler c(loader);
  try {
    auto movie = c.run(source);
    if (included) *included = c.included();
    return movie;
  } catch (const LocatedError& e) {
    // Caught ahead of std::exception, its base, because its text already has the place. Other
    // exceptions, such as one thrown by the loader, get it added below.
    if (error) *error = e.what();
    return nullptr;
  } catch (const std::exception& e) {
    if (error) *error = c.where() + e.what();
    return nullptr;
  }
}

IncludeLoader FileIncludes(const std::string& topFile) {
  namespace fs = std::filesystem;
  // The top file's name is copied into the loader, which may therefore outlive the argument.
  return [topFile](const std::string& from, const std::string& name, std::string* key, std::string* text) {
    std::error_code ec;
    fs::path base = fs::absolute(from.empty() ? fs::path(topFile) : fs::path(from), ec).parent_path();
    // Normalising makes a/../b and b one key, which is what the checks for repeated and cyclic
    // includes compare. It works on the text of the path alone, so links are not followed.
    fs::path file = (base / fs::path(name)).lexically_normal();
    std::ifstream in(file, std::ios::binary);
    // On some platforms a directory can be opened as a stream, so it is ruled out separately.
    if (ec || !in || fs::is_directory(file, ec)) return false;
    std::stringstream bytes;
    bytes << in.rdbuf();
    *key = file.string();
    *text = bytes.str();
    return true;
  };
}

}  // namespace movra::rt
