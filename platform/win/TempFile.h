#pragma once
// Temporary pixel files.
//
// A file is created new (O_EXCL, never following a link) with mode 0600 in a
// given folder under the name "IMG-" + eight upper-case hexadecimal digits of
// a random number below 2,147,483,647 + ".tmp"; names are drawn until one is
// free. The name is removed from the folder as soon as the file is open: the
// open descriptor keeps the storage until the object is destroyed, and a
// process that dies leaves nothing behind.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win/FileDescriptor.h"

namespace rastova::win {

class TTempFile {
public:
  // The new file in `folder` (with or without a trailing "/"), or null when it
  // cannot be created; `error` then says why (the name tried, the call and
  // the errno text), and the debug log says the same.
  static std::unique_ptr<TTempFile> Create(const std::string& folder, std::string* error = nullptr);

  // Only Create() can make the key.
  class TKey {
    friend class TTempFile;
    TKey() = default;
  };
  TTempFile(TKey, TFileDescriptor descriptor, std::string name);
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  // The name the file was created under (no longer in the folder).
  const std::string& Name() const { return name_; }

  // Sets the file's length; new bytes read as zero. False on failure.
  bool SetSize(std::int64_t size);
  // Whole transfers at an offset; false unless every byte moved.
  bool ReadAt(std::int64_t offset, void* data, std::int64_t count) const;
  bool WriteAt(std::int64_t offset, const void* data, std::int64_t count);

private:
  TFileDescriptor descriptor_;
  std::string name_;
};

}  // namespace rastova::win
