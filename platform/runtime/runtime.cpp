/*
 * Runs one movie: reads its file in chunks, ties its script and class names to native functions,
 * builds the clip tree and steps it on a clock. tick() drives it all: a chunk of a pending file,
 * posted work, the frame if it is due, then clients that are ready and their pictures. Scripts run
 * inside a ScriptScope; when the outermost one ends, the action queue is drained and, if the tree
 * changed, the sound gains are recomputed. Other threads hand work in through the mailbox, under
 * its lock. Natives must be registered before a movie starts, because binding looks them up then
 * and keeps pointers to them.
 */
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/runtime/external.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/shared_object.h"
#include "platform/text/utf.h"

namespace movra::rt {

// ---- clocks, natives, broadcaster -------------------------------------------

int64_t SystemClock::nowMs() {
  using namespace std::chrono;
  // A steady clock has no meaningful zero but does not jump when the system's date is set, so
  // frame times are taken from it and only differences count.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::epochMs() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

const NativeScript* Natives::findScript(const std::u16string& n) const {
  // The result points into the map. Map nodes stay put when more names are added, so the pointers
  // bindNatives() keeps remain valid.
  auto it = scripts_.find(n);
  return it == scripts_.end() ? nullptr : &it->second;
}

const NativeScript* Natives::findClass(const std::u16string& n) const {
  auto it = classes_.find(n);
  return it == classes_.end() ? nullptr : &it->second;
}

bool Broadcaster::addListener(const Value& l) {
  auto o = l.object();
  if (!o) return false;
  // Removing first keeps each object in the list once and moves a repeated one to the end: A, B
  // with A added again becomes B, A.
  removeListener(l);
  listeners_.push_back(o);
  return true;
}

bool Broadcaster::removeListener(const Value& l) {
  // A value that is no object gives null here, and addListener() never stores null, so the search
  // simply fails.
  auto o = l.object();
  auto it = std::find(listeners_.begin(), listeners_.end(), o);
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void Broadcaster::broadcast(std::u16string_view event, const Args& args) {
  auto copy = listeners_;  // a listener may remove itself
  // The copy holds the listeners strongly: one removed by an earlier listener in the same round is
  // still alive and still called.
  for (auto& l : copy) l->call(event, args);
}

// ---- Stage --------------------------------------------------------------------

double Stage::width() const {
  // Without a movie the design size counts as 480 by 360, the same fallback matrix() uses.
  return scaleMode_ == u"noScale" ? w_ : (rt_->movie() ? rt_->movie()->width : 480);
}

double Stage::height() const {
  return scaleMode_ == u"noScale" ? h_ : (rt_->movie() ? rt_->movie()->height : 360);
}

std::u16string Stage::align() const {
  std::u16string s;
  if (alignFlags_ & 1) s += u'L';
  if (alignFlags_ & 2) s += u'T';
  if (alignFlags_ & 4) s += u'R';
  if (alignFlags_ & 8) s += u'B';
  return s;
}

void Stage::setAlign(std::u16string_view a) {
  // Starting from no flags, each call replaces the old alignment. Unknown letters are ignored; a
  // text without known letters centres both ways.
  alignFlags_ = 0;
  for (char16_t c : a) {
    switch (c) {
      case u'L': case u'l': alignFlags_ |= 1; break;
      case u'T': case u't': alignFlags_ |= 2; break;
      case u'R': case u'r': alignFlags_ |= 4; break;
      case u'B': case u'b': alignFlags_ |= 8; break;
      default: break;
    }
  }
}

void Stage::setScaleMode(std::u16string_view m) {
  // The comparison ignores case but the listed spelling is what gets stored ("NOSCALE" becomes
  // "noScale"), since the rest of the class compares exactly. An unknown name leaves the mode as
  // it was.
  for (auto mode : {u"showAll", u"noBorder", u"exactFit", u"noScale"}) {
    std::u16string_view want(mode);
    if (want.size() != m.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < m.size(); ++i)
      same = same && std::towlower(m[i]) == std::towlower(want[i]);
    if (same) scaleMode_ = std::u16string(want);
  }
}

Matrix Stage::matrix() const {
  double mw = rt_->movie() ? rt_->movie()->width : 480, mh = rt_->movie() ? rt_->movie()->height : 360;
  double sx = 1, sy = 1;
  // A 480 by 360 movie on a 960 by 540 display has ratios 2 and 1.5: showAll takes 1.5 and fits
  // inside, noBorder takes 2 and overflows in height. noScale keeps 1.
  if (scaleMode_ == u"showAll") sx = sy = std::min(w_ / mw, h_ / mh);
  else if (scaleMode_ == u"noBorder") sx = sy = std::max(w_ / mw, h_ / mh);
  else if (scaleMode_ == u"exactFit") { sx = w_ / mw; sy = h_ / mh; }
  // The space left over, negative where the movie overflows. In the example above showAll leaves
  // 240 across, so centring gives tx 120; noBorder leaves -180 down, so ty is -90. With opposite
  // flags set, L wins over R and T over B.
  double extraX = w_ - mw * sx, extraY = h_ - mh * sy;
  double tx = (alignFlags_ & 1) ? 0 : (alignFlags_ & 4) ? extraX : extraX / 2;
  double ty = (alignFlags_ & 2) ? 0 : (alignFlags_ & 8) ? extraY : extraY / 2;
  Matrix m = Matrix::Scale(sx, sy);
  m.tx = tx;
  m.ty = ty;
  return m;
}

Value Stage::get(std::u16string_view n) const {
  if (n == u"width") return width();
  if (n == u"height") return height();
  if (n == u"align") return align();
  if (n == u"scaleMode") return scaleMode_;
  if (n == u"showMenu") return showMenu_;
  return Object::get(n);
}

// Names handled here never reach Object::set, so a script cannot store a property that differs
// from the field get() reads.
void Stage::set(std::u16string_view n, Value v) {
  if (n == u"width" || n == u"height") return;  // read-only
  if (n == u"align") setAlign(v.toString());
  else if (n == u"scaleMode") setScaleMode(v.toString());
  else if (n == u"showMenu") showMenu_ = v.toBool();
  else Object::set(n, std::move(v));
}

bool Key::isDown(int code) const {
  return std::find(down_.begin(), down_.end(), code) != down_.end();
}

// ---- Runtime: set-up and loading -------------------------------------------------

struct Runtime::Pending {
  std::FILE* file = nullptr;
  std::string bytes;
  std::string path;
  // Closes the file on every way out: a refused size, a finished read, or another loadMovie()
  // replacing this one.
  ~Pending() { if (file) std::fclose(file); }
};

Runtime::Runtime(Services services) : services_(std::move(services)) {
  if (services_.clock) {
    clock_ = services_.clock;
  } else {
    // Only the clock made here is owned; one passed in through the services must outlive the
    // runtime.
    ownClock_ = std::make_unique<SystemClock>();
    clock_ = ownClock_.get();
  }
  startMs_ = clock_->nowMs();
  nextFrameAt_ = startMs_;
  // fabs keeps the conversion to unsigned defined for dates before 1970. A ManualClock with the
  // same start gives the same seed, so a test gets the same random sequence each run.
  random_.seed(static_cast<uint32_t>(static_cast<uint64_t>(std::fabs(clock_->epochMs())) & 0xFFFFFFFFu));
  stage_ = std::make_shared<Stage>(this);
  key_ = std::make_shared<Key>();
  mouse_ = std::make_shared<Mouse>();
  external_ = std::make_unique<ExternalInterface>(this);
  store_ = std::make_unique<SharedObjectStore>(services_.storeDir);
}

Runtime::~Runtime() {
  unloadFrameClients();
  if (root_) root_->detach();
  root_.reset();
  actions_.clear();
  {
    // A poster() call on another thread may keep the mailbox alive past this point. Clearing it
    // under the lock waits for a wake in flight and leaves none for a later push to call.
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->items.clear();
    mailbox_->wake = nullptr;
  }
  held_.clear();
  heap_.sweep();
}

// Only opens and measures the file; loadChunk() reads it from tick(). On failure the running
// movie, and any load already under way, go on untouched.
bool Runtime::loadMovie(const std::string& path, std::string* error) {
  auto p = std::make_unique<Pending>();
  p->file = std::fopen(path.c_str(), "rb");
  if (!p->file) {
    error_ = "cannot open the movie file";
    if (error) *error = error_;
    return false;
  }
  std::fseek(p->file, 0, SEEK_END);
  long size = std::ftell(p->file);
  std::fseek(p->file, 0, SEEK_SET);
  // ftell reports failure as -1, which is refused here as well.
  if (size < 0 || size > kMaxMovieBytes) {
    error_ = "the movie file is too large";
    if (error) *error = error_;
    return false;
  }
  unloadFrameClients();  // the old movie runs on while the new one is read, silently
  p->path = path;
  // From here on the byte counts and url() speak of the new file, although the old movie and its
  // tree stay until startMovie() replaces them.
  bytesTotal_ = static_cast<double>(size);
  bytesLoaded_ = 0;
  url_ = u"file://" + text::ToUtf16(path);
  pending_ = std::move(p);
  return true;
}

void Runtime::loadChunk() {
  constexpr std::size_t kChunk = 64 * 1024;
  char buf[kChunk];
  std::size_t n = std::fread(buf, 1, kChunk, pending_->file);
  pending_->bytes.append(buf, n);
  bytesLoaded_ = static_cast<double>(pending_->bytes.size());
  // A short read, or reaching the measured size, ends the reading. 150000 bytes take three ticks
  // (65536, 65536, 18928); exactly 131072 take two, with no empty read after them.
  if (n == kChunk && bytesLoaded_ < bytesTotal_) return;
  finishLoad();
}

void Runtime::finishLoad() {
  // Taken out of pending_ first: tick() sees that the load has ended, and an onLoadError handler
  // may start another load without it being overwritten.
  auto p = std::move(pending_);
  std::string err;
  auto data = ReadMovie(p->bytes, &err);
  if (!data) {
    error_ = err;
    if (onLoadError) onLoadError(err);
    return;
  }
  if (!startMovie(std::move(data), text::ToUtf8(url_), bytesLoaded_, &err)) {
    if (onLoadError) onLoadError(err);
  }
}

bool Runtime::startMovie(MovieDataPtr movie, std::string url, double bytesTotal,
                         std::string* error) {
  // Needed even after loadMovie() did the same: the old movie kept running while the file was read
  // and may have added clients since.
  unloadFrameClients();
  movie_ = std::move(movie);
  // Must come before instantiate(), which looks up the class of each symbol in the tables filled
  // here.
  if (!bindNatives(&error_)) {
    if (error) *error = error_;
    movie_.reset();
    return false;
  }
  url_ = text::ToUtf16(url);
  bytesTotal_ = bytesLoaded_ = bytesTotal;
  // Set before the tree is built, because class functions run during instantiate() and may already
  // ask for shared objects.
  store_->setScope(movie_->name);
  // Holds back the queued onLoad calls until root_ is assigned and the first frame time is set;
  // they run when this scope ends, or with the outermost one.
  ScriptScope scope(*this);
  root_ = instantiate(0, nullptr);
  treeChanged();
  // The first frame event is due at once, not one interval after the load.
  nextFrameAt_ = clock_->nowMs();
  return true;
}

bool Runtime::bindNatives(std::string* error) {
  // Every name is resolved now, so a missing native stops the movie from starting instead of
  // showing up when its frame is reached. Null stands for no script or no class.
  scripts_.assign(movie_->symbols.size(), {});
  classes_.assign(movie_->symbols.size(), nullptr);
  for (std::size_t s = 0; s < movie_->symbols.size(); ++s) {
    const SymbolDef& sym = movie_->symbols[s];
    scripts_[s].assign(sym.frames.size(), nullptr);
    for (std::size_t f = 0; f < sym.frames.size(); ++f) {
      const auto& name = sym.frames[f].script;
      if (name.empty()) continue;
      scripts_[s][f] = natives_.findScript(name);
      if (!scripts_[s][f]) {
        *error = "the movie names a frame script this player lacks: " + text::ToUtf8(name);
        return false;
      }
    }
    if (!sym.className.empty()) {
      classes_[s] = natives_.findClass(sym.className);
      if (!classes_[s]) {
        *error = "the movie names a class this player lacks: " + text::ToUtf8(sym.className);
        return false;
      }
    }
  }
  return true;
}

const NativeScript* Runtime::frameScriptOf(uint32_t symbol, int frame) const {
  // Frames count from 1 and the table from 0, so frame 4 is entry 3. Anything out of range reads
  // as a frame without a script.
  if (symbol >= scripts_.size() || frame < 1 ||
      static_cast<std::size_t>(frame) > scripts_[symbol].size())
    return nullptr;
  return scripts_[symbol][static_cast<std::size_t>(frame) - 1];
}

int Runtime::symbolByLinkage(std::u16string_view name) const {
  if (!movie_) return -1;
  // Symbol 0 is the one startMovie() makes the root from, so it cannot be found by name. With
  // duplicate names the first wins.
  for (std::size_t i = 1; i < movie_->symbols.size(); ++i)
    if (movie_->symbols[i].name == name) return static_cast<int>(i);
  return -1;
}

std::shared_ptr<DisplayObject> Runtime::createItem(const Item& it) {
  std::shared_ptr<DisplayObject> obj;
  switch (it.kind) {
    case Item::Kind::kShape:
      if (it.shape >= movie_->shapes.size()) return nullptr;
      obj = std::make_shared<Shape>(this, &movie_->shapes[it.shape]);
      break;
    case Item::Kind::kText:
      obj = std::make_shared<TextField>(this, it.text);
      break;
    case Item::Kind::kVideo:
      obj = std::make_shared<Video>(this, it.video);
      break;
    case Item::Kind::kClip:
      obj = instantiate(it.symbol, &it);
      break;
  }
  if (!obj) return nullptr;
  obj->setName(it.name);
  // A clip's class function has already run inside instantiate(): it could see the clip's name,
  // but not the place, scale, rotation or alpha set from here on.
  obj->setX(it.x);
  obj->setY(it.y);
  obj->setXscale(it.xscale);
  obj->setYscale(it.yscale);
  obj->setRotation(it.rotation);
  obj->setAlpha(it.alpha);
  return obj;
}

// A new instance: its first frame's children exist before its class runs; its
// frame script and onLoad run from the action queue (after the script that
// placed it).
ClipPtr Runtime::instantiate(uint32_t symbolIndex, const Item* item) {
  if (!movie_ || symbolIndex >= movie_->symbols.size()) return nullptr;
  const SymbolDef* sym = &movie_->symbols[symbolIndex];
  auto clip = std::make_shared<MovieClip>(this, sym, symbolIndex);
  if (item) clip->setName(item->name);
  clip->enterFrame(1);
  if (classes_[symbolIndex]) (*classes_[symbolIndex])(*clip);
  // Held weakly so that the queue does not keep a removed clip alive; onLoad is skipped if the
  // clip is gone or detached by then.
  std::weak_ptr<MovieClip> weak = clip;
  queueAction([weak] {
    if (auto c = weak.lock(); c && !c->detached_) c->call(u"onLoad");
  });
  return clip;
}

void Runtime::forgetClip(DisplayObject* obj) {
  // The focus is weak but would outlast removal while something else holds the field, so it is
  // dropped as the object leaves.
  if (focus_.lock().get() == obj) focus_.reset();
}

// ---- clock and frames -----------------------------------------------------------

int Runtime::getTimer() const { return static_cast<int>(clock_->nowMs() - startMs_); }
double Runtime::dateMs() const { return clock_->epochMs(); }
double Runtime::random() { return std::uniform_real_distribution<double>(0, 1)(random_); }

int Runtime::frameIntervalMs() const {
  double rate = movie_ && movie_->rate > 0 ? movie_->rate : 25;
  // Rounded to whole milliseconds: 30 per second gives 33, 12 gives 83. The floor of 1 keeps very
  // high rates from yielding 0, which would leave the schedule standing still.
  return std::max(1, static_cast<int>(std::lround(1000 / rate)));
}

std::shared_ptr<SharedObject> Runtime::sharedObject(std::u16string_view name) {
  return store_->getLocal(name);
}

int64_t Runtime::NextFrameDue(int64_t due, int64_t now, int interval) {
  // With due 100 and interval 40, a tick at 110 or 139 gives 140 and keeps the beat; one at 140 is
  // a whole interval late and gives 180.
  int64_t next = due + interval;
  return now >= next ? now + interval : next;
}

void Runtime::tick() {
  if (eventDepth_ > 0 || draining_) return;
  // A movie that finishes loading in this tick shows its first frame; its
  // first frame event comes with the next tick.
  bool loading = pending_ != nullptr;
  if (pending_) loadChunk();
  runPosted();
  if (!root_ || (loading && !pending_)) return;
  int64_t now = clock_->nowMs();
  if (now >= nextFrameAt_) {
    pumpFrameClients(false);
    runFrame();
    // Uses the time read before the frame ran, so a slow script does not itself push the schedule
    // back.
    nextFrameAt_ = NextFrameDue(nextFrameAt_, now, frameIntervalMs());
  }
  // What a client has ready now (a stream's status, its first picture) is
  // delivered between frames instead of waiting for the next one.
  pumpFrameClients(true);
  presentPictures();
}

// Walks the list itself, not a copy, so a client must not add clients or unload the movie from its
// presentPictures().
void Runtime::presentPictures() {
  for (auto& weak : frameClients_)
    if (auto c = weak.lock()) c->presentPictures();
}

int64_t Runtime::msUntilTick() {
  const double ms = msUntilTickExact();
  // Rounded up, so that a wait of 12.6 ms becomes 13 and the tick does not come before the picture
  // is due.
  return ms < 0 ? -1 : static_cast<int64_t>(std::ceil(ms));
}

double Runtime::msUntilTickExact() {
  if (eventDepth_ > 0 || draining_) return -1;
  {
    // The lock covers only this look at the items and is released before any client is asked.
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    if (!mailbox_->items.empty()) return 0;
  }
  if (pending_) return 0;
  if (!root_) return -1;
  double ms = static_cast<double>(std::max<int64_t>(0, nextFrameAt_ - clock_->nowMs()));
  for (auto& weak : frameClients_) {
    if (auto c = weak.lock()) {
      // A picture can only shorten the wait: with a frame in 30 ms and a picture in 12.6 the
      // result is 12.6; a negative answer is ignored.
      const double picture = c->msUntilPicture();
      if (picture >= 0) ms = std::min(ms, picture);
    }
  }
  return ms;
}

void Runtime::setWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  mailbox_->wake = std::move(wake);
}

std::shared_ptr<DisplayObject> Runtime::resolvePath(const std::shared_ptr<DisplayObject>& from,
                                                    std::u16string_view dotted) {
  // Changes only raise the epoch; the cache is emptied here at the next lookup, so many changes in
  // a row cost one clearing.
  if (pathsSeen_ != pathsEpoch_) {
    paths_.clear();
    pathsSeen_ = pathsEpoch_;
  }
  PathsFrom& known = paths_[from.get()];
  if (auto it = known.find(dotted); it != known.end()) {
    // Still where the path leads: as many parents up as the path has names.
    if (auto hit = it->second.lock()) {
      const DisplayObject* up = hit.get();
      // "a.b" has one dot and so two names: two steps up from the hit must arrive at the start.
      // This also catches an entry whose key is the address of an earlier, destroyed object.
      for (std::size_t n = std::count(dotted.begin(), dotted.end(), u'.') + 1; up && n > 0; --n) up = up->parent();
      if (up == from.get()) return hit;
    }
  }
  std::shared_ptr<DisplayObject> cur = from;
  std::u16string_view rest = dotted;
  // One name per round; a step through anything that is not a clip ends in null. An empty path
  // leads to the starting object itself.
  while (cur && !rest.empty()) {
    const auto dot = rest.find(u'.');
    MovieClip* clip = AsClip(cur.get());
    cur = clip ? clip->child(rest.substr(0, dot)) : nullptr;
    rest = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1);
  }
  if (cur) known[std::u16string(dotted)] = cur;  // misses are rare: not kept
  return cur;
}

void Runtime::allClips(MovieClip& c, std::vector<MovieClip*>& out) {
  // Plain pointers, good only while the tree stands still; runFrame() turns them into weak ones
  // before any script can run.
  out.push_back(&c);
  for (auto& [d, child] : c.children_)
    if (auto m = AsClip(child.get())) allClips(*m, out);
}

// Every clip that does something in a frame, newest first: its enterFrame
// handler is queued, then its timeline steps (queueing the new frame's
// script); then the queue runs.
void Runtime::runFrame() {
  if (!root_) return;
  // The handlers queued below run when this scope ends, after every clip has advanced and
  // framesRun_ has been raised.
  ScriptScope scope(*this);
  // While the movie loads, timelines may gain frames.
  if (clipsDirty_ || pending_) {
    std::vector<MovieClip*> raw;
    allClips(*root_, raw);
    std::sort(raw.begin(), raw.end(),
              [](MovieClip* a, MovieClip* b) { return a->serial() > b->serial(); });
    frameOrder_.clear();
    for (auto* c : raw) {
      const bool steps = c->playing_ && c->totalFrames() > 1;
      if (steps || c->Object::get(u"onEnterFrame").isFunction())
        frameOrder_.push_back(std::static_pointer_cast<MovieClip>(c->self()));
    }
    // Cleared before any clip advances or handler runs, so a change made by one of them rebuilds
    // the order for the next frame.
    clipsDirty_ = false;
  }
  // Held for the whole frame: a handler may remove clips that come later.
  std::vector<ClipPtr> clips;
  clips.reserve(frameOrder_.size());
  for (auto& weak : frameOrder_)
    if (auto c = weak.lock()) clips.push_back(std::move(c));
  for (auto& c : clips) {
    // An earlier clip's advance() may have taken this one off the stage. The queued handler checks
    // again, since other actions run before it.
    if (c->detached_) continue;
    std::weak_ptr<MovieClip> weak = c;
    if (c->Object::get(u"onEnterFrame").isFunction())
      queueAction([weak] {
        if (auto k = weak.lock(); k && !k->detached_) k->call(u"onEnterFrame");
      });
    c->advance();
  }
  ++framesRun_;
}

void Runtime::drainActions() {
  if (draining_) return;
  draining_ = true;
  while (!actions_.empty()) {
    // Moved out and popped before it runs, because the action may queue more; those run in this
    // same loop, in order.
    auto fn = std::move(actions_.front());
    actions_.pop_front();
    // Raised by hand rather than through a ScriptScope, and kept above zero so that tick() and
    // drainIfIdle() do nothing while an action runs.
    ++eventDepth_;
    fn();
    --eventDepth_;
  }
  draining_ = false;
  // Once for the whole queue, however many clips the actions placed or removed.
  if (gainsDirty_) updateGains();
}

void Runtime::drainIfIdle() {
  if (eventDepth_ == 0 && !draining_) drainActions();
}

// The wake runs under the mailbox's lock, so setWake(nullptr) returns only
// once no call into the old one is in flight.
void Runtime::Mailbox::push(std::function<void()> fn) {
  // The mutex is not recursive: a wake that posts, sets a wake or asks msUntilTick() on this
  // thread would lock it twice.
  std::lock_guard<std::mutex> lock(mutex);
  items.push_back(std::move(fn));
  if (wake) wake();
}

void Runtime::post(std::function<void()> fn) { mailbox_->push(std::move(fn)); }

std::function<void(std::function<void()>)> Runtime::poster() const {
  // Captures the mailbox and not the runtime, so the returned function may outlive the runtime.
  std::weak_ptr<Mailbox> weak = mailbox_;
  return [weak](std::function<void()> fn) {
    if (auto box = weak.lock()) box->push(std::move(fn));
  };
}

uint64_t Runtime::hold(ObjectPtr o) {
  // Ids start at 1, so 0 is never handed out. An object held twice has two ids and stays until
  // both are released.
  held_[++nextHold_] = std::move(o);
  return nextHold_;
}

ObjectPtr Runtime::release(uint64_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return nullptr;
  auto o = std::move(it->second);
  held_.erase(it);
  return o;
}

void Runtime::runPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    // Taken out under the lock and run without it: work that posts again would otherwise block on
    // itself. What it posts waits for the next tick.
    work.swap(mailbox_->items);
  }
  for (auto& fn : work) {
    // One scope per item, so the actions an item queues run before the next item starts.
    ScriptScope scope(*this);
    fn();
  }
}

// A client may add clients or unload the movie while it is pumped: walk a copy.
void Runtime::pumpFrameClients(bool readyOnly) {
  std::erase_if(frameClients_, [](const std::weak_ptr<FrameClient>& c) { return c.expired(); });
  auto clients = frameClients_;
  for (auto& weak : clients) {
    // The copy still lists clients after one of them unloads the movie, so beforeFrame() can
    // follow movieUnloaded() on a client that something keeps alive.
    if (auto c = weak.lock(); c && (!readyOnly || c->ready())) {
      ScriptScope scope(*this);
      c->beforeFrame();
    }
  }
}

void Runtime::unloadFrameClients() {
  auto clients = std::move(frameClients_);
  // The list is emptied before anyone is told, so a client added during movieUnloaded() is kept,
  // and a second unload does not tell the same clients again.
  frameClients_.clear();
  for (auto& weak : clients)
    if (auto c = weak.lock()) c->movieUnloaded();
}

// ---- sound gains ------------------------------------------------------------------

void Runtime::runScript(const std::function<void()>& fn) {
  ScriptScope scope(*this);
  fn();
}

void Runtime::updateGains() {
  gainsDirty_ = false;
  if (root_) updateGains(*root_, globalVolume_ / 100.0);
}

void Runtime::updateGains(MovieClip& c, double parentGain) {
  // Volumes multiply down the tree: global 50, clip 80 and child 50 give 0.5, 0.4 and 0.2. A clip
  // without a gain stage of its own still passes its factor on.
  double g = parentGain * c.soundVolume() / 100.0;
  if (auto& stage = c.gainStageIfAny()) stage->gain.store(static_cast<float>(g));
  for (auto& [d, child] : c.children_) {
    if (auto m = AsClip(child.get())) {
      updateGains(*m, g);
    } else if (auto& s = child->gainStageIfAny()) {
      s->gain.store(static_cast<float>(g * child->soundVolume() / 100.0));
    }
  }
}

}  // namespace movra::rt
