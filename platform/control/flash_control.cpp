/*
 * Runs a movie inside a child window. ControlProc creates one FlashControl per window at
 * WM_NCCREATE, keeps it in GWL_USERDATA, feeds it input, size and timer messages, and deletes it
 * at WM_NCDESTROY. Operations on the CShockwaveflash wrapper arrive through FlashControl::Invoke
 * instead, and both paths work on the same runtime. Each load builds a whole new runtime and
 * retires the previous one. The natives, backends and cursor sink are shared by the process; the
 * first two are read during a load, so they must be set before it.
 */
#include "platform/control/flash_control.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/afx/afxdlg.h"
#include "platform/control/shockwaveflash.h"
#include "platform/runtime/external.h"
#include "platform/runtime/movie_file.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/services.h"
#include "platform/text/utf.h"
#include "platform/win/files.h"
#include "platform/win/trace.h"
#include "platform/win/ui.h"

namespace movra::control {
namespace {

constexpr WORD kErrorCode = 0x4005;  // E_FAIL's low word

// The static is built on first use, so the setter can run during another file's static
// initialisation. The same holds for the two accessors below.
std::function<void(rt::Runtime&)>& Natives() {
  static std::function<void(rt::Runtime&)> install;
  return install;
}

struct Backends {
  rt::HttpClient* http = nullptr;
  rt::UrlOpener* opener = nullptr;
  rt::PictureDecoder* pictures = nullptr;
};

Backends& RuntimeBackends() {
  static Backends backends;
  return backends;
}

rt::UrlOpener* DefaultOpener() {
  static rt::DesktopOpener opener;
  return &opener;
}

std::function<void(HWND, rt::Cursor)>& CursorSink() {
  static std::function<void(HWND, rt::Cursor)> sink;
  return sink;
}

const char* CursorName(rt::Cursor c) {
  switch (c) {
    case rt::Cursor::kHand: return "hand";
    case rt::Cursor::kHidden: return "hidden";
    case rt::Cursor::kArrow: break;
  }
  return "arrow";
}

// Folds only ASCII capitals, so "TRUE" equals "true" ('T' is 0x54, plus 32 is 0x74, 't'); other
// characters must match exactly.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Reads the whole movie file with read and delete sharing: the host keeps the
// file open with delete-on-close while later loads read it again.
bool ReadMovieFile(const std::u16string& path, std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buf[64 * 1024];
  DWORD n = 0;
  bool ok = true;
  // A read of zero bytes ends the loop with ok still true, while a failed read ends it with ok
  // false. A file cut short by an error is therefore refused, and an empty file is read
  // successfully.
  while ((ok = ReadFile(file, buf, sizeof buf, &n, nullptr) != FALSE) && n > 0) {
    bytes.append(buf, n);
    // Checked after the append, so bytes can pass the limit by at most one buffer before reading
    // stops. A file of exactly the limit is accepted.
    if (bytes.size() > static_cast<std::size_t>(rt::kMaxMovieBytes)) {
      ok = false;
      break;
    }
  }
  CloseHandle(file);
  return ok;
}

// Owned by its window. Each runtime gets this object as its external container, so it must outlive
// them.
class FlashControl : public CControlDispatch, public rt::ExternalContainer {
 public:
  FlashControl(HWND window, const std::map<std::u16string, std::u16string>* props) : window_(window) {
    if (props) {
      auto it = props->find(u"AllowScriptAccess");
      if (it != props->end()) scriptAccess_ = it->second;
      it = props->find(u"Play");
      // The number form of true is "-1". With the key absent the movie plays; with any other
      // value, such as "false" or "1", it starts stopped.
      if (it != props->end()) playing_ = SameNoCase(it->second, u"true") || it->second == u"-1";
    }
    RECT r;
    ::GetClientRect(window, &r);
    // A client rectangle starts at 0,0, so right and bottom are the width and height.
    width_ = r.right;
    height_ = r.bottom;
  }

  DispValue Invoke(DISPID id, WORD flags, const std::vector<DispValue>& args) override {
    switch (id) {
      case DISPID_PLAY: playing_ = true; return {};
      case DISPID_STOP: playing_ = false; return {};
      // The path is argument 1. Argument 0 is the layer, which is not looked at: each load
      // replaces the whole movie.
      case DISPID_LOADMOVIE: load(Text(args, 1)); return {};
      case DISPID_ALLOWSCRIPTACCESS:
        if (flags & DISPATCH_PROPERTYPUT) scriptAccess_ = Text(args, 0);
        return scriptAccess_;
      case DISPID_CALLFUNCTION: return callFunction(Text(args, 0));
      default: throw COleDispatchException(u"Unknown member.", kErrorCode);
    }
  }

  // Runs while the movie is executing, and the handler may call back into this control, even to
  // load another movie. The event carries a pointer into request, so a handler that needs the text
  // later must copy it.
  std::optional<std::u16string> flashCall(const std::u16string& request) override {
    // Only "never", in any letter case, blocks the call; an empty setting lets it through. The
    // movie gets the same empty answer either way.
    if (SameNoCase(scriptAccess_, u"never")) return std::nullopt;
    win::Trace("flashcall", text::ToUtf8(request));
    Depth depth(*this);
    AfxFireControlEvent(window_, DISPID_FLASHCALL, AFX_EVENT_ARGS{request.c_str()});
    return std::nullopt;  // the host sets no return value
  }

  void tick() {
    if (!playing_ || !runtime_) return;
    // A frame may fire an event whose handler loads another movie. The flashCall count alone would
    // drop to zero as the event returns and destroy this runtime with its tick still on the stack.
    Depth depth(*this);
    runtime_->tick();
  }
  void resize(int w, int h) {
    // Remembered even with no movie loaded, because load gives this size to the next runtime.
    width_ = w;
    height_ = h;
    if (runtime_) runtime_->resize(w, h);
  }
  rt::Runtime* runtime() const { return runtime_.get(); }
  // Tells the sink when the movie wants another pointer look.
  void syncCursor() {
    // No runtime counts as the arrow, so a hand left by a movie that is gone is taken back.
    const rt::Cursor now = runtime_ ? runtime_->cursor() : rt::Cursor::kArrow;
    if (now == cursor_) return;
    cursor_ = now;
    win::Trace("cursor", CursorName(now));
    if (CursorSink()) CursorSink()(window_, now);
  }

 private:
  // Counts calls into the movie in progress; a runtime replaced meanwhile is
  // kept until the outermost one has returned.
  struct Depth {
    FlashControl& c;
    explicit Depth(FlashControl& control) : c(control) { ++c.depth_; }
    // If a tick fires an event whose handler calls CallFunction, the count goes 1, 2, 3. Returning
    // to 2 and 1 frees nothing; only the step to 0 destroys the retired runtimes.
    ~Depth() {
      if (--c.depth_ == 0) c.retired_.clear();
    }
  };

  // A missing argument fails like one of the wrong type, so the callers never work with a made-up
  // empty string.
  static std::u16string Text(const std::vector<DispValue>& args, std::size_t i) {
    if (i >= args.size() || !std::holds_alternative<std::u16string>(args[i])) {
      throw COleDispatchException(u"Type mismatch.", kErrorCode);
    }
    return std::get<std::u16string>(args[i]);
  }

  // Reading and parsing come first: if either fails, the exception leaves the current movie
  // running. Once the old runtime is retired there is no way back, and a failed start leaves the
  // control without a movie.
  void load(const std::u16string& path) {
    win::Trace("loadmovie", text::ToUtf8(path));
    std::string bytes, error;
    if (!ReadMovieFile(path, bytes)) throw COleDispatchException(u"The movie file cannot be read.", kErrorCode);
    // A reload (a file handed over, File > Open) reads the same movie again:
    // the same bytes give the same movie, which is not built anew.
    rt::MovieDataPtr data = lastMovie_ && bytes == lastBytes_ ? lastMovie_ : rt::ReadMovie(bytes, &error);
    if (!data) throw COleDispatchException(text::ToUtf16(error), kErrorCode);
    // Only the last movie is remembered, so loading A, B, A parses A twice. The bytes are copied
    // rather than moved because startMovie below still needs their size.
    if (data != lastMovie_) {
      lastMovie_ = data;
      lastBytes_ = bytes;
    }
    rt::Services services;
    services.container = this;
    services.http = RuntimeBackends().http;
    services.opener = RuntimeBackends().opener ? RuntimeBackends().opener : DefaultOpener();
    services.pictures = RuntimeBackends().pictures;
    auto fresh = std::make_unique<rt::Runtime>(services);
    // Work posted from other threads (a stream's first picture, replies)
    // asks for a tick at once rather than at the next frame.
    fresh->setWake([window = window_] { ::PostMessageW(window, WM_TIMER, 1, 0); });
    // The native code and the stage size go in before startMovie, so the movie's first code
    // already finds both.
    if (Natives()) Natives()(*fresh);
    fresh->resize(width_, height_);
    // The old movie goes first, so its streams are closed before the new one opens its own.
    if (runtime_) retired_.push_back(std::move(runtime_));
    // Only an outermost load frees the old runtime here. Inside a frame or an event the depth is
    // above zero, and the old runtime waits until after the new movie has started.
    if (depth_ == 0) retired_.clear();
    // The starting movie can already fire events. runtime_ is still empty then, so a handler that
    // calls CallFunction gets the "No movie is loaded" exception.
    Depth depth(*this);
    if (!fresh->startMovie(std::move(data), text::ToUtf8(u"file://" + path),
                           static_cast<double>(bytes.size()), &error)) {
      throw COleDispatchException(text::ToUtf16(error), kErrorCode);
    }
    runtime_ = std::move(fresh);
  }

  std::u16string callFunction(const std::u16string& request) {
    win::Trace("callfunction", text::ToUtf8(request));
    if (!runtime_) throw COleDispatchException(u"No movie is loaded.", kErrorCode);
    std::optional<std::u16string> reply;
    {
      // The inner block ends the count before syncCursor runs. A runtime replaced during the call
      // can then be freed first, and the look is taken from the one now current.
      Depth depth(*this);
      reply = runtime_->externalInterface().callFunction(request);
    }
    syncCursor();
    // Thrown after syncCursor, since a failed call may still have changed the look.
    if (!reply) throw COleDispatchException(u"Error calling the movie's function.", kErrorCode);
    // Benchmarks only: end once the first file has reached the movie.
    static const bool exit_after_playback = std::getenv("MOVRA_BENCH_EXIT_AFTER_PLAYBACK") != nullptr;
    // Posted rather than sent, so the reply goes back to the caller before the window closes. The
    // environment is read once for the process.
    if (exit_after_playback && request.find(u"name=\"Playback\"") != std::u16string::npos) {
      ::PostMessageW(::GetParent(window_), WM_CLOSE, 0, 0);
    }
    return *reply;
  }

  HWND window_;
  std::string lastBytes_;  // of the movie last read, lastMovie_
  rt::MovieDataPtr lastMovie_;
  std::unique_ptr<rt::Runtime> runtime_;
  // Replaced runtimes that may still have calls on the stack; emptied when depth_ is 0.
  std::vector<std::unique_ptr<rt::Runtime>> retired_;
  int depth_ = 0;
  std::u16string scriptAccess_;
  bool playing_ = true;
  int width_ = 0, height_ = 0;
  rt::Cursor cursor_ = rt::Cursor::kArrow;
};

// The class is checked first because another window's user data could hold anything. Null also
// comes back before WM_NCCREATE has stored the control and after WM_NCDESTROY has cleared it.
FlashControl* ControlOf(HWND window) {
  if (!IsControlWindow(window)) return nullptr;
  return reinterpret_cast<FlashControl*>(::GetWindowLongPtrW(window, GWL_USERDATA));
}

// Takes the typed character out of the queue, so its WM_CHAR must be posted before the WM_KEYDOWN
// is handled. A key with no character waiting gives 0.
void KeyDown(HWND window, rt::Runtime& rt, int vk) {
  MSG ch{};
  char16_t typed = 0;
  if (::PeekMessageW(&ch, window, WM_CHAR, WM_CHAR, PM_REMOVE)) typed = static_cast<char16_t>(ch.wParam);
  rt.keyDown(vk, typed);
}

// What a press, release or leave met, for the test trace.
void TracePointer(const rt::Runtime& rt, const char* what) {
  if (!win::TraceEnabled()) return;
  const rt::Point p = rt.pointer();
  const rt::ClipPtr target = rt.buttonUnderPointer();
  win::Trace("pointer", std::string(what) + " " + std::to_string(static_cast<int>(p.x)) + " " +
                            std::to_string(static_cast<int>(p.y)) + " " +
                            (target ? text::ToUtf8(target->target()) : std::string("-")));
}

// The pointer's messages, in the control's client pixels (the stage's).
void Pointer(rt::Runtime& rt, UINT message, int x, int y) {
  if (message == WM_MOUSELEAVE) {
    rt.pointerLeave();
    TracePointer(rt, "leave");
    return;
  }
  // Moving first makes a press or release act at its own coordinates, even when no WM_MOUSEMOVE
  // came before it.
  rt.pointerMove(x, y);
  if (message == WM_LBUTTONDOWN) {
    // Traced before the press is handled, because the movie's reaction may change what lies under
    // the pointer.
    TracePointer(rt, "down");
    rt.pointerDown();
  } else if (message == WM_LBUTTONUP) {
    TracePointer(rt, "up");
    rt.pointerUp();
  }
}

// The control is looked up again after the switch, since handling a message may have destroyed the
// window and c with it.
LRESULT ControlProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  FlashControl* c = ControlOf(window);
  rt::Runtime* rt = c ? c->runtime() : nullptr;
  // The words are signed: 0xFFFB is -5, a point left of the window, not 65531.
  const auto x = static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)));
  const auto y = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
  switch (message) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      const auto* create = cs ? static_cast<const AFX_CONTROL_CREATE*>(cs->lpCreateParams) : nullptr;
      auto* control = new FlashControl(window, create ? create->props : nullptr);
      ::SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(control));
      AfxSetControlDispatch(window, control);
      return TRUE;
    }
    case WM_NCDESTROY:
      // The dispatch entry and the stored pointer are cleared before the delete, so nothing can
      // find the control while it is being destroyed.
      AfxSetControlDispatch(window, nullptr);
      ::SetWindowLongPtrW(window, GWL_USERDATA, 0);
      delete c;
      return 0;
    case WM_SIZE:
      if (c) c->resize(LOWORD(static_cast<ULONG_PTR>(lparam)), HIWORD(static_cast<ULONG_PTR>(lparam)));
      return 0;
    case WM_TIMER:
      if (c) c->tick();
      break;
    case WM_KEYDOWN: if (rt) KeyDown(window, *rt, static_cast<int>(wparam)); break;
    case WM_KEYUP: if (rt) rt->keyUp(static_cast<int>(wparam)); break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
      if (rt) Pointer(*rt, message, x, y);
      break;
    case WM_MOUSEWHEEL:
      if (rt) {
        // The turn is the signed high word: 0xFF88 is -120, which divided by WHEEL_DELTA (120)
        // gives -1.0.
        const auto turn = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(wparam)));
        rt->pointerWheel(static_cast<double>(turn) / WHEEL_DELTA);
        win::Trace("pointer", "wheel " + std::to_string(turn));
      }
      break;
    default: return ::DefWindowProcW(window, message, wparam, lparam);
  }
  // Input and frames may change the look the movie wants (a button under a
  // still pointer, Mouse.hide).
  if (FlashControl* now = ControlOf(window)) now->syncCursor();
  return 0;
}

}  // namespace

const char16_t* ControlWindowClass() { return u"MovraPlayerControl"; }

void RegisterControlClass() {
  WNDCLASSW existing{};
  // Makes a repeated call do nothing.
  if (::GetClassInfoW(nullptr, ControlWindowClass(), &existing)) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ControlProc;
  wc.lpszClassName = ControlWindowClass();
  ::RegisterClassW(&wc);
}

// Takes effect at the next load; a runtime already running keeps what it was given.
void SetMovieNatives(std::function<void(rt::Runtime&)> install) { Natives() = std::move(install); }

void SetRuntimeBackends(rt::HttpClient* http, rt::UrlOpener* opener, rt::PictureDecoder* pictures) {
  RuntimeBackends() = Backends{http, opener, pictures};
}
void SetCursorSink(std::function<void(HWND, rt::Cursor)> sink) { CursorSink() = std::move(sink); }

bool IsControlWindow(HWND window) {
  // A longer class name is cut to fit, which cannot produce a false match: the name sought has 18
  // characters.
  char16_t name[64];
  const int n = ::GetClassNameW(window, name, 64);
  return n > 0 && std::u16string_view(name, static_cast<std::size_t>(n)) == ControlWindowClass();
}

// The control keeps ownership. The pointer is good only until the next load or the window's end,
// so fetch it anew for each use.
rt::Runtime* ControlRuntime(HWND control) {
  FlashControl* c = ControlOf(control);
  return c ? c->runtime() : nullptr;
}

int FrameIntervalMs(HWND control) {
  rt::Runtime* rt = ControlRuntime(control);
  return rt && rt->movie() ? rt->frameIntervalMs() : 40;
}

}  // namespace movra::control

// The control registers with the framework when the wrapper is linked in.
namespace {
// The initialiser runs for its side effects, while the program's statics are being built.
const bool g_registered = [] {
  movra::control::RegisterControlClass();
  AfxRegisterControlClass(kShockwaveFlashClassId, movra::control::ControlWindowClass());
  return true;
}();
}  // namespace

void CShockwaveflash::Play() { InvokeHelper(DISPID_PLAY, DISPATCH_METHOD); }
void CShockwaveflash::Stop() { InvokeHelper(DISPID_STOP, DISPATCH_METHOD); }

void CShockwaveflash::LoadMovie(long layer, const std::u16string& url) {
  // The order matters: Invoke reads the path from the second place.
  InvokeHelper(DISPID_LOADMOVIE, DISPATCH_METHOD, {static_cast<LONG>(layer), url});
}

void CShockwaveflash::put_AllowScriptAccess(const std::u16string& value) {
  InvokeHelper(DISPID_ALLOWSCRIPTACCESS, DISPATCH_PROPERTYPUT, {value});
}

std::u16string CShockwaveflash::get_AllowScriptAccess() {
  DispValue v = InvokeHelper(DISPID_ALLOWSCRIPTACCESS, DISPATCH_PROPERTYGET);
  return std::holds_alternative<std::u16string>(v) ? std::get<std::u16string>(v) : std::u16string();
}

std::u16string CShockwaveflash::CallFunction(const std::u16string& request) {
  DispValue v = InvokeHelper(DISPID_CALLFUNCTION, DISPATCH_METHOD, {request});
  // A result that is not a string comes back as an empty one.
  return std::holds_alternative<std::u16string>(v) ? std::get<std::u16string>(v) : std::u16string();
}

DispValue CShockwaveflash::InvokeHelper(DISPID id, WORD flags, std::vector<DispValue> args) {
  return AfxInvokeControl(m_hWnd, id, flags, args);
}
