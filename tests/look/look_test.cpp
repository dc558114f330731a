#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/qtdraw/harness.h"
#include "platform/qtdraw/qt_renderer.h"
#include "platform/runtime/display.h"
#include "platform/text/utf.h"

namespace movra::qtdraw {
namespace {

const std::string kGolden = std::string(MOVRA_SOURCE_DIR) + "/tests/look/contact_sheet.png";

// Puts each top-level instance named NAME_fN on its frame N.
int ShowNamedFrames(rt::MovieClip& root) {
  int shown = 0;
  for (const auto& [depth, child] : root.children()) {
    const std::u16string& name = child->name();
    auto at = name.rfind(u"_f");
    if (at == std::u16string::npos) continue;
    int frame = std::atoi(text::ToUtf8(name.substr(at + 2)).c_str());
    auto clip = root.clip(name);
    if (!clip || frame < 1) continue;
    clip->gotoAndStop(frame);
    EXPECT_EQ(clip->currentFrame(), frame) << text::ToUtf8(name);
    ++shown;
  }
  return shown;
}

class LookSheet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(h_.loadFile(MOVRA_LOOK_SHEET, &error)) << error;
    h_.moveTo(-100, -100);  // no look is pointed at
    h_.step();
    shown_ = ShowNamedFrames(*h_.root());
  }
  Harness h_;
  int shown_ = 0;
};

// The contact sheet at its design size must match the reviewed picture to
// within a few dozen pixels, so that one changed icon shows; a 3x copy is
// written beside it for review. MOVRA_UPDATE_GOLDEN=1 rewrites the stored
// picture.
TEST_F(LookSheet, MatchesTheReviewedPicture) {
  EXPECT_GT(shown_, 100);
  int w = static_cast<int>(h_.runtime().stage().width()), ht = static_cast<int>(h_.runtime().stage().height());
  h_.resize(w, ht);
  rt::Picture pic = h_.render();
  std::string out = std::string(MOVRA_LOOK_OUT) + "/look-contact-sheet.png";
  ASSERT_TRUE(SavePng(pic, out));
  if (std::getenv("MOVRA_UPDATE_GOLDEN")) {
    ASSERT_TRUE(SavePng(pic, kGolden));
  }
  rt::Picture want = LoadPng(kGolden);
  ASSERT_GT(want.width, 0) << "missing " << kGolden;
  EXPECT_LT(Harness::Difference(pic, want, 24), 0.0001) << "see " << out;
  h_.resize(3 * w, 3 * ht);  // the design stage scaled to the window
  EXPECT_TRUE(h_.renderPng(std::string(MOVRA_LOOK_OUT) + "/look-contact-sheet-3x.png"));
}

void CollectShown(const rt::MovieClip& clip, std::set<std::pair<std::u16string, int>>* shown) {
  if (clip.symbol()) shown->insert({clip.symbol()->name, clip.currentFrame()});
  for (const auto& [depth, child] : clip.children())
    if (auto c = std::dynamic_pointer_cast<rt::MovieClip>(child)) CollectShown(*c, shown);
}

// A look added to the movie's look files but not to the sheet would go
// unreviewed: every look symbol must be on it in each of its frames.
TEST_F(LookSheet, ShowsEveryLookSymbolInEveryFrame) {
  std::set<std::pair<std::u16string, int>> shown;
  CollectShown(*h_.root(), &shown);
  int looks = 0;
  for (const auto& sym : h_.runtime().movie()->symbols) {
    if (sym.name.rfind(u"look_", 0) != 0) continue;
    ++looks;
    for (int f = 1; f <= static_cast<int>(sym.frames.size()); ++f)
      EXPECT_TRUE(shown.count({sym.name, f})) << text::ToUtf8(sym.name) << " frame " << f;
  }
  EXPECT_GT(looks, 60);
}

// The controls scale and hit-test these symbols by their boxes (the intro and
// the big button are sized by their bounds, the seek fills by width, the
// volume knob runs over the track's width less its own), so each look keeps
// the box its control expects, in every frame; a button's looks share one
// box, so its hit area does not change under the pointer.
TEST_F(LookSheet, EachLookKeepsItsBoxInEveryFrame) {
  struct Box {
    const char16_t* symbol;
    double x0, y0, x1, y1;
  };
  const Box boxes[] = {
      {u"look_bar_fill", 0, -9.9, 561.5, 30.1},       {u"look_mini_fill", 0, -9.9, 561.5, 4.1},
      {u"look_bar_line", 0, -9.9, 561.5, -8.9},       {u"look_bar_rcap", -3, -9.9, 0, 30.1},
      {u"look_seek_track", 0, 0, 300, 6},             {u"look_seek_played", 0, 1.5, 300, 4.5},
      {u"look_seek_loaded", 0, 1.5, 300, 4.5},        {u"look_seek_knob", 0, 0, 16, 8},
      {u"look_volume_track", 0, 0, 50, 7},            {u"look_volume_knob", 0, 0, 8, 16},
      {u"look_vvolume_panel", -16, -58, 14, 24},      {u"look_vvolume_track", -8, -40, 6, 4},
      {u"look_light_track", -7, -44, 7, 0},           {u"look_light_knob", -7, -4, 7, 4},
      {u"look_play", 0, 0, 60, 20},                   {u"look_replay", 0, 0, 60, 20},
      {u"look_mini_play", 0, 0, 10, 9},               {u"look_rewind", 0, 0, 17, 8},
      {u"look_forward", -17, -2.4, 0, 5.6},           {u"look_sizefit", 0, 0, 22, 20},
      {u"look_mute", 0, 0, 22, 20},                   {u"look_mini_speaker", 0, 0, 14, 11},
      {u"look_closefull", -20, 0, 0, 20},             {u"look_logo_small", -62, 0, 0, 22},
      {u"look_cover", 0, 0, 100, 100},                {u"look_intro_logo", -156, -56.5, 156, 56.5},
      {u"look_msg_panel", -120, -100, 120, 100},      {u"look_warning", 0, 0, 48, 48},
      {u"look_ok_button", 0, 0, 51, 25},              {u"look_contact_button", -34, -12.5, 34, 12.5},
      {u"look_msg_field", 0, 0, 129, 21},             {u"look_pause_badge", -32, -32, 32, 32},
      {u"look_bigplay", -32, -32, 32, 32},            {u"look_bigreplay", -32, -32, 32, 32},
  };
  std::map<std::u16string, rt::Rect> seen;  // first look of each button
  std::set<std::u16string> checked;
  std::function<void(const rt::MovieClip&)> walk = [&](const rt::MovieClip& clip) {
    for (const auto& [depth, child] : clip.children()) {
      auto c = std::dynamic_pointer_cast<rt::MovieClip>(child);
      if (!c || !c->symbol()) continue;
      const std::u16string& name = c->symbol()->name;
      rt::Rect b = c->contentBounds();
      std::string where = text::ToUtf8(name) + " frame " + std::to_string(c->currentFrame());
      for (const auto& box : boxes) {
        if (name != box.symbol) continue;
        checked.insert(name);
        // Strokes may stand half their width over the box.
        EXPECT_NEAR(b.x0, box.x0, 0.5) << where;
        EXPECT_NEAR(b.y0, box.y0, 0.5) << where;
        EXPECT_NEAR(b.x1, box.x1, 0.5) << where;
        EXPECT_NEAR(b.y1, box.y1, 0.5) << where;
      }
      if (c->isButtonSymbol()) {
        auto [it, first] = seen.emplace(name, b);
        if (!first) {
          EXPECT_TRUE(b.x0 == it->second.x0 && b.y0 == it->second.y0 && b.x1 == it->second.x1 &&
                      b.y1 == it->second.y1)
              << where << " changes the button's box";
        }
      }
      walk(*c);
    }
  };
  walk(*h_.root());
  EXPECT_EQ(checked.size(), std::size(boxes));
}

}  // namespace
}  // namespace movra::qtdraw
