// The player runtime: one loaded movie, its display list, the frame clock,
// input, the stage and the services the movie's code takes from the player.
//
// Driving (all on the one UI/script thread):
//   Runtime rt(services);
//   rt.natives().frameScript(u"root_f4", [](MovieClip& root) { ... });
//   rt.loadMovie(path, &error);            // bytes loaded grow on each tick()
//   loop: rt.tick();                        // posted work, then the frames that are due
//   input: rt.pointerMove(x, y), pointerDown(), pointerUp(), keyDown(vk, ch), keyUp(vk)
//   rt.resize(w, h);                        // the control's client size
// Frame timing: the first frame event is due when the movie starts; each
// next one is due one interval (40 ms at 25 per second) after the previous
// one was due, so a tick that comes a little late or early loses nothing.
// Late by a whole interval or more, the schedule starts again from now:
// frames are not made up. msUntilTick() tells the window when to tick next.
// Events from worker threads reach scripts only through post(), which queues
// them for the next tick: between frames, never inside one; setWake() lets
// the window know (from the posting thread) that a tick is wanted now.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/display.h"
#include "platform/runtime/movie_data.h"
#include "platform/runtime/value.h"

namespace movra::rt {

class ExternalInterface;
class ExternalContainer;
class HttpClient;
class UrlOpener;
class PictureDecoder;
class SharedObject;
class SharedObjectStore;

// Milliseconds for the frame clock and getTimer, and the date. Injected so
// that tests step time exactly.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() = 0;      // monotonic
  virtual double epochMs() = 0;     // the date: ms since 1970 UTC
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(double epochMs = 1.7e12) : epoch_(epochMs) {}
  int64_t nowMs() override { return now_; }
  double epochMs() override { return epoch_ + static_cast<double>(now_); }
  void advance(int64_t ms) { now_ += ms; }

 private:
  int64_t now_ = 0;
  double epoch_;
};

class SystemClock : public Clock {
 public:
  int64_t nowMs() override;
  double epochMs() override;
};

using NativeScript = std::function<void(MovieClip& self)>;

// The pointer's look: hidden after Mouse.hide(), the hand over an enabled
// button with useHandCursor, else the arrow. The window surface applies it
// after input and after each frame.
enum class Cursor { kArrow, kHand, kHidden };

// A native object serviced between frames (a stream). Script thread.
// beforeFrame(): at each frame tick, just before the frame runs; events it
// delivers to the movie run as scripts. movieUnloaded(): the movie that made
// it is being replaced (loadMovie or startMovie again); it stops for good.
// The runtime holds clients weakly.
class FrameClient {
 public:
  virtual ~FrameClient() = default;
  virtual void beforeFrame() = 0;
  virtual void movieUnloaded() = 0;
  // Whether it has something to deliver now; then beforeFrame() also runs
  // at the end of a tick, between frames.
  virtual bool ready() const { return false; }
  // Pictures between frames, at their own times: milliseconds until the
  // next one is due, to the fraction (a picture due at 12.6 ms waits 12.6,
  // not 13; -1: none before the next frame), and showing what is due now
  // (each tick, after the frame). Neither runs a script.
  virtual double msUntilPicture() { return -1; }
  virtual void presentPictures() {}
};

// The movie's native code, bound by name from the movie file: frame scripts
// and the classes of library symbols (run on each new instance, after its
// first frame's children exist). Fill before loading the movie.
class Natives {
 public:
  void frameScript(std::u16string name, NativeScript fn) { scripts_[std::move(name)] = std::move(fn); }
  void symbolClass(std::u16string name, NativeScript fn) { classes_[std::move(name)] = std::move(fn); }
  const NativeScript* findScript(const std::u16string& n) const;
  const NativeScript* findClass(const std::u16string& n) const;

 private:
  std::unordered_map<std::u16string, NativeScript> scripts_;
  std::unordered_map<std::u16string, NativeScript> classes_;
};

// Listener lists with the platform's broadcaster order (registration order).
class Broadcaster {
 public:
  bool addListener(const Value& listener);
  bool removeListener(const Value& listener);
  void broadcast(std::u16string_view event, const Args& args = {});
  void clear() { listeners_.clear(); }

 private:
  std::vector<ObjectPtr> listeners_;
};

class Stage : public Object {
 public:
  explicit Stage(Runtime* rt) : rt_(rt) {}
  // In "noScale" the display size, otherwise the movie's design size.
  double width() const;
  double height() const;
  std::u16string align() const;   // reads back in L, T, R, B order: "TL" -> "LT"
  void setAlign(std::u16string_view a);
  std::u16string scaleMode() const { return scaleMode_; }
  void setScaleMode(std::u16string_view m);
  bool showMenu() const { return showMenu_; }
  void setShowMenu(bool s) { showMenu_ = s; }
  bool addListener(const Value& l) { return listeners_.addListener(l); }
  bool removeListener(const Value& l) { return listeners_.removeListener(l); }
  // Maps the movie's pixels to the display's pixels (scale mode and alignment).
  Matrix matrix() const;
  int displayWidth() const { return w_; }
  int displayHeight() const { return h_; }

  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;
  void dropReferences() override { listeners_.clear(); Object::dropReferences(); }

 private:
  friend class Runtime;
  Runtime* rt_;
  int w_ = 480, h_ = 360;
  unsigned alignFlags_ = 0;  // 1 L, 2 T, 4 R, 8 B
  std::u16string scaleMode_ = u"showAll";
  bool showMenu_ = true;
  Broadcaster listeners_;
};

class Key : public Object {
 public:
  bool addListener(const Value& l) { return listeners_.addListener(l); }
  bool removeListener(const Value& l) { return listeners_.removeListener(l); }
  int getCode() const { return code_; }
  int getAscii() const { return ascii_; }
  bool isDown(int code) const;
  void dropReferences() override { listeners_.clear(); Object::dropReferences(); }

 private:
  friend class Runtime;
  Broadcaster listeners_;
  int code_ = 0, ascii_ = 0;
  std::vector<int> down_;
};

class Mouse : public Object {
 public:
  bool addListener(const Value& l) { return listeners_.addListener(l); }
  bool removeListener(const Value& l) { return listeners_.removeListener(l); }
  // Not counted: one show() undoes any number of hide() calls.
  void hide() { hidden_ = true; }
  void show() { hidden_ = false; }
  bool hidden() const { return hidden_; }
  void dropReferences() override { listeners_.clear(); Object::dropReferences(); }

 private:
  friend class Runtime;
  Broadcaster listeners_;
  bool hidden_ = false;
};

// Backends the runtime reaches the outside through; any may be null (then
// the service reports failure or does nothing).
struct Services {
  Clock* clock = nullptr;  // null: the system clock
  HttpClient* http = nullptr;
  UrlOpener* opener = nullptr;
  PictureDecoder* pictures = nullptr;
  ExternalContainer* container = nullptr;
  // Folder of the settings store; empty: the per-user data folder.
  std::string storeDir;
};

class Runtime {
 public:
  explicit Runtime(Services services = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Natives& natives() { return natives_; }
  const Services& services() const { return services_; }

  // Starts reading a movie file; it is read a chunk per tick and started
  // once complete and verified. False (with a message) when the file cannot
  // be opened; a damaged or foreign file is reported through error() and
  // onLoadError once read.
  bool loadMovie(const std::string& path, std::string* error);
  // Starts a movie already in memory (tests, the embedded resource).
  bool startMovie(MovieDataPtr movie, std::string url, double bytesTotal, std::string* error);
  std::function<void(const std::string& message)> onLoadError;
  const std::string& error() const { return error_; }
  double bytesLoaded() const { return bytesLoaded_; }
  double bytesTotal() const { return bytesTotal_; }
  const std::u16string& url() const { return url_; }
  const MovieDataPtr& movie() const { return movie_; }
  ClipPtr root() const { return root_; }

  Stage& stage() { return *stage_; }
  Key& key() { return *key_; }
  Mouse& mouse() { return *mouse_; }
  ExternalInterface& externalInterface() { return *external_; }
  SharedObjectStore& sharedObjects() { return *store_; }
  // SharedObject.getLocal(name): null for a name the platform refuses.
  std::shared_ptr<SharedObject> sharedObject(std::u16string_view name);

  // getTimer(): ms since the runtime started. date: ms since 1970.
  int getTimer() const;
  double dateMs() const;
  double random();  // [0, 1)
  int frameIntervalMs() const;
  uint64_t framesRun() const { return framesRun_; }

  // A tick that comes while a script runs (a box shown from inside the
  // movie's call to its container runs the window's messages) does nothing:
  // frames, posted work and the streams wait until the script has returned.
  void tick();
  void runFrame();
  // Milliseconds until tick() has work (the next frame, or a client's next
  // picture): 0 when posted work or a movie's bytes wait, -1 when no movie
  // runs (only posted work would wake it) or while a script runs (the window
  // asks again once its messages ran). Exact: the same to the fraction of
  // a millisecond, for a window whose timer can wait that precisely.
  int64_t msUntilTick();
  double msUntilTickExact();
  // Called from the thread that posts (any thread) after work was posted;
  // keep it short and thread-safe. Null: none. Replacing it waits for a
  // call in flight.
  void setWake(std::function<void()> wake);
  // When the frame after one due at `due` is due, for a tick at `now`.
  static int64_t NextFrameDue(int64_t due, int64_t now, int interval);
  void pointerMove(double x, double y);  // display pixels
  void pointerDown();
  void pointerUp();
  // The pointer left the display area: the hovered button rolls out and no
  // button is under the pointer until it moves in again (_xmouse keeps the
  // last position).
  void pointerLeave();
  // The wheel turned over the display: Mouse listeners get onMouseWheel with
  // the turn in notches, positive away from the user.
  void pointerWheel(double notches);
  // keyCode: virtual key code (space 32, enter 13, arrows 37..40); ch: the
  // typed character or 0.
  void keyDown(int keyCode, char16_t ch);
  void keyUp(int keyCode);
  void resize(int width, int height);
  Point pointer() const { return pointer_; }
  // The pointer's look the movie asks for (see Cursor).
  Cursor cursor() const;
  bool handCursor() const { return cursor() == Cursor::kHand; }
  // The button that takes the pointer where it is (disabled ones too), or
  // null: none there, or the pointer is outside the display area.
  ClipPtr buttonUnderPointer() const;

  // Any thread: fn runs on the script thread at the next tick.
  void post(std::function<void()> fn);
  void runPosted();
  // A post function that backends may keep and call from any thread; it
  // drops the work once the runtime is gone.
  std::function<void(std::function<void()>)> poster() const;
  // Keeps an object alive while a backend works for it (requests in flight);
  // release() hands it back once, null afterwards.
  uint64_t hold(ObjectPtr o);
  ObjectPtr release(uint64_t id);

  // Focus of text fields (Selection).
  void setFocus(TextField* field);
  TextField* focus() const { return focus_.lock().get(); }

  // Frame clients of the running movie (see FrameClient).
  void addFrameClient(std::weak_ptr<FrameClient> client) { frameClients_.push_back(std::move(client)); }
  // State a backend library keeps beside this runtime (the streams' sound
  // device), found by the library's own key; destroyed after the movie.
  std::shared_ptr<void>& attachment(const std::string& key) { return attachments_[key]; }

  // Runs fn as a script (queued frame actions follow when it ends).
  void runScript(const std::function<void()>& fn);
  // The global Sound volume (percent, not clamped).
  int globalVolume() const { return globalVolume_; }
  void setGlobalVolume(int v) { globalVolume_ = v; updateGains(); }
  // Volumes changed: recompute every gain stage.
  void updateGains();
  // The tree changed (a clip placed or removed): gains are recomputed when
  // the queued actions have run, the frame's clip order at the next frame.
  void treeChanged() {
    gainsDirty_ = clipsDirty_ = true;
    ++displayEpoch_;
    ++pathsEpoch_;
  }
  // A name or the order of names changed: dotted paths may lead elsewhere.
  void pathsChanged() { ++pathsEpoch_; }
  // Changes whenever a dotted path may lead elsewhere: what was found by one
  // is still what it finds while this stays the same.
  std::uint64_t pathsEpoch() const { return pathsEpoch_; }
  // The object a dotted path of instance names leads to from `from`, or null;
  // kept until the tree or a name changes.
  std::shared_ptr<DisplayObject> resolvePath(const std::shared_ptr<DisplayObject>& from,
                                             std::u16string_view dotted);
  // A clip started or ended doing something in a frame (a handler for the
  // frame event, a playing timeline).
  void clipsChanged() { clipsDirty_ = true; }
  // Something that decides which button the pointer is over changed (a
  // place, a size, visibility, a picture, button handlers, the order).
  void displayChanged() { ++displayEpoch_; }
  uint64_t displayEpoch() const { return displayEpoch_; }
  void paintChanged() { ++paintEpoch_; }
  // Changes with everything above and with what shows without moving (an
  // alpha, a colour transform, smoothing); not with texts or with the
  // pictures a video's source hands out, which are looked at each time.
  uint64_t paintEpoch() const { return displayEpoch_ + paintEpoch_; }
  void allowDomain(std::u16string domain) { allowedDomains_.push_back(std::move(domain)); }
  const std::vector<std::u16string>& allowedDomains() const { return allowedDomains_; }

  // Internals used by the display list and the services.
  uint64_t nextSerial() { return ++serial_; }
  void queueAction(std::function<void()> fn) { actions_.push_back(std::move(fn)); }
  void drainActions();
  // Runs queued actions unless a script or event is already running.
  void drainIfIdle();
  std::shared_ptr<DisplayObject> createItem(const Item& item);
  ClipPtr instantiate(uint32_t symbolIndex, const Item* item);
  int symbolByLinkage(std::u16string_view name) const;
  const NativeScript* frameScriptOf(uint32_t symbol, int frame) const;
  void forgetClip(DisplayObject* obj);  // the clip left the stage

 private:
  struct Pending;
  // Marks a script or event in progress; queued frame actions run when the
  // outermost one ends.
  struct ScriptScope {
    Runtime& rt;
    explicit ScriptScope(Runtime& r) : rt(r) { ++rt.eventDepth_; }
    ~ScriptScope() {
      if (--rt.eventDepth_ == 0) rt.drainActions();
    }
  };
  void loadChunk();
  void finishLoad();
  bool bindNatives(std::string* error);
  void allClips(MovieClip& c, std::vector<MovieClip*>& out);
  ClipPtr pickButton(MovieClip& c, const Matrix& world, Point p) const;
  std::shared_ptr<TextField> pickText(MovieClip& c, Point p) const;
  void broadcastMouse(std::u16string_view event);
  void updateHover();
  void rollOver(const ClipPtr& target);
  void fire(const ClipPtr& c, std::u16string_view event);
  void collectKeyPress(MovieClip& c, int code,
                       std::vector<std::pair<ClipPtr, std::function<void()>>>& out);
  void updateGains(MovieClip& c, double parentGain);
  void pumpFrameClients(bool readyOnly);
  void presentPictures();
  void unloadFrameClients();

  Heap heap_;
  std::unordered_map<std::string, std::shared_ptr<void>> attachments_;
  std::vector<std::weak_ptr<FrameClient>> frameClients_;
  Services services_;
  std::unique_ptr<Clock> ownClock_;
  Clock* clock_;
  bool gainsDirty_ = true;
  bool clipsDirty_ = true;
  uint64_t displayEpoch_ = 0;
  uint64_t paintEpoch_ = 0;
  uint64_t pathsEpoch_ = 0;
  using PathsFrom = std::unordered_map<std::u16string, std::weak_ptr<DisplayObject>, NameHash, std::equal_to<>>;
  std::unordered_map<const DisplayObject*, PathsFrom> paths_;
  uint64_t pathsSeen_ = 0;  // the epoch paths_ holds for
  // The pointer's look asks for the button under the pointer after every
  // frame; the answer holds until the pointer, the stage or the display moves.
  struct CursorPick {
    uint64_t epoch = ~uint64_t{0};
    Point at;
    Matrix stage;
    std::weak_ptr<MovieClip> target;
  };
  mutable CursorPick cursorPick_;
  // The clips that do something in a frame (a frame event handler or a
  // playing timeline of more than one frame), newest first, as of the last
  // change to either or to the tree. Weak: a clip removed since is gone or
  // detached, and skipped.
  std::vector<std::weak_ptr<MovieClip>> frameOrder_;
  int64_t startMs_ = 0;
  int64_t nextFrameAt_ = 0;
  Natives natives_;
  std::shared_ptr<Stage> stage_;
  std::shared_ptr<Key> key_;
  std::shared_ptr<Mouse> mouse_;
  std::unique_ptr<ExternalInterface> external_;
  std::unique_ptr<SharedObjectStore> store_;
  MovieDataPtr movie_;
  std::vector<std::vector<const NativeScript*>> scripts_;
  std::vector<const NativeScript*> classes_;
  ClipPtr root_;
  std::u16string url_;
  std::string error_;
  double bytesLoaded_ = 0, bytesTotal_ = 0;
  std::unique_ptr<Pending> pending_;
  std::deque<std::function<void()>> actions_;
  bool draining_ = false;
  int eventDepth_ = 0;
  uint64_t serial_ = 0;
  uint64_t framesRun_ = 0;
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::function<void()>> items;
    std::function<void()> wake;
    void push(std::function<void()> fn);
  };
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::unordered_map<uint64_t, ObjectPtr> held_;
  uint64_t nextHold_ = 0;
  Point pointer_{-1, -1};
  bool pointerInside_ = true;  // false after pointerLeave until the next move
  bool buttonDown_ = false;
  std::weak_ptr<MovieClip> hovered_, pressed_;
  bool pressedInside_ = false;
  std::weak_ptr<TextField> focus_;
  std::mt19937 random_;
  std::vector<std::u16string> allowedDomains_;
  int globalVolume_ = 100;
};

}  // namespace movra::rt
