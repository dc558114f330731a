// Resources of the executable: bytes embedded at build time (see
// host/resources/Embed.cmake), found by type and name. Types and names are
// numbers (MAKEINTRESOURCEW) or strings compared without regard to ASCII case.
// The data is static; LockResource's pointer stays valid for the process.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/window.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

inline LPCWSTR MAKEINTRESOURCEW(ULONG_PTR id) {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

inline const LPCWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPCWSTR RT_MENU = MAKEINTRESOURCEW(4);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
inline const LPCWSTR RT_ACCELERATOR = MAKEINTRESOURCEW(9);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCEW(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Null with ERROR_RESOURCE_*_NOT_FOUND when there is no such resource.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);

namespace movra::win {

// One embedded resource; type or name is a string when its pointer is set,
// else the number.
struct EmbeddedResource {
  const char16_t* type;
  unsigned type_id;
  const char16_t* name;
  unsigned name_id;
  const unsigned char* data;
  std::size_t size;
};

// Called by the generated table's static initialiser; the table is static.
void RegisterResources(const EmbeddedResource* table, std::size_t count);

// The resources of one type with numeric names, in ascending name order
// (icon index n is the n-th group icon).
std::vector<const EmbeddedResource*> NumberedResources(LPCWSTR type);

}  // namespace movra::win
