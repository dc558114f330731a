// SHChangeNotify(SHCNE_ASSOCCHANGED): the registry's per-user file types
// become a desktop entry, the default application for the MIME type, and
// the icon.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "platform/win/resources.h"
#include "platform/win/shell.h"
#include "platform/win/system.h"

namespace movra::win {
namespace {

struct KnownType {
  const char16_t* extension;
  const char* mime;
};
constexpr KnownType kKnownTypes[] = {{u".flv", "video/x-flv"}};
constexpr int kXdgMimeWaitMs = 10000;

// Returns the key's unnamed value, or an empty string when the key or value is absent, is not a
// string, or does not fit in 1024 code units. Callers treat empty as not set. REG_EXPAND_SZ text
// comes back with its variables unexpanded.
std::u16string ReadDefault(const std::u16string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  std::u16string value(1024, u'\0');
  DWORD size = static_cast<DWORD>(value.size() * 2), type = 0;
  const LSTATUS r = RegQueryValueExW(k, nullptr, nullptr, &type,
                                     reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // size is in bytes, and the stored data may include its terminator, so trailing zeros are cut;
  // otherwise they would end up inside the key paths built from the value.
  value.resize(size / 2);
  while (!value.empty() && value.back() == 0) value.pop_back();
  return value;
}

// The verb the original shell would run: the shell key's default, else
// "open", else the first verb.
std::u16string VerbCommand(const std::u16string& classes, const std::u16string& prog_id) {
  const std::u16string shell = classes + prog_id + u"\\shell";
  std::u16string verb = ReadDefault(shell);
  if (verb.empty() && !ReadDefault(shell + u"\\open\\command").empty()) verb = u"open";
  if (verb.empty()) {
    const auto verbs = RegistrySubkeys(HKEY_CURRENT_USER, shell);
    if (!verbs.empty()) verb = verbs.front();
  }
  return verb.empty() ? std::u16string() : ReadDefault(shell + u"\\" + verb + u"\\command");
}

std::string FileStem(const std::u16string& path) {
  // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole path is kept.
  // "/opt/app/Player.bin" gives "Player", while ".player" keeps its name because its only dot
  // comes first.
  std::string name = text::ToUtf8(path.substr(path.rfind(u'/') + 1));
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Letters and digits of the type's name, for file names of its own.
std::string Slug(const std::u16string& prog_id) {
  // Works on UTF-8 bytes, so the bytes of non-ASCII letters match neither test and drop out:
  // "Movra.Flv.1" gives "movraflv1". With nothing left, "type" keeps the file name from being
  // empty.
  std::string out;
  for (char c : text::ToUtf8(prog_id)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c + 32);
  }
  return out.empty() ? "type" : out;
}

// "\"path\",index" -> an icon file: the executable's own icon group is
// written out from its resources; another file is named as it is.
std::string IconFile(const std::u16string& value, const std::string& slug) {
  std::u16string path = value;
  int index = 0;
  const auto comma = path.rfind(u',');
  if (comma != std::u16string::npos) {
    index = std::atoi(text::ToUtf8(path.substr(comma + 1)).c_str());
    path.resize(comma);
  }
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') path = path.substr(1, path.size() - 2);
  if (path.empty()) return {};
  char16_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Compared unit for unit: any other spelling of the executable's path counts as another file,
  // and its name is returned without checking that it exists.
  if (path != std::u16string(self, n)) return text::ToUtf8(path);
  const auto icons = NumberedResources(RT_GROUP_ICON);
  // index is a position in the list, not a resource id, so a negative one finds nothing; the empty
  // result makes SyncType leave out the Icon line.
  if (index < 0 || static_cast<std::size_t>(index) >= icons.size()) return {};
  const std::string bytes(reinterpret_cast<const char*>(icons[index]->data), icons[index]->size);
  // The extension is chosen from the bytes: a PNG signature at the start, "<svg" anywhere, else
  // .ico.
  const bool png = bytes.rfind("\x89PNG", 0) == 0;
  const bool svg = bytes.find("<svg") != std::string::npos;
  const std::string dir = UserDataHome() + "/movra/icons";
  const std::string file = dir + "/" + slug + (png ? ".png" : svg ? ".svg" : ".ico");
  if (!fs::MakeDirectories(dir, 0700)) return {};
  fs::SweepTemporaries(file);  // what a crashed earlier save left beside it
  if (!fs::WriteFileAtomically(file, bytes)) return {};
  return file;
}

bool SyncType(const KnownType& type) {
  const std::u16string classes = u"Software\\Classes\\";
  const std::u16string prog_id = ReadDefault(classes + type.extension);
  // Without a program id or a command there is nothing to publish, and no file is written.
  if (prog_id.empty()) return false;
  const auto args = SplitCommandLine(VerbCommand(classes, prog_id));
  if (args.empty()) return false;
  const std::string slug = Slug(prog_id);
  const std::string entry_id = "movra-" + slug + ".desktop";
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + DesktopValue(FileStem(args[0])) + "\n";
  const std::u16string description = ReadDefault(classes + prog_id);
  if (!description.empty()) entry += "Comment=" + DesktopValue(text::ToUtf8(description)) + "\n";
  entry += "Exec=" + DesktopExec(args) + "\n";
  const std::string icon = IconFile(ReadDefault(classes + prog_id + u"\\DefaultIcon"), slug);
  if (!icon.empty()) entry += "Icon=" + DesktopValue(icon) + "\n";
  // NoDisplay keeps the entry out of menus while it can still serve as the handler for the type.
  entry += std::string("MimeType=") + type.mime + ";\nNoDisplay=true\nTerminal=false\n";
  const std::string apps = UserDataHome() + "/applications";
  if (!fs::MakeDirectories(apps, 0700)) return false;
  fs::SweepTemporaries(apps + "/" + entry_id);
  if (!fs::WriteFileAtomically(apps + "/" + entry_id, entry)) return false;
  // Comes last, since xdg-mime is given the entry by its file name and the file must be in place
  // by then.
  return RunProgram({"xdg-mime", "default", entry_id, type.mime}, kXdgMimeWaitMs) == 0;
}

}  // namespace
}  // namespace movra::win

void SHChangeNotify(LONG event, UINT, LPCVOID, LPCVOID) {
  if ((event & SHCNE_ASSOCCHANGED) == 0) return;
  // The result is dropped, as the function returns void; a type that fails does not stop the next.
  for (const auto& type : movra::win::kKnownTypes) movra::win::SyncType(type);
}
