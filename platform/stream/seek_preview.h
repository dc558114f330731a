// The picture of one moment of the playing file for the seek bar's preview:
// the key frame at or before a time, from a decoder of its own (the playing
// stream is never touched), shown by a Video it is attached to.
//
//   auto preview = SeekPreview::Make(rt, address, 160, 90);
//   video->attachVideo(preview);
//   preview->show(seconds);            // each frame, as the pointer moves
//   preview->shownTime(), preview->hasPicture()
//
// Script thread only. Answers are taken at the runtime's frames, so a new
// picture is drawn with the frame's other changes rather than in a repaint
// of its own; while the box has no picture (the first answer, or after the
// time alone) an answer wakes the runtime and shows at once. Until the first
// one the Video shows nothing. A load of another movie ends the decoder.
//
// Benchmarks: with MOVRA_BENCH_NO_PREVIEW set, switchedOff() is true and the
// seek bar shows no preview, for a baseline of the same player without it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/media/preview.h"
#include "platform/runtime/runtime.h"

namespace movra::stream {

class SeekPreview : public rt::Object, public rt::VideoSource, public rt::FrameClient {
 public:
  // address: as NetStream::play takes it; pictures are made width x height.
  static std::shared_ptr<SeekPreview> Make(rt::Runtime& rt, const std::u16string& address, int width,
                                           int height);
  static bool switchedOff();
  SeekPreview(rt::Runtime& rt, const std::u16string& address, int width, int height);

  // Asks for the picture at seconds; asking again for the time last asked
  // does nothing.
  void show(double seconds);
  // The time of the answer shown last (NaN before the first), and whether it
  // came with a picture (false: the time alone).
  double shownTime() const { return shown_time_; }
  bool hasPicture() const { return picture_ != nullptr; }

  rt::PicturePtr currentPicture(int width, int height) override;
  void beforeFrame() override;
  void movieUnloaded() override { decoder_.reset(); }
  // Whether an answer waits to be taken (tests).
  bool answerWaiting() const { return decoder_ && decoder_->HasAnswer(); }
  // Only the first picture is worth a pass between frames.
  bool ready() const override { return !picture_ && answerWaiting(); }

 private:
  // Whether an answer should wake the runtime (no picture shown); read on
  // the decoder's thread.
  std::shared_ptr<std::atomic<bool>> urgent_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<media::PreviewDecoder> decoder_;
  double asked_;
  double shown_time_;
  std::shared_ptr<const media::Picture> made_;  // what picture_ shows
  rt::PicturePtr picture_;
};

}  // namespace movra::stream
