// The settings store: SharedObject.getLocal(name) with `data` and flush().
//
// Each store is one file <dir>/<movie name>/<escaped name>.sol in the
// platform's local shared object form (AMF0 values). Its scope is the movie's
// own name from its header, not the path of the movie file, which the host
// writes under a new temporary name at every start.
// flush() replaces the file atomically (temporary file, fsync, rename), so a
// crash or a full disk keeps what an earlier flush wrote; a failed flush
// returns false and leaves the values in memory. A file that does not parse
// or cannot be read is set aside and the store opens empty.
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
  SharedObject(std::u16string name, std::string path, ObjectPtr data)
      : name_(std::move(name)), path_(std::move(path)), data_(std::move(data)) {}
  const ObjectPtr& data() const { return data_; }
  // true when written (or nothing to write); false on any failure.
  bool flush();
  void clear();           // empties the data and deletes the file
  double getSize() const; // bytes the data takes when written; 0 when empty
  const std::string& path() const { return path_; }
  Value get(std::u16string_view name) const override;
  void dropReferences() override { data_ = MakeObject(); Object::dropReferences(); }

 private:
  std::u16string name_;
  std::string path_;
  ObjectPtr data_;
};

class SharedObjectStore {
 public:
  // dir empty: $XDG_DATA_HOME (or ~/.local/share) + "/MovraPlayer/settings".
  explicit SharedObjectStore(std::string dir);
  void setScope(const std::u16string& movieName);
  // null for a name the platform refuses (empty, or holding a blank or one of ~%&\;:"',<>?#).
  // The same name gives the same object while the runtime lives.
  std::shared_ptr<SharedObject> getLocal(std::u16string_view name);
  std::string pathOf(std::u16string_view name) const;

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
