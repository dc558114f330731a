// The controls' own scripts: the click area with its click timing, the play
// buttons, fast-forward and rewind, the full-screen buttons, the
// picture-size buttons, mute, both volume sliders, the brightness panel and
// the logo link. A control's class (run once per instance) names its
// actions; the `look` frame script gives them to the button `btn` of each
// look as the look is entered, so handlers never pile up. They reach the
// controller and the layout through the root variables `videoController`
// and `layout` and do nothing before those exist. Script thread only.
#pragma once

#include "platform/runtime/handle.h"
#include "platform/runtime/runtime.h"

namespace movra::movie {

class VideoController;
class Layout;

std::shared_ptr<VideoController> ControllerOf(const rt::MovieClip& any);
std::shared_ptr<Layout> LayoutOf(const rt::MovieClip& any);

void InstallControls(rt::Natives& natives);
// The volume sliders, the mini speaker, the brightness panel and the logo.
void InstallSliders(rt::Natives& natives);
// The seek bar's preview of the moment under the pointer.
void InstallSeekPreview(rt::Natives& natives);

// The actions a control gives the button of whichever look it shows
// (onPress, onRelease, onReleaseOutside, onRollOver), and the frame script
// that hands them over and stops the control on its look.
void SetAction(rt::MovieClip& control, std::u16string_view event, std::function<void()> fn);
void BindLook(rt::MovieClip& control);

std::weak_ptr<rt::MovieClip> WeakOf(rt::MovieClip& c);
// The clip a control sits in (the bar or the mini bar); empty at the top.
rt::Handle BarOf(const rt::MovieClip& control);

// Writes the volume and the muted mark to the settings and flushes them;
// nothing without a settings store.
void StoreVolumeSetting(VideoController& vc, double volume, int noVolume);

// Where the logo link and the uploader's page lead (build settings).
std::u16string LogoLinkAddress(const rt::MovieClip& any);
std::u16string UploaderPage(const rt::MovieClip& any);

// Once per load of the movie (the entry script): lets the buttons that one
// key press reaches agree on what it does.
void WatchKeyPresses(rt::MovieClip& root);

}  // namespace movra::movie
