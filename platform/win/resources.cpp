/*
 * Keeps a process-wide list of embedded resources and answers the resource calls from it.
 * RegisterResources adds pointers to a table's entries, not copies, so a table has to outlive
 * every lookup. FindResourceW searches the list under its mutex and returns the entry's own
 * address as the handle, which LoadResource and SizeofResource cast back. Module arguments are
 * ignored.
 */
#include "platform/win/resources.h"

#include <algorithm>
#include <mutex>

namespace movra::win {
namespace {

struct Tables {
  std::mutex mutex;
  std::vector<const EmbeddedResource*> all;
};

Tables& T() {
  // Built on the first call, so static initialisers in other files can register in whatever order
  // they run; it is never deleted.
  static Tables* t = new Tables;  // filled during static initialisation
  return *t;
}

bool SameId(LPCWSTR want, const char16_t* text, unsigned id) {
  if (IS_INTRESOURCE(want)) return text == nullptr && reinterpret_cast<ULONG_PTR>(want) == id;
  if (text == nullptr) return false;
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (; *want && *text; ++want, ++text) {
    if (fold(*want) != fold(*text)) return false;
  }
  // Both strings must end together, otherwise ICON would match ICONS.
  return *want == 0 && *text == 0;
}

}  // namespace

void RegisterResources(const EmbeddedResource* table, std::size_t count) {
  Tables& t = T();
  std::lock_guard lock(t.mutex);
  for (std::size_t i = 0; i < count; ++i) t.all.push_back(&table[i]);
}

std::vector<const EmbeddedResource*> NumberedResources(LPCWSTR type) {
  Tables& t = T();
  std::vector<const EmbeddedResource*> found;
  {
    std::lock_guard lock(t.mutex);
    for (const auto* r : t.all) {
      if (SameId(type, r->type, r->type_id) && r->name == nullptr) found.push_back(r);
    }
  }
  std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->name_id < b->name_id; });
  return found;
}

}  // namespace movra::win

using movra::win::EmbeddedResource;

HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  auto& t = movra::win::T();
  std::lock_guard lock(t.mutex);
  bool type_seen = false;
  for (const auto* r : t.all) {
    if (!movra::win::SameId(type, r->type, r->type_id)) continue;
    type_seen = true;
    if (movra::win::SameId(name, r->name, r->name_id)) {
      // The first registered match wins, so a later duplicate is not reached.
      return reinterpret_cast<HRSRC>(const_cast<EmbeddedResource*>(r));
    }
  }
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* r = reinterpret_cast<const EmbeddedResource*>(resource);
  // The result is the data pointer itself, so there is nothing to free, and the bytes must not be
  // written despite the cast.
  return const_cast<unsigned char*>(r->data);
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(reinterpret_cast<const EmbeddedResource*>(resource)->size) : 0;
}
