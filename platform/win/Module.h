#pragma once
// Run-time loaded modules (shared objects).
//
// A file name with a '/' is loaded from that path; a bare name goes to the
// system's library search order (LD_LIBRARY_PATH, the executable's run path,
// the loader cache, the system folders; never the working folder). Loading
// saves the floating-point environment and restores it afterwards, so a
// module's start-up code cannot change rounding or exception masks of ours.

#include <cstdint>
#include <string>

namespace rastova::win {

// Owns one reference to a loaded module; moving transfers it.
class TModule {
public:
  TModule() = default;
  ~TModule();
  TModule(TModule&& other) noexcept;
  TModule& operator=(TModule&& other) noexcept;
  TModule(const TModule&) = delete;
  TModule& operator=(const TModule&) = delete;

  // Loads `fileName`; an empty module when it cannot be loaded.
  static TModule Load(const std::string& fileName);

  bool Loaded() const { return handle_ != nullptr; }
  // The handle as a number, 0 when nothing is loaded (for logs).
  std::uintptr_t HandleValue() const { return reinterpret_cast<std::uintptr_t>(handle_); }
  // Address of an exported symbol, or null.
  void* Export(const char* name) const;
  // Absolute file name the module was loaded from; empty when not loaded.
  std::string FileName() const;
  // Unloads the module now.
  void Reset();

private:
  explicit TModule(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Whether the code at `address` belongs to a shared library rather than to
// the executable.
bool ModuleIsLibrary(const void* address);

// Absolute file name of the module (library or executable) holding `address`;
// empty when it belongs to none.
std::string ModuleFileNameOf(const void* address);

// The same for the code calling it: this platform layer is linked into the
// same module as the library that uses it.
bool RunningModuleIsLibrary();
// Folder of that module, with a trailing '/'; empty when it cannot be told.
std::string RunningModuleFolder();

}  // namespace rastova::win
