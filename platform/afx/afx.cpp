/*
 * Looks up pointer keys; a miss leaves the caller's value untouched.
 */
#include "platform/afx/afx.h"

BOOL CMapPtrToPtr::Lookup(void* key, void*& value) const {
  auto it = map_.find(key);
  if (it == map_.end()) return FALSE;
  value = it->second;
  return TRUE;
}
