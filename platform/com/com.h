// The slice of COM that the host's XML work rests on: result codes, class
// ids, the per-thread initialisation count and the error that DOM calls
// raise. Values are those of the original platform so that codes logged or
// compared keep their meaning; nothing here talks to another process.
//
// Threads: CoInitialize/CoUninitialize count per thread. The creation-failure
// switch is process-wide and guarded, for tests only.
#pragma once

#include <exception>

#include "platform/win/types.h"

// Result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using CLSID = GUID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// A failed COM call, raised by the DOM (platform/xml) and caught by the host
// operation that reports it. Carries the failing HRESULT.
class CComError : public std::exception {
 public:
  explicit CComError(HRESULT hr) noexcept;
  HRESULT Error() const noexcept { return hr_; }
  const char* what() const noexcept override { return text_; }

 private:
  HRESULT hr_;
  char text_[32];
};

// Throws CComError(hr) when FAILED(hr).
void ThrowIfFailed(HRESULT hr);

// First call on a thread returns S_OK, later ones S_FALSE; each needs its
// own CoUninitialize. `reserved` must be null (E_INVALIDARG otherwise).
HRESULT CoInitialize(LPVOID reserved);
// Undoes one CoInitialize of this thread; extra calls do nothing.
void CoUninitialize();

namespace movra::com {

bool IsInitializedOnThisThread();

// What creating an object of class `clsid` on this thread gives now:
// CO_E_NOTINITIALIZED before CoInitialize, the failure a test set for the
// class, otherwise S_OK. Every service standing in for a COM class asks this
// first, so start-up without COM fails where the host expects it to.
HRESULT CheckCreateInstance(const CLSID& clsid);

// Test switch: make creating `clsid` fail with `hr` (a failure code) until
// ClearCreateFailures.
void SetCreateFailure(const CLSID& clsid, HRESULT hr);
void ClearCreateFailures();

}  // namespace movra::com
