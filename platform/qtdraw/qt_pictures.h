// Picture files (PNG, JPEG, GIF, BMP) decoded with QImage for the picture
// loader. Thread-safe (QImage decoding needs no GUI thread). Pictures larger
// than 8192 x 8192 are refused.
#pragma once

#include "platform/runtime/services.h"

namespace movra::qtdraw {

class QtPictureDecoder : public rt::PictureDecoder {
 public:
  rt::PicturePtr decode(const std::string& bytes) override;
};

}  // namespace movra::qtdraw
