// The persisted settings (store "ridudoz": Volume, noVolume, lightnum,
// v_array) and the import of an enclosing page's parameters. Every change
// the controls make is flushed at once; a refused flush keeps the values in
// memory and the next flush tries again.
#include <algorithm>
#include <cmath>

#include "movie/controller/video_controller.h"
#include "platform/runtime/value.h"

namespace movra::movie {
namespace {

constexpr const char16_t* kStoreName = u"ridudoz";
constexpr double kVerticalTrack = 39;  // the pop-up knob's travel in pixels
constexpr double kMaxLight = 128;
// A page's loading logo, centred on the intro.
constexpr double kLogoWidth = 330, kLogoHeight = 66;

bool Absent(const rt::Value& v) { return v.isNullish(); }

// What a damaged store holds reaches the sound device, the knobs and the
// picture only within their ranges (a stored 500 would play at five times
// full scale); the file keeps it until the user changes the value.
double InRange(double v, double lo, double hi, double fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

}  // namespace

void VideoController::shareobj_fun() {
  // 1-2
  lightnum = 0;
  Volume = 100;
  Volume1 = 100;
  noVolume = 0;
  so = runtime().sharedObject(kStoreName);
  // 3
  if (so) {
    const rt::ObjectPtr& data = so->data();
    if (Absent(data->get(u"Volume"))) {
      data->set(u"v_array", rt::Value(rt::MakeArray()));
      data->set(u"lightnum", rt::Value(0));
      data->set(u"Volume", rt::Value(100));
      data->set(u"noVolume", rt::Value(0));
      so->flush();
    } else {
      lightnum = InRange(data->get(u"lightnum").toNumber(), 0, kMaxLight, 0);
      Volume = Volume1 = InRange(data->get(u"Volume").toNumber(), 0, 100, 100);
      noVolume = data->get(u"noVolume").toNumber();
    }
  }
  // 4: the volume controls
  rt::Handle track = R(u"bar_mc.sound_bar.di");
  rt::Handle knob = R(u"bar_mc.sound_bar.mc");
  knob.setX(Volume / 100 * (track.width() - knob.width()));
  R(u"bar_mc.sound_bar1.mc").setY(-(Volume / 100) * kVerticalTrack);
  R(u"bar_mc.sound_mc.mc").gotoAndStop(rt::Value(5 - rt::Round(4 * Volume / 100)));
  // 5: stored muted
  if (noVolume == 1) {
    Volume1 = Volume;
    Volume = 0;
    sound->setVolume(0);
    R(u"bar_mc.sound_mc.mc").gotoAndStop(rt::Value(5));
    knob.setX(0);
    R(u"bar_mc.sound_bar1.mc").setY(0);
    R(u"bar_mc.sound_mc").gotoAndStop(rt::Value(2));
  }
}

void VideoController::sound_fun() {
  if (!sound) return;
  // Uses Volume1 because Volume is 0 after a muted start.
  sound->setVolume(noVolume == 1 ? 0 : Volume1);
}

void VideoController::color_fun() {
  my_color = std::make_shared<rt::Color>(R(u"video_mc").get());
  myColorTransform = rt::MakeObject();
  // The multipliers stay at 100 percent; brightness comes only from the offsets set in applyLight.
  for (const char16_t* k : {u"ra", u"ga", u"ba", u"aa"}) myColorTransform->set(k, rt::Value(100));
  applyLight();
}

// Does nothing until color_fun has built both objects. Red, green, blue and alpha get the same
// offset: lightnum 20 lifts a channel value of 100 to 120.
void VideoController::applyLight() {
  if (!my_color || !myColorTransform) return;
  for (const char16_t* k : {u"rb", u"gb", u"bb", u"ab"}) myColorTransform->set(k, rt::Value(lightnum));
  my_color->setTransform(*myColorTransform);
}

// Applying comes first, so without a store the brightness still changes and only the saving is
// skipped.
void VideoController::setcolor() {
  applyLight();
  if (!so) return;
  so->data()->set(u"lightnum", rt::Value(lightnum));
  so->flush();
}

void VideoController::otherinit() {
  auto root = _root2.lock();
  if (!root) return;
  auto top = runtime().root();
  // 1: only inside an enclosing movie, on the first init since its load
  if (top && top != root && root->get(u"Foldernum").isUndefined()) {
    root->set(u"winType", rt::Value(top->get(u"winType").toString() == u"index" ? u"index" : u"BDskin"));
    for (const char16_t* k : {u"VideoIDS", u"embedid", u"stagebiw", u"stagebih", u"Fid", u"Ob", u"Type",
                              u"show_next", u"show_pre", u"controllogoloadingswitch", u"logo"})
      root->set(k, top->get(k));
    const double sw = root->get(u"controllogoloadingswitch").toNumber();
    if (sw == 1 || sw == 2) R(u"firstmovie.mc").setVisible(false);
    if (sw == 2) {
      auto loader = std::make_shared<rt::MovieClipLoader>(&runtime());
      auto listener = rt::MakeObject();
      listener->set(u"onLoadInit", rt::Value(rt::MakeFunction([](const rt::Args& a) {
        auto clip = a.empty() ? nullptr : a[0].as<rt::MovieClip>();
        if (!clip) return;
        clip->setWidth(kLogoWidth);
        clip->setHeight(kLogoHeight);
        clip->setX(-kLogoWidth / 2);
        clip->setY(-kLogoHeight / 2);
      })));
      loader->addListener(rt::Value(listener));
      loader->loadClip(root->get(u"logo").toString(), R(u"firstmovie.imgmc").clip());
    }
  }
  // 2: aliases of the video identifier
  if (root->get(u"VideoIDS").isUndefined() && !root->get(u"sid").isUndefined())
    root->set(u"VideoIDS", root->get(u"sid"));
  if (root->get(u"VideoIDS").isUndefined() && !root->get(u"videoids").isUndefined())
    root->set(u"VideoIDS", root->get(u"videoids"));
}

}  // namespace movra::movie
