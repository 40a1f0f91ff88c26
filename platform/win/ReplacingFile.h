#pragma once
// Output files that never destroy what they replace.
//
// The new content goes to a temporary file created beside the target
// (O_EXCL, so never through a planted link, with mode 0666 less the user's
// umask) and is renamed over the target only once it is complete and on
// disk. Until then the old file stays as it was; a failed, interrupted or
// abandoned output leaves no temporary file behind. A link at the target's
// name is replaced, never followed.

#include <memory>
#include <string>

#include "platform/win/FileDescriptor.h"

namespace rastova::win {

class TReplacingFile {
public:
  // The temporary file beside `target`, or null with the reason (the call and
  // the system's error text) in `error` and errno set.
  static std::unique_ptr<TReplacingFile> Create(const std::string& target, std::string* error = nullptr);

  // An uncommitted temporary file is removed.
  ~TReplacingFile();
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  const std::string& Target() const { return target_; }
  TFileDescriptor& Descriptor() { return descriptor_; }
  // A name that reaches the temporary file for as long as this object lives,
  // for libraries that open files by name (/proc/self/fd/N).
  std::string OpenName() const;

  // Flushes the file to disk and renames it over the target; false with the
  // reason in `error` (the target then stays as it was).
  bool Commit(std::string* error = nullptr);

  // Only Create() can make the key.
  class TKey {
    friend class TReplacingFile;
    TKey() = default;
  };
  TReplacingFile(TKey, TFileDescriptor descriptor, std::string temporary, std::string target);

private:
  TFileDescriptor descriptor_;
  std::string temporary_;
  std::string target_;
  bool committed_ = false;
};

// Whether two names reach the same file (device and inode, links resolved);
// false when either does not exist.
bool NamesSameFile(const std::string& a, const std::string& b);

}  // namespace rastova::win
