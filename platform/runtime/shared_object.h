// The settings store: SharedObject.getLocal(name) with `data` and flush().
//
// Each store is one file <dir>/<movie name>/<escaped name>.sol in the
// platform's local shared object form (AMF0 values). Its scope is the movie's
// own name from its header, not the path of the movie file, which the host
// writes under a new temporary name at every start.
// flush() replaces the file atomically (temporary file, fsync, rename), so a
// crash or a full disk keeps what an earlier flush wrote; a failed flush
// returns false and leaves the values in memory. Several players may share
// one store: a flush reads the file again under a lock and writes only the
// members this object changed since it last read or wrote them, so another
// player's change in between is kept. A file read whole that does not parse
// is set aside and the store opens empty; a file that cannot be read (no
// permission, no descriptor left, an I/O error) is kept as it is: the store
// opens empty and never writes over it. Without a home folder the store
// lives in memory only.
// Script thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/value.h"

namespace movra::rt {

class SharedObject : public Object {
 public:
  // path empty: in memory only. writable false: the file is kept as it is.
  SharedObject(std::u16string name, std::string path, ObjectPtr data, bool writable = true);
  const ObjectPtr& data() const { return data_; }
  // true when written (or nothing to write); false on any failure.
  bool flush();
  void clear();           // empties the data and deletes the file
  double getSize() const; // bytes the data takes when written; 0 when empty
  const std::string& path() const { return path_; }
  Value get(std::u16string_view name) const override;
  void dropReferences() override { data_ = MakeObject(); Object::dropReferences(); }

 private:
  bool changed(std::u16string_view key) const;
  void remember(const Object& data);

  std::u16string name_;
  std::string path_;
  ObjectPtr data_;
  bool writable_;
  // Each member as last read or written, in its file form.
  std::map<std::u16string, std::string, std::less<>> base_;
};

class SharedObjectStore {
 public:
  // dir empty: $XDG_DATA_HOME (or ~/.local/share of $HOME, else of the
  // password database's home) + "/MovraPlayer/settings"; with no home at
  // all the stores live in memory.
  explicit SharedObjectStore(std::string dir);
  void setScope(const std::u16string& movieName);
  // null for a name the platform refuses (empty, or holding a blank or one of ~%&\;:"',<>?#).
  // The same name gives the same object while the runtime lives.
  std::shared_ptr<SharedObject> getLocal(std::u16string_view name);
  std::string pathOf(std::u16string_view name) const;  // empty: in memory

 private:
  std::string dir_;
  std::string scope_ = "movie";
  std::map<std::u16string, std::shared_ptr<SharedObject>> open_;
};

// The file form, exposed for tests and fuzzing.
std::string EncodeSol(std::u16string_view name, const Object& data);
// nullopt when the bytes are not a well-formed store (bounded depth and sizes).
std::optional<ObjectPtr> DecodeSol(std::string_view bytes);

}  // namespace movra::rt
