// The report hooks of the web player. They transmit nothing in any setting;
// the viewing-time hook only notes a line in the diagnostic log.
#include "movie/controller/video_controller.h"

namespace movra::movie {

void VideoController::addPlayerDynamicReport(const std::u16string&, int) {}

void VideoController::send_v_time(const rt::ObjectPtr& obj) {
  if (!obj || obj->get(u"times").toNumber() == 0) return;
  double length = 0;
  if (so)
    if (auto arr = so->data()->get(u"v_array").as<rt::Array>()) length = static_cast<double>(arr->length());
  if (auto root = _root2.lock())
    root->call(u"info", {rt::Value(u"发送so.data.v_array.length=" + rt::NumberToString(length))});
}

}  // namespace movra::movie
