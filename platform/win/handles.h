// The handle table behind HANDLE values. Each handle names a reference to a
// kernel object; an object lives while any handle or other object refers to it.
// Thread-safe: any thread may open, use and close handles.
#pragma once

#include <memory>

#include "platform/win/types.h"

namespace movra::win {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Registers obj and returns its new handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> obj);

// The object behind h, or nullptr for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// Drops h from the table; false if h was not open.
bool RemoveHandle(HANDLE h);

// Closes every open handle (process exit).
void CloseAllHandles();

}  // namespace movra::win

BOOL CloseHandle(HANDLE h);
