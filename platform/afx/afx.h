// Framework core: the root class and the pointer map.
#pragma once

#include <unordered_map>

#include "platform/win/types.h"

// Root of the framework's class tree; virtual destruction only.
class CObject {
 public:
  virtual ~CObject() = default;

 protected:
  CObject() = default;
};

// Maps a pointer to a pointer. Not thread-safe: one thread owns each map.
class CMapPtrToPtr : public CObject {
 public:
  explicit CMapPtrToPtr(INT_PTR block_size = 10) : block_size_(block_size) {}

  BOOL Lookup(void* key, void*& value) const;
  void SetAt(void* key, void* value) { map_[key] = value; }
  void*& operator[](void* key) { return map_[key]; }
  BOOL RemoveKey(void* key) { return map_.erase(key) ? TRUE : FALSE; }
  void RemoveAll() { map_.clear(); }
  INT_PTR GetCount() const { return static_cast<INT_PTR>(map_.size()); }
  BOOL IsEmpty() const { return map_.empty() ? TRUE : FALSE; }
  INT_PTR GetBlockSize() const { return block_size_; }

 private:
  INT_PTR block_size_;
  std::unordered_map<void*, void*> map_;
};
