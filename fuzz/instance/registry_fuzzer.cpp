// Arbitrary bytes as the registry file: reading never crashes, and a file
// that does not parse is set aside rather than read in part.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "movra-fuzz-reg-XXXXXX").string();
    const std::string d = mkdtemp(templ.data());
    setenv("XDG_DATA_HOME", d.c_str(), 1);
    return d;
  }();
  const std::string file = movra::win::RegistryFile();
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char16_t buf[64];
    DWORD bytes = sizeof buf, type = 0;
    RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
    RegCloseKey(key);
  }
  movra::win::RegistrySubkeys(HKEY_CURRENT_USER, u"");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(file).parent_path(), ec);
  return 0;
}
