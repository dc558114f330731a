// The display list: clips with children at depths, shapes, text fields,
// video display objects and loaded pictures.
//
// Movie code reads like the movie's scripts:
//   auto bar = root->clip(u"bar_mc");
//   bar->clip(u"start_mc")->gotoAndStop(u"kkk");
//   bar->setX(0.5);  or  bar->set(u"_x", 0.5);
//   root->on(u"onEnterFrame", [=] { ... });
// Built-in properties (_x, _width, _currentframe, ...) are reachable both as
// typed calls and through get/set by name; other names are dynamic members,
// then child instances.
//
// Threads: the script thread only. Ownership: a parent owns its children; a
// removed clip stays a valid object but is off the stage (onStage() false)
// and ignores timeline calls.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/geometry.h"
#include "platform/runtime/movie_data.h"
#include "platform/runtime/value.h"

namespace movra::rt {

class Runtime;
class MovieClip;
class TextField;
class Video;
using ClipPtr = std::shared_ptr<MovieClip>;

// A decoded picture (loaded image or video frame), 0xAARRGGBB rows: its own
// `pixels`, or rows kept by someone else (a stream's picture, handed over
// rather than copied) that stay valid while `owner` lives.
struct Picture {
  int width = 0, height = 0;
  std::vector<Argb> pixels;  // width x height, unless external is set
  bool opaque = false;  // every alpha is 255 (video frames): drawn without blending
  PixelOffset added{};  // already added to the pixels by the source's conversion
  const Argb* external = nullptr;
  int stride = 0;  // bytes from one external row to the next
  std::shared_ptr<const void> owner;
  const Argb* data() const { return external ? external : pixels.data(); }
  int bytesPerLine() const { return external ? stride : width * 4; }
};
using PicturePtr = std::shared_ptr<const Picture>;

// The gain an audio path applies for one clip: the product of the global
// volume and the volumes of the clip and its ancestors, 1 = unity. Written on
// the script thread, read from any thread.
struct GainStage {
  std::atomic<float> gain{1.0f};
};

// Where a Video display object gets its frames (a stream). Called on the
// script thread when drawing; width and height are the display pixels the
// picture will cover, so a source can convert its frames straight to that
// size (the renderer then only copies them). Null: keep the last picture.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual PicturePtr currentPicture(int width, int height) = 0;
  // The Video's smoothing, told before each currentPicture (a source that
  // scales its frames itself uses it).
  virtual void setSmoothing(bool) {}
  // The offsets of the colour transform it is drawn with, when that only
  // adds (the brightness), told the same way: a source that converts its
  // frames can add them there and say so in Picture::added.
  virtual void setOffset(const PixelOffset&) {}
  // A Video now shows this source (a source that shows pictures between
  // frames does so only while one of its Videos can be seen).
  virtual void attachedTo(const std::shared_ptr<Video>&) {}
};

// Something whose sound plays through a display object's gain stage (a
// stream). attachAudio hands it the stage; a source follows one object at a
// time. Script thread.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual void audioAttached(std::shared_ptr<GainStage> stage) = 0;
  // Sent by the object it was attached to; ignored when it has moved on.
  virtual void audioDetached(const GainStage* stage) = 0;
};

class DisplayObject : public Object {
 public:
  enum class Type { kClip, kShape, kText, kVideo };
  DisplayObject(Runtime* rt, Type type);

  Type type() const { return type_; }
  Runtime& runtime() const { return *rt_; }
  const std::u16string& name() const { return name_; }
  void setName(std::u16string n);
  MovieClip* parent() const { return parent_; }
  int depth() const { return depth_; }
  bool onStage() const;
  uint64_t serial() const { return serial_; }

  double x() const { return x_; }
  double y() const { return y_; }
  void setX(double v);
  void setY(double v);
  double xscale() const { return xscale_; }
  double yscale() const { return yscale_; }
  void setXscale(double v) { if (v == v) assign(xscale_, v); }
  void setYscale(double v) { if (v == v) assign(yscale_, v); }
  double rotation() const { return rotation_; }
  void setRotation(double v);
  double alpha() const { return alpha_; }
  void setAlpha(double v) {
    if (v == v && Update(alpha_, v)) paintChanged();
  }
  bool visible() const { return visible_; }
  void setVisible(bool v) { assign(visible_, v); }
  // Size of the bounds as the parent sees them; setting rescales the bounds.
  virtual double width() const;
  virtual double height() const;
  virtual void setWidth(double w);
  virtual void setHeight(double h);

  Matrix matrix() const;
  Matrix worldMatrix() const;  // to stage pixels
  // Written through: counts as a change to what is drawn.
  ColorTransform& colorTransform() {
    paintChanged();
    return cxform_;
  }
  const ColorTransform& colorTransform() const { return cxform_; }
  ColorTransform worldColorTransform() const;

  // Own content and children, in own coordinates.
  virtual Rect contentBounds() const = 0;
  // Bounds in the coordinates of `space` (null: the stage).
  Rect boundsIn(const DisplayObject* space) const;
  // Whether the drawn shape covers a stage point (picking, hitTest with shapeFlag).
  bool coversStagePoint(Point stage) const { return covers(stage, worldMatrix()); }

  double xmouse() const;
  double ymouse() const;
  // x, y in _root coordinates.
  bool hitTest(double x, double y, bool shapeFlag = false) const;
  bool hitTest(const DisplayObject& other) const;
  std::u16string target() const;  // "_level0.bar_mc.start_mc"

  int soundVolume() const { return soundVolume_; }
  void setSoundVolume(int v);
  std::shared_ptr<GainStage> gainStage();
  const std::shared_ptr<GainStage>& gainStageIfAny() const { return gain_; }
  // attachAudio(source): its sound goes through this object's gain stage;
  // null detaches what was attached here.
  void attachAudio(const std::shared_ptr<AudioSource>& source);

  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;
  std::u16string toString() const override { return target(); }

 protected:
  // coversStagePoint with the world matrix known (a clip hands its own down
  // to its children instead of each walking up to the stage).
  virtual bool covers(Point stage, const Matrix& world) const;
  // Sets what decides where the object is hit, telling the runtime when it
  // changes (the pointer's look is kept until then).
  template <class T, class V>
  void assign(T& field, V&& v) {
    if (Update(field, std::forward<V>(v))) displayChanged();
  }
  // Sets field; whether that changed it.
  template <class T, class V>
  static bool Update(T& field, V&& v) {
    if (field == v) return false;
    field = std::forward<V>(v);
    return true;
  }
  void displayChanged();
  void paintChanged();  // a change that shows but moves nothing
  bool getBuiltin(std::u16string_view name, Value& out) const;
  bool setBuiltin(std::u16string_view name, const Value& v);

 private:
  friend class MovieClip;
  Runtime* rt_;
  Type type_;
  std::u16string name_;
  MovieClip* parent_ = nullptr;
  int depth_ = 0;
  uint32_t itemId_ = 0;  // the timeline item that placed it; 0: placed by script
  uint64_t serial_;
  double x_ = 0, y_ = 0, xscale_ = 100, yscale_ = 100, rotation_ = 0, alpha_ = 100;
  bool visible_ = true;
  ColorTransform cxform_;
  int soundVolume_ = 100;
  std::shared_ptr<GainStage> gain_;
  std::weak_ptr<AudioSource> audio_;
};

// A shape's box in its own pixels, strokes included.
Rect ShapeBounds(const ShapeDef& s);

class Shape : public DisplayObject {
 public:
  Shape(Runtime* rt, const ShapeDef* def) : DisplayObject(rt, Type::kShape), def_(def) {}
  const ShapeDef& def() const { return *def_; }
  Rect contentBounds() const override;  // ShapeBounds(def()), worked out once

 protected:
  bool covers(Point stage, const Matrix& world) const override;

 private:
  const ShapeDef* def_;  // owned by the movie data, which outlives the runtime's clips
  mutable std::optional<Rect> bounds_;
};

// A run of text with one look, from plain text or simple HTML.
struct TextRun {
  std::u16string text;  // may hold '\n'
  Argb color;
  double size;
  bool bold;
  std::u16string font;
};

class TextField : public DisplayObject {
 public:
  TextField(Runtime* rt, const TextDef& def);
  const TextDef& format() const { return def_; }
  TextDef& format() { return def_; }
  // The shown text: the bound variable's value when it is set.
  std::u16string text() const;
  void setText(std::u16string t);
  std::u16string htmlText() const;
  void setHtmlText(std::u16string t);
  std::vector<TextRun> runs() const;  // masked for password fields
  bool focused() const;

  // Typing into an input field (with the focus): honours maxChars.
  void typeChar(char16_t c);
  void backspace();

  double width() const override { return def_.w; }
  double height() const override { return def_.h; }
  void setWidth(double w) override { if (w >= 0) assign(def_.w, w); }
  void setHeight(double h) override { if (h >= 0) assign(def_.h, h); }
  Rect contentBounds() const override { return Rect::Of(def_.x, def_.y, def_.w, def_.h); }

  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;

  void bindVariable();  // on placement: an unset variable takes the field's text

 private:
  Value variableValue() const;
  void setVariable(const std::u16string& t);
  TextDef def_;
  std::u16string raw_;  // plain text, or the HTML source when def_.html
};

class Video : public DisplayObject {
 public:
  Video(Runtime* rt, const VideoDef& def) : DisplayObject(rt, Type::kVideo), def_(def) {}
  void attachVideo(std::shared_ptr<VideoSource> src);
  // On the stage, and it and every parent visible.
  bool seen() const;
  const std::shared_ptr<VideoSource>& source() const { return source_; }
  // The last picture stays until clear() or a new picture arrives.
  PicturePtr picture(int drawWidth, int drawHeight, const PixelOffset& offset = {});
  void clear() { last_.reset(); source_.reset(); }
  void dropReferences() override { clear(); DisplayObject::dropReferences(); }
  bool smoothing() const { return smoothing_; }
  void setSmoothing(bool s) {
    if (Update(smoothing_, s)) paintChanged();
  }
  const VideoDef& box() const { return def_; }
  Rect contentBounds() const override { return Rect::Of(def_.x, def_.y, def_.w, def_.h); }
  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;

 private:
  VideoDef def_;
  std::shared_ptr<VideoSource> source_;
  PicturePtr last_;
  bool smoothing_ = false;
};

class MovieClip : public DisplayObject {
 public:
  // symbol may be null for an empty clip (createEmptyMovieClip).
  MovieClip(Runtime* rt, const SymbolDef* symbol, uint32_t symbolIndex);
  ~MovieClip() override;  // children that outlive it are told they have no parent

  // Children by instance name; null when missing or of another type.
  std::shared_ptr<DisplayObject> child(std::u16string_view name) const;
  ClipPtr clip(std::u16string_view name) const;
  std::shared_ptr<TextField> textField(std::u16string_view name) const;
  std::shared_ptr<Video> video(std::u16string_view name) const;
  // Dotted path of instance names: path(u"bar_mc.bar.btn").
  ClipPtr path(std::u16string_view dotted) const;
  const std::map<int, std::shared_ptr<DisplayObject>>& children() const { return children_; }
  ClipPtr root() const;

  int currentFrame() const { return frame_; }
  int totalFrames() const;
  bool playing() const { return playing_; }
  // A number (or numeric text) is a frame; other text is a label (case-insensitive).
  void gotoAndStop(const Value& frame);
  void gotoAndPlay(const Value& frame);
  void play() { setPlaying(true); }
  void stop() { setPlaying(false); }
  void nextFrame();
  void prevFrame();
  int frameOfLabel(std::u16string_view label) const;  // 0: unknown

  ClipPtr duplicateMovieClip(std::u16string_view name, int depth);
  void removeMovieClip();
  void swapDepths(int depth);
  void swapDepths(DisplayObject& other);
  int getNextHighestDepth() const;
  int getDepth() const { return depth(); }
  ClipPtr createEmptyMovieClip(std::u16string_view name, int depth);
  ClipPtr attachMovie(std::u16string_view linkage, std::u16string_view name, int depth);
  std::shared_ptr<TextField> createTextField(std::u16string_view name, int depth, double x,
                                             double y, double w, double h);

  double getBytesLoaded() const;
  double getBytesTotal() const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  bool useHandCursor() const { return useHandCursor_; }
  void setUseHandCursor(bool h) { useHandCursor_ = h; }
  bool isButtonSymbol() const { return symbol_ && symbol_->button; }
  // Has any button handler (or is a button symbol): it takes the mouse for its subtree.
  bool isButtonMode() const;
  // Runs fn when the key (button key code: 32 space, 13 enter) is typed,
  // whichever object has the focus. One handler per key and clip: binding
  // again (a look entered again) replaces it; a null fn removes it.
  void onKeyPress(int code, std::function<void()> fn);
  const std::vector<std::pair<int, std::function<void()>>>& keyPressHandlers() const {
    return keyHandlers_;
  }

  // A loaded picture shown as this clip's content (picture loader).
  void setPicture(PicturePtr p) { assign(picture_, std::move(p)); }
  const PicturePtr& picture() const { return picture_; }

  const SymbolDef* symbol() const { return symbol_; }
  uint32_t symbolIndex() const { return symbolIndex_; }
  Rect contentBounds() const override;

  Value get(std::u16string_view name) const override;
  void set(std::u16string_view name, Value v) override;
  bool remove(std::u16string_view name) override;
  std::u16string typeOf() const override { return u"movieclip"; }
  void dropReferences() override;

  // Runtime internals: timeline stepping and placement.
  void enterFrame(int frame);  // shows frame, queues its script
  void advance();              // one step of a playing timeline
  void insertChild(std::shared_ptr<DisplayObject> obj, int depth);
  void detach();               // off the stage, with its subtree
  void setButtonState(int state);  // 1 up, 2 over, 3 down

 protected:
  bool covers(Point stage, const Matrix& world) const override;

 private:
  void goTo(const Value& frame, bool play);
  void setPlaying(bool playing);
  void handlerChanging(std::u16string_view member);  // a member of that name is set or removed
  // before: the frame being left (null: none); continuing items whose
  // placement differs from it are moved.
  void applyItems(const FrameDef& f, const FrameDef* before);
  void removeChildAt(int depth);
  const SymbolDef* symbol_;
  uint32_t symbolIndex_;
  std::map<int, std::shared_ptr<DisplayObject>> children_;
  int frame_ = 0;
  bool playing_ = true;
  bool enabled_ = true;
  bool useHandCursor_ = true;
  bool detached_ = false;
  PicturePtr picture_;
  mutable Rect bounds_;
  mutable uint64_t boundsEpoch_ = ~uint64_t{0};
  std::vector<std::pair<int, std::function<void()>>> keyHandlers_;
  friend class Runtime;
};

// The object as its own kind, from its type tag (the tree walks of every
// frame use these instead of dynamic casts); null when it is another kind.
inline MovieClip* AsClip(DisplayObject* o) {
  return o && o->type() == DisplayObject::Type::kClip ? static_cast<MovieClip*>(o) : nullptr;
}
inline TextField* AsText(DisplayObject* o) {
  return o && o->type() == DisplayObject::Type::kText ? static_cast<TextField*>(o) : nullptr;
}

}  // namespace movra::rt
