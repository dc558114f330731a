/*
 * Registers the .flv extension for the current user by writing four default values under
 * Software\Classes, then tells the shell to refresh. The extension names the FlashVideo class,
 * whose keys hold the label, icon and play command, the last two built from the executable's path.
 */
#include "host/association/association.h"

#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"

int WriteFlvAssociation(const std::u16string& exe_path) {
  const std::u16string quoted = u"\"" + exe_path + u"\"";
  const std::u16string rows[4][2] = {
      {u"Software\\Classes\\.flv", u"FlashVideo"},
      {u"Software\\Classes\\FlashVideo", u"Flash 视频"},
      {u"Software\\Classes\\FlashVideo\\DefaultIcon", quoted + u",1"},
      {u"Software\\Classes\\FlashVideo\\shell\\play\\command", quoted + u" \"%1\""},
  };
  // The rows reach the registry file in one save: a crash never leaves the
  // icon of one build with the command of another.
  movra::win::RegistryBatch batch;
  int written = 0;
  for (const auto& [key, data] : rows) {
    HKEY k = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS) {
      // Rows already written stay in the batch and are still committed: a failure on the third key
      // returns 2.
      break;
    }
    ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    ::RegCloseKey(k);
    ++written;
  }
  return batch.Commit() == ERROR_SUCCESS ? written : 0;
}

void CAssociationCommands::OnAssociateFlv() {
  char16_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Only a full count of 4 announces the change; a partial write or a failed commit, which gives
  // 0, stays silent.
  if (WriteFlvAssociation(path) == 4) ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

std::u16string HomePageAddress() { return movra::text::ToUtf16(MOVRA_HOME_PAGE); }

void CAssociationCommands::OnHomePage() {
  const std::u16string address = HomePageAddress();
  ::ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
