#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
}  // namespace movra::qtdraw
