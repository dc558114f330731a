// The wrapper of the player control: a window object bound to the control
// window of a dialog (DDX_Control) whose operations go through the
// control's dispatch calls. Every operation throws COleDispatchException
// when the control reports a failure (a movie file it cannot load, a call
// to a function the movie did not register, no control behind the window).
// UI thread only.
#pragma once

#include <string>

#include "platform/afx/afxdisp.h"

// The control's class id, as dialog templates name it.
inline constexpr const char16_t* kShockwaveFlashClassId = u"{D27CDB6E-AE6D-11CF-96B8-444553540000}";

inline constexpr DISPID DISPID_PLAY = 112;
inline constexpr DISPID DISPID_STOP = 113;
inline constexpr DISPID DISPID_LOADMOVIE = 142;
inline constexpr DISPID DISPID_ALLOWSCRIPTACCESS = 171;
inline constexpr DISPID DISPID_FLASHCALL = 197;
inline constexpr DISPID DISPID_CALLFUNCTION = 198;

class CShockwaveflash : public CWnd {
 public:
  static const char16_t* GetClsid() { return kShockwaveFlashClassId; }

  void Play();
  void Stop();
  // Loads the movie at path afresh into layer (0: the main movie).
  void LoadMovie(long layer, const std::u16string& url);
  void put_AllowScriptAccess(const std::u16string& value);
  std::u16string get_AllowScriptAccess();
  // Runs the movie's registered function named by the invoke request and
  // returns its reply (one value element; "<undefined/>" for none).
  std::u16string CallFunction(const std::u16string& request);

 private:
  DispValue InvokeHelper(DISPID id, WORD flags, std::vector<DispValue> args = {});
};
