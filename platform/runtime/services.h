// Services the movie takes from the player besides the display list:
// Sound (gain stages), Color (colour transform), the component framework's
// event dispatcher, the HTTP variables loader, the picture loader and
// opening an address in a new browser window.
//
// Script thread only, except where a backend says otherwise. Replies from
// backends arrive on worker threads and are handed to Runtime::post, so
// scripts see them between frames.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/display.h"
#include "platform/runtime/value.h"

namespace movra::rt {

class Runtime;

// ---- backends -----------------------------------------------------------------

struct HttpReply {
  bool ok = false;       // a reply with status 200..299 arrived
  std::string body;
};

// HTTP GET in the background; done may run on any thread, once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void get(const std::string& url, std::function<void(HttpReply)> done) = 0;
};

// Opens an address in the desktop's browser. False when refused or failed.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual bool open(const std::string& url) = 0;
};

// Runs the desktop's opener with the address as its one argument, no shell.
// Only http:, https: and mailto: addresses are passed on.
class DesktopOpener : public UrlOpener {
 public:
  explicit DesktopOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  bool open(const std::string& url) override;

 private:
  std::string program_;
};

bool IsOpenableUrl(std::string_view url);

// Decodes picture files (PNG, JPEG, GIF); null for anything else. Any thread.
class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;
  virtual PicturePtr decode(const std::string& bytes) = 0;
};

// ---- Sound ------------------------------------------------------------------------

// new Sound() (no target) controls the whole movie; new Sound(clip) the clip
// and its descendants. The volume lives on the clip, so every Sound of one
// clip shares it; after the clip is removed getVolume is unset and setVolume
// does nothing. Volumes are stored truncated, not clamped.
class Sound : public Object {
 public:
  Sound(Runtime* rt, std::shared_ptr<DisplayObject> target);
  void setVolume(double v);
  Value getVolume() const;
  Value get(std::u16string_view name) const override;

 private:
  Runtime* rt_;
  bool global_;
  std::weak_ptr<DisplayObject> target_;
};

// ---- Color ------------------------------------------------------------------------

// The colour control of a clip: setTransform({ra,ga,ba,aa: percent,
// rb,gb,bb,ab: offsets}); fields missing from the record keep their values.
// Multipliers are kept in steps of 1/256, offsets as whole numbers.
class Color : public Object {
 public:
  explicit Color(std::shared_ptr<DisplayObject> target) : target_(std::move(target)) {}
  void setTransform(const Object& record);
  ObjectPtr getTransform() const;
  void setRGB(uint32_t rgb);
  Value getRGB() const;

 private:
  std::weak_ptr<DisplayObject> target_;
};

// ---- event dispatcher -------------------------------------------------------------

// The component framework's dispatcher. Listener lists per event type; a
// listener is a function (called with the source as receiver) or an object
// (its handleEvent, and its method named like the event type unless the type
// is "move", "draw" or "load"). Adding a listener again moves it to the end;
// the last added runs first. dispatchEvent sets evt.target when unset and
// first calls the source's own "<type>Handler".
class EventDispatcher {
 public:
  // Gives obj the members addEventListener, removeEventListener, dispatchEvent.
  static void initialize(const ObjectPtr& obj);
  static void addEventListener(Object& source, std::u16string_view type, const Value& listener);
  static void removeEventListener(Object& source, std::u16string_view type, const Value& listener);
  static void dispatchEvent(Object& source, const ObjectPtr& evt);
  // Convenience: an event record {type, target} plus optional fields.
  static ObjectPtr event(std::u16string_view type);
};

// ---- HTTP variables loader ------------------------------------------------------

// LoadVars: its own members travel as the URL-encoded query of a GET. The
// reply goes to target.onData(raw text), or onData() with no argument when the
// request failed; an empty reply is the empty text. A target without onData
// takes the reply's name=value pairs as members and gets onLoad(success).
class LoadVars : public Object {
 public:
  explicit LoadVars(Runtime* rt) : rt_(rt) {}
  // "GET" only; false when the runtime has no HTTP backend or the method is another.
  bool sendAndLoad(std::u16string_view url, ObjectPtr target, std::u16string_view method = u"GET");
  std::u16string toString() const override;  // name=value&... escaped, newest member first
  static void DefaultOnData(Object& target, const HttpReply& reply);

 private:
  Runtime* rt_;
};

// ---- picture loader ------------------------------------------------------------------

// loadClip(url, clip): a local path, a file: address or http(s) address; the
// picture becomes the clip's content, then listener.onLoadInit(clip); on
// failure listener.onLoadError(clip, "URLNotFound" or "LoadNeverCompleted").
class MovieClipLoader : public Object {
 public:
  explicit MovieClipLoader(Runtime* rt) : rt_(rt) {}
  bool addListener(const Value& l);
  bool loadClip(std::u16string_view url, const ClipPtr& target);
  void dropReferences() override { listeners_.clear(); Object::dropReferences(); }

 private:
  void deliver(std::weak_ptr<MovieClip> target, PicturePtr picture);
  Runtime* rt_;
  std::vector<ObjectPtr> listeners_;
};

// getURL(url, "_blank"): through the runtime's opener. False when refused.
bool GetUrl(Runtime& rt, std::u16string_view url, std::u16string_view window);

}  // namespace movra::rt
