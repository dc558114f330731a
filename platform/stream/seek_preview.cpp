/*
 * Carries the times asked for through show() to a preview decoder and brings its answers back as
 * the picture a Video draws. The decoder's wake callback may post to the runtime; beforeFrame()
 * then takes the answer on the script thread. The atomic urgent flag tells that callback whether a
 * picture is already shown.
 */
#include "platform/stream/seek_preview.h"

#include <cmath>
#include <cstdlib>

#include "platform/stream/net_stream.h"
#include "platform/text/utf.h"

namespace movra::stream {

std::shared_ptr<SeekPreview> SeekPreview::Make(rt::Runtime& rt, const std::u16string& address, int width,
                                               int height) {
  auto preview = std::make_shared<SeekPreview>(rt, address, width, height);
  rt.addFrameClient(preview);
  return preview;
}

bool SeekPreview::switchedOff() { return std::getenv("MOVRA_BENCH_NO_PREVIEW") != nullptr; }

SeekPreview::SeekPreview(rt::Runtime& rt, const std::u16string& address, int width, int height)
    : asked_(std::nan("")), shown_time_(std::nan("")) {
  // Captures the poster and a shared copy of the flag, not this, so the callback needs nothing
  // from the preview object itself.
  auto wake = [post = rt.poster(), urgent = urgent_] {
    if (urgent->load()) post([] {});
  };
  decoder_ = std::make_unique<media::PreviewDecoder>(text::ToUtf8(address),
                                                     media::DrawSize{width, height, true, {}, true}, wake);
}

void SeekPreview::show(double seconds) {
  // asked_ starts as NaN, which equals nothing, so the first finite time passes.
  if (!decoder_ || !std::isfinite(seconds) || seconds == asked_) return;
  asked_ = seconds;
  decoder_->Request(seconds);
}

void SeekPreview::beforeFrame() {
  if (!decoder_) return;
  auto answer = decoder_->Take();
  if (!answer) return;
  shown_time_ = answer->time;
  // Another time of the same key frame keeps the picture shown, so the
  // box is not drawn again for it.
  if (answer->picture && answer->picture == made_) return;
  made_ = answer->picture;
  picture_ = made_ ? ToRuntimePicture(made_) : nullptr;
  urgent_->store(!picture_);
}

rt::PicturePtr SeekPreview::currentPicture(int, int) { return picture_; }

}  // namespace movra::stream
