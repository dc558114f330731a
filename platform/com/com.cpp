/*
 * Keeps a per-thread initialisation count and a process-wide list of forced creation failures.
 * CoInitialize and CoUninitialize move the count. CheckCreateInstance tests the count first and
 * then searches the list, under the lock shared with the functions that change it.
 */
#include "platform/com/com.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace {

thread_local int t_initCount = 0;

std::mutex g_failuresLock;
std::vector<std::pair<CLSID, HRESULT>> g_failures;

}  // namespace

CComError::CComError(HRESULT hr) noexcept : hr_(hr) {
  std::snprintf(text_, sizeof text_, "COM error 0x%08X", static_cast<unsigned>(hr));
}

void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw CComError(hr);
}

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved != nullptr) return E_INVALIDARG;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

namespace movra::com {

bool IsInitializedOnThisThread() { return t_initCount > 0; }

HRESULT CheckCreateInstance(const CLSID& clsid) {
  if (!IsInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
  std::lock_guard lock(g_failuresLock);
  for (const auto& [failing, hr] : g_failures) {
    if (failing == clsid) return hr;
  }
  return S_OK;
}

void SetCreateFailure(const CLSID& clsid, HRESULT hr) {
  std::lock_guard lock(g_failuresLock);
  // Overwriting an existing entry keeps one per class id, so the first match in
  // CheckCreateInstance is the latest setting.
  for (auto& entry : g_failures) {
    if (entry.first == clsid) {
      entry.second = hr;
      return;
    }
  }
  g_failures.emplace_back(clsid, hr);
}

void ClearCreateFailures() {
  std::lock_guard lock(g_failuresLock);
  g_failures.clear();
}

}  // namespace movra::com
