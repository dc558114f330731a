// Framework exceptions, control dispatch and event sink maps.
#include <unordered_map>

#include "platform/afx/afxdisp.h"
#include "platform/win/ui.h"

namespace {

std::unordered_map<HWND, CControlDispatch*>& Controls() {
  // Each thread has its own map, so a control set on one thread is not found from another. The map
  // does not own the objects: pass null to AfxSetControlDispatch before one is destroyed.
  thread_local std::unordered_map<HWND, CControlDispatch*> controls;
  return controls;
}

std::unordered_map<std::u16string, std::u16string>& ControlClasses() {
  static std::unordered_map<std::u16string, std::u16string> classes;
  return classes;
}

// Registration and lookup both pass class ids through here, so their ASCII letters match in either
// case.
std::u16string Upper(std::u16string s) {
  for (auto& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return s;
}

}  // namespace

int CException::ReportError(UINT type) const {
  CWnd* main = AfxGetMainWnd();
  return ::MessageBoxW(main ? main->m_hWnd : nullptr, Description().c_str(), AfxGetAppName(), type);
}

void AfxSetControlDispatch(HWND control, CControlDispatch* object) {
  if (object) Controls()[control] = object;
  else Controls().erase(control);
}

CControlDispatch* AfxGetControlDispatch(HWND control) {
  auto it = Controls().find(control);
  return it == Controls().end() ? nullptr : it->second;
}

DispValue AfxInvokeControl(HWND window, DISPID id, WORD flags, const std::vector<DispValue>& args) {
  CControlDispatch* object = AfxGetControlDispatch(window);
  if (!object) throw COleDispatchException(u"The control is not available.", 0x4005);
  return object->Invoke(id, flags, args);
}

void AfxRegisterControlClass(const std::u16string& class_id, const std::u16string& window_class) {
  ControlClasses()[Upper(class_id)] = window_class;
}

std::u16string AfxControlWindowClass(const std::u16string& class_id) {
  auto it = ControlClasses().find(Upper(class_id));
  // An unknown id yields an empty string, which CDialog::CreateFromTemplate treats as failure.
  return it == ControlClasses().end() ? std::u16string() : it->second;
}

const AFX_EVENTSINKMAP* CWnd::GetThisEventSinkMap() {
  // The root of the sink map chain: a null handler ends the table and a null base function ends
  // the walk in OnEvent.
  static const AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, nullptr}};
  static const AFX_EVENTSINKMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_EVENTSINKMAP* CWnd::GetEventSinkMap() const { return GetThisEventSinkMap(); }

BOOL CWnd::OnEvent(UINT ctrl_id, DISPID dispid, const AFX_EVENT_ARGS& args) {
  // Starts at the most derived class and stops at the first match, so a derived entry hides a base
  // entry for the same control and event.
  for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map != nullptr;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_EVENTSINKMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
      if (e->nCtrlID == ctrl_id && e->dispid == dispid) {
        e->pfn(this, args);
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL AfxFireControlEvent(HWND control, DISPID dispid, const AFX_EVENT_ARGS& args) {
  // Only a parent bound to a CWnd object can receive events; for any other the event is reported
  // as unhandled.
  CWnd* parent = CWnd::FromHandlePermanent(::GetParent(control));
  if (!parent) return FALSE;
  // This is the child id given at creation, for dialog controls the first field of their template
  // line.
  const auto id = static_cast<UINT>(::GetWindowLongW(control, GWL_ID));
  return parent->OnEvent(id, dispid, args);
}
