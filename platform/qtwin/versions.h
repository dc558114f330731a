// The version of the Qt this process runs on, for the About box.
#pragma once

#include <string>

namespace movra::qtwin {

std::string QtVersion();

}  // namespace movra::qtwin
