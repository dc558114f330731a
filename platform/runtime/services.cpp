/*
 * Gives scripts their links out of the player: opening URLs, sound volume, color transforms, event
 * listeners, variable loading and picture loading. Sound and Color hold their target weakly and
 * look it up at each use, so a call on a target that has gone changes nothing. The two loaders
 * share one pattern: park an object in the runtime under an id, start the work, then take the
 * object back by that id in a posted task, where script handlers run. Services such as the opener,
 * HTTP client and picture decoder may be null, and a request that needs one then fails.
 */
#include "platform/runtime/services.h"

#include <cmath>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "platform/fs/atomic_file.h"
#include "platform/runtime/runtime.h"
#include "platform/text/utf.h"

extern char** environ;

namespace movra::rt {

// ---- opener -----------------------------------------------------------------------

bool IsOpenableUrl(std::string_view url) {
  auto starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  if (!(starts("http://") || starts("https://") || starts("mailto:"))) return false;
  // Spaces, control characters and DEL reject the whole URL; bytes from 128 up pass, so raw UTF-8
  // is accepted.
  for (unsigned char c : url)
    if (c <= ' ' || c == 127) return false;
  return true;
}

// True means the program was started, not that it showed the URL; its exit status is dropped. The
// URL goes as a single argument with no shell between, so characters such as & or ; need no
// quoting.
bool DesktopOpener::open(const std::string& url) {
  if (!IsOpenableUrl(url)) return false;
  std::string prog = program_;
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Reaped in the background so the opener never becomes a zombie.
  try {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } catch (const std::exception&) {  // no thread to be had: reaped at exit
  }
  return true;
}

bool GetUrl(Runtime& rt, std::u16string_view url, std::u16string_view window) {
  (void)window;  // every window is a new browser window here
  UrlOpener* o = rt.services().opener;
  return o && o->open(text::ToUtf8(url));
}

// ---- Sound ------------------------------------------------------------------------

Sound::Sound(Runtime* rt, std::shared_ptr<DisplayObject> target)
    : rt_(rt), global_(!target), target_(target) {}

// Whether a sound is global is settled at construction by the lack of a target. One whose clip has
// since died does not turn global: its setVolume does nothing and its getVolume gives undefined.
void Sound::setVolume(double v) {
  int vol = ToInt32(v);
  if (global_) return rt_->setGlobalVolume(vol);
  auto t = target_.lock();
  if (t && t->onStage()) t->setSoundVolume(vol);
}

Value Sound::getVolume() const {
  if (global_) return rt_->globalVolume();
  auto t = target_.lock();
  if (!t || !t->onStage()) return {};
  return t->soundVolume();
}

Value Sound::get(std::u16string_view name) const {
  if (name == u"volume") return getVolume();
  return Object::get(name);
}

// ---- Color ------------------------------------------------------------------------

namespace {
// Cuts a percentage down to steps of 1/256, toward zero: 33 gives 84.48, then 84/256 = 0.328125,
// so getTransform reads back 32.8125 rather than 33.
double Fixed88(double percent) { return std::trunc(percent * 256 / 100) / 256; }
// Wraps an offset to 16 signed bits: 40000 becomes -25536.
double Offset(double v) { return static_cast<double>(static_cast<int16_t>(ToInt32(v))); }
}  // namespace

// The names cross over here: script "ra" is the red percentage kept in rm, while script "rb" is
// the red offset kept in the field ra. Keys missing from r leave their fields as they were.
void Color::setTransform(const Object& r) {
  auto t = target_.lock();
  if (!t) return;
  ColorTransform& c = t->colorTransform();
  auto mult = [&](std::u16string_view k, double& field) {
    if (r.has(k)) field = Fixed88(r.get(k).toNumber());
  };
  auto off = [&](std::u16string_view k, double& field) {
    if (r.has(k)) field = Offset(r.get(k).toNumber());
  };
  mult(u"ra", c.rm); mult(u"ga", c.gm); mult(u"ba", c.bm); mult(u"aa", c.am);
  off(u"rb", c.ra); off(u"gb", c.ga); off(u"bb", c.ba); off(u"ab", c.aa);
}

ObjectPtr Color::getTransform() const {
  auto o = MakeObject();
  auto t = target_.lock();
  ColorTransform c = t ? t->colorTransform() : ColorTransform();
  o->set(u"ra", c.rm * 100); o->set(u"ga", c.gm * 100); o->set(u"ba", c.bm * 100); o->set(u"aa", c.am * 100);
  o->set(u"rb", c.ra); o->set(u"gb", c.ga); o->set(u"bb", c.ba); o->set(u"ab", c.aa);
  return o;
}

// Zero multipliers drop the clip's own colors, so the offsets alone decide the result: 0xFF8000
// stores 255, 128 and 0. Alpha is left alone.
void Color::setRGB(uint32_t rgb) {
  auto t = target_.lock();
  if (!t) return;
  ColorTransform& c = t->colorTransform();
  c.rm = c.gm = c.bm = 0;
  c.ra = (rgb >> 16) & 255; c.ga = (rgb >> 8) & 255; c.ba = rgb & 255;
}

// Built from the offsets only; the multipliers play no part. After setRGB it gives the same color
// back.
Value Color::getRGB() const {
  auto t = target_.lock();
  if (!t) return {};
  const ColorTransform& c = t->colorTransform();
  return static_cast<double>(static_cast<uint32_t>(c.ra) << 16 | static_cast<uint32_t>(c.ga) << 8 |
                             static_cast<uint32_t>(c.ba));
}

// ---- EventDispatcher --------------------------------------------------------------

namespace {
std::u16string QueueName(std::u16string_view type) { return u"__q_" + std::u16string(type); }
}  // namespace

void EventDispatcher::initialize(const ObjectPtr& obj) {
  // The three functions are stored on obj itself, so a strong pointer in them would form a cycle
  // and obj would never be freed.
  std::weak_ptr<Object> weak = obj;
  obj->setHidden(u"addEventListener", MakeFunction([weak](const Args& a) {
    if (auto o = weak.lock(); o && a.size() >= 2) addEventListener(*o, a[0].toString(), a[1]);
  }));
  obj->setHidden(u"removeEventListener", MakeFunction([weak](const Args& a) {
    if (auto o = weak.lock(); o && a.size() >= 2) removeEventListener(*o, a[0].toString(), a[1]);
  }));
  obj->setHidden(u"dispatchEvent", MakeFunction([weak](const Args& a) {
    if (auto o = weak.lock(); o && !a.empty() && a[0].isObject()) dispatchEvent(*o, a[0].object());
  }));
}

void EventDispatcher::addEventListener(Object& source, std::u16string_view type, const Value& l) {
  if (!l.isObject()) return;
  // Removing first keeps a listener in the queue at most once; adding it again moves it to the
  // end, which dispatchEvent calls first.
  removeEventListener(source, type, l);
  auto q = source.get(QueueName(type)).as<Array>();
  if (!q) {
    q = MakeArray();
    source.setHidden(QueueName(type), q);
  }
  q->push(l);
}

void EventDispatcher::removeEventListener(Object& source, std::u16string_view type, const Value& l) {
  auto q = source.get(QueueName(type)).as<Array>();
  if (!q) return;
  auto& items = q->items();
  for (auto it = items.begin(); it != items.end(); ++it)
    if (StrictEquals(*it, l)) {
      items.erase(it);
      return;
    }
}

// Order matters to scripts: the source's own handler ("click" calls clickHandler) runs first, then
// the listeners, newest first. The queue is copied after that handler, so its changes count at
// once, while a listener removed by another listener still gets this event.
void EventDispatcher::dispatchEvent(Object& source, const ObjectPtr& evt) {
  if (evt->get(u"target").isUndefined()) evt->set(u"target", source.self());
  std::u16string type = evt->get(u"type").toString();
  source.call(type + u"Handler", {evt});
  auto q = source.get(QueueName(type)).as<Array>();
  if (!q) return;
  auto listeners = q->items();  // removals during the dispatch are tolerated
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    if (auto f = it->as<Function>()) {
      f->invoke(&source, {evt});
      continue;
    }
    auto o = it->object();
    if (!o) continue;
    o->call(u"handleEvent", {evt});
    // For these three types an object listener gets handleEvent alone; for others the method named
    // after the type follows.
    if (type != u"move" && type != u"draw" && type != u"load") o->call(type, {evt});
  }
}

ObjectPtr EventDispatcher::event(std::u16string_view type) {
  auto e = MakeObject();
  e->set(u"type", std::u16string(type));
  return e;
}

// ---- LoadVars -------------------------------------------------------------------

std::u16string LoadVars::toString() const {
  std::u16string out;
  for (const auto& k : keys()) {
    Value v = get(k);
    // Functions are skipped so that handlers such as onData stay out of the query.
    if (v.isFunction()) continue;
    if (!out.empty()) out += u'&';
    out += Escape(k) + u'=' + Escape(v.toString());
  }
  return out;
}

// False means no request was made. The query joins with ? or, if the URL already has one, with &:
// "p?x=1" plus a=2 gives "p?x=1&a=2".
bool LoadVars::sendAndLoad(std::u16string_view url, ObjectPtr target, std::u16string_view method) {
  HttpClient* http = rt_->services().http;
  if (!http || method != u"GET" || !target) return false;
  std::u16string full(url);
  std::u16string query = toString();
  if (!query.empty()) full += (full.find(u'?') == std::u16string::npos ? u"?" : u"&") + query;
  uint64_t id = rt_->hold(target);
  auto post = rt_->poster();
  Runtime* rt = rt_;
  // The HTTP callback only posts; the target is touched inside the posted task.
  http->get(text::ToUtf8(full), [post, id, rt](HttpReply reply) {
    post([rt, id, reply = std::move(reply)] {
      auto t = rt->release(id);
      if (!t) return;
      // A script onData replaces the default parsing entirely; it gets the body text, or no
      // argument when the request failed.
      if (!t->get(u"onData").isFunction()) return LoadVars::DefaultOnData(*t, reply);
      if (reply.ok) t->call(u"onData", {Value(text::ToUtf16(reply.body))});
      else t->call(u"onData");
    });
  });
  return true;
}

// Without an onData of its own the target takes the reply's name=value
// pairs as members, then onLoad(success).
void LoadVars::DefaultOnData(Object& target, const HttpReply& reply) {
  // Pairs are split before unescaping, so an escaped & or = stays inside its value. "a=1&&b" sets
  // a to "1", skips the empty pair and sets b to an empty string; "k=x=y" splits at the first =
  // only. Members are set before onLoad so the handler can read them.
  if (reply.ok) {
    std::u16string body = text::ToUtf16(reply.body);
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t amp = body.find(u'&', at);
      std::u16string pair = body.substr(at, amp == std::u16string::npos ? std::u16string::npos : amp - at);
      std::size_t eq = pair.find(u'=');
      if (!pair.empty())
        target.set(Unescape(pair.substr(0, eq)),
                   eq == std::u16string::npos ? Value(u"") : Value(Unescape(pair.substr(eq + 1))));
      if (amp == std::u16string::npos) break;
      at = amp + 1;
    }
  }
  target.call(u"onLoad", {reply.ok});
}

// ---- MovieClipLoader --------------------------------------------------------------

bool MovieClipLoader::addListener(const Value& l) {
  auto o = l.object();
  if (!o) return false;
  listeners_.push_back(o);
  return true;
}

// A target that died or left the stage meanwhile ends the load without telling any listener. A
// null picture stands for a failed read, a failed decode or no decoder alike.
void MovieClipLoader::deliver(std::weak_ptr<MovieClip> weak, PicturePtr picture) {
  auto target = weak.lock();
  if (!target || !target->onStage()) return;
  // Listeners may add others while being called, so the loop runs over a copy.
  auto copy = listeners_;
  if (!picture) {
    for (auto& l : copy) l->call(u"onLoadError", {target, u"LoadNeverCompleted"});
    return;
  }
  target->setPicture(std::move(picture));
  for (auto& l : copy) l->call(u"onLoadInit", {target});
}

// True means the load was taken on; a read or decode failure comes later as onLoadError. The
// loader is held until finish runs, but the clip only weakly, so a pending load does not keep it
// alive.
bool MovieClipLoader::loadClip(std::u16string_view url16, const ClipPtr& target) {
  if (!target) return false;
  std::string url = text::ToUtf8(url16);
  PictureDecoder* dec = rt_->services().pictures;
  std::weak_ptr<MovieClip> weak = target;
  uint64_t self = rt_->hold(shared_from_this());
  Runtime* rt = rt_;
  auto finish = [rt, self, weak, dec](std::optional<std::string> bytes) {
    auto me = std::static_pointer_cast<MovieClipLoader>(rt->release(self));
    if (!me) return;
    PicturePtr pic = bytes && dec ? dec->decode(*bytes) : nullptr;
    me->deliver(weak, pic);
  };
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
    HttpClient* http = rt_->services().http;
    if (!http) return false;
    auto post = rt_->poster();
    http->get(url, [post, finish](HttpReply r) {
      post([finish, r = std::move(r)] { finish(r.ok ? std::optional<std::string>(r.body) : std::nullopt); });
    });
    return true;
  }
  if (url.rfind("file://", 0) == 0) url = url.substr(7);
  std::string bytes;
  // The file is read at once, with a limit of 32 MiB (33554432 bytes), but its result goes through
  // post so that it reaches listeners the same way as an HTTP reply.
  bool ok = fs::ReadSmallFile(url, 32u << 20, bytes) == fs::ReadStatus::kOk;
  rt_->post([finish, ok, bytes = std::move(bytes)] {
    finish(ok ? std::optional<std::string>(bytes) : std::nullopt);
  });
  return true;
}

}  // namespace movra::rt
