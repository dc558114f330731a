// The desktop layer's own: whether the session names a bus.
#pragma once

namespace movra::desktop {

// The address is set, or the user's bus socket is there: asking Qt for the
// session bus otherwise could start one.
bool SessionHasBus();

}  // namespace movra::desktop
