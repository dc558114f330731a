/*
 * Returns Qt's run-time version, from qVersion(), as a std::string.
 */
#include "platform/qtwin/versions.h"

#include <QtGlobal>

namespace movra::qtwin {

std::string QtVersion() { return qVersion(); }

}  // namespace movra::qtwin
