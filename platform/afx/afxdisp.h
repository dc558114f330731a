// Framework exceptions, the dispatch calls of hosted controls and the event
// sink maps through which controls reach their container.
//
// A hosted control is a child window whose object implements
// CControlDispatch; the wrapper class (a CWnd bound to that window) calls
// InvokeHelper, which throws COleDispatchException when the control reports
// a failure. Controls fire events with AfxFireControlEvent: the parent
// window's event sink map picks the handler by control id and dispatch id.
//   BEGIN_EVENTSINK_MAP(CMyDlg, CDialog)
//     ON_EVENT(CMyDlg, 1001, 197, OnFlashCall, VTS_BSTR)
//   END_EVENTSINK_MAP()
// UI thread only.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "platform/afx/afxwin.h"

using DISPID = LONG;
using BSTR = const char16_t*;
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

// Root of the framework's exceptions, thrown by pointer in the original and
// by value here. ReportError shows the description in a message box.
class CException : public std::exception {
 public:
  const char* what() const noexcept override { return "framework exception"; }
  virtual std::u16string Description() const { return u"An unknown error occurred."; }
  virtual int ReportError(UINT type = 0x10) const;
};

// A control's failure in a dispatch call.
class COleDispatchException : public CException {
 public:
  COleDispatchException(std::u16string description, WORD code) noexcept
      : m_strDescription(std::move(description)), m_wCode(code) {}
  std::u16string Description() const override { return m_strDescription; }
  std::u16string m_strDescription;
  WORD m_wCode;
};

// One argument or result of a dispatch call.
using DispValue = std::variant<std::monostate, LONG, std::u16string>;

// Implemented by the object behind a hosted control's window.
class CControlDispatch {
 public:
  virtual ~CControlDispatch() = default;
  // Runs the operation; throws COleDispatchException on failure.
  virtual DispValue Invoke(DISPID id, WORD flags, const std::vector<DispValue>& args) = 0;
};

// Binds a control window to its object (the control registers itself at
// creation and unregisters when its window goes).
void AfxSetControlDispatch(HWND control, CControlDispatch* object);
CControlDispatch* AfxGetControlDispatch(HWND control);
// Calls the control behind window; a window without a control object gives
// COleDispatchException (E_FAIL's code).
DispValue AfxInvokeControl(HWND window, DISPID id, WORD flags, const std::vector<DispValue>& args);

// Controls that dialog templates may name by class id ("{...}"): the window
// class that implements each.
void AfxRegisterControlClass(const std::u16string& class_id, const std::u16string& window_class);
// The window class for a class id, or empty when the control is not installed.
std::u16string AfxControlWindowClass(const std::u16string& class_id);

// Event arguments: the BSTR arguments of the event, in order (null allowed).
using AFX_EVENT_ARGS = std::vector<BSTR>;
using AFX_EVENT_THUNK = void (*)(CCmdTarget* target, const AFX_EVENT_ARGS& args);
struct AFX_EVENTSINKMAP_ENTRY {
  UINT nCtrlID;
  DISPID dispid;
  AFX_EVENT_THUNK pfn;
};
struct AFX_EVENTSINKMAP {
  const AFX_EVENTSINKMAP* (*pfnGetBaseMap)();
  const AFX_EVENTSINKMAP_ENTRY* lpEntries;
};

// Sends an event of control (a child window) to its parent's sink map.
// TRUE when a handler ran.
BOOL AfxFireControlEvent(HWND control, DISPID dispid, const AFX_EVENT_ARGS& args);

namespace movra::afx {
template <class T, class... P>
void CallEventHandler(T* self, void (T::*fn)(P...), const AFX_EVENT_ARGS& args) {
  std::size_t i = 0;
  auto next = [&]() -> BSTR { return i < args.size() ? args[i++] : nullptr; };
  (self->*fn)(((void)sizeof(P), next())...);
}
}  // namespace movra::afx

#define VTS_BSTR
#define DECLARE_EVENTSINK_MAP()                                 \
 public:                                                        \
  static const AFX_EVENTSINKMAP* GetThisEventSinkMap();         \
  const AFX_EVENTSINKMAP* GetEventSinkMap() const override;     \
                                                                \
 private:
#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                \
  const AFX_EVENTSINKMAP* theClass::GetEventSinkMap() const { return GetThisEventSinkMap(); }  \
  const AFX_EVENTSINKMAP* theClass::GetThisEventSinkMap() {                                    \
    using ThisClass = theClass;                                                                \
    using TheBaseClass = baseClass;                                                            \
    static_cast<void>(sizeof(ThisClass));                                                      \
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {
#define ON_EVENT(theClass, id, dispid, pfnHandler, vtsParams)                              \
  {static_cast<UINT>(id), static_cast<DISPID>(dispid),                                     \
   [](CCmdTarget* target, const AFX_EVENT_ARGS& args) {                                    \
     movra::afx::CallEventHandler(static_cast<theClass*>(target), &theClass::pfnHandler, args); \
   }},
#define END_EVENTSINK_MAP()                                                               \
  {0, 0, nullptr}};                                                                       \
  static const AFX_EVENTSINKMAP map = {&TheBaseClass::GetThisEventSinkMap, &entries[0]}; \
  return &map;                                                                            \
  }
