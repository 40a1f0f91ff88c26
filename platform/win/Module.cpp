#include "platform/win/Module.h"

#include <cfenv>
#include <filesystem>
#include <utility>

#include <dlfcn.h>
#include <link.h>

#include "platform/win/Paths.h"

namespace rastova::win {
namespace {

// Restores the floating-point environment (x87 control word and SSE control
// and status) when it goes.
class TFPEnvironmentKeeper {
public:
  TFPEnvironmentKeeper() { std::fegetenv(&saved_); }
  ~TFPEnvironmentKeeper() { std::fesetenv(&saved_); }
  TFPEnvironmentKeeper(const TFPEnvironmentKeeper&) = delete;
  TFPEnvironmentKeeper& operator=(const TFPEnvironmentKeeper&) = delete;

private:
  std::fenv_t saved_;
};

std::string Absolute(const std::string& fileName) {
  if (fileName.empty()) return {};
  std::error_code error;
  const auto path = std::filesystem::absolute(fileName, error);
  return error ? fileName : path.lexically_normal().string();
}

std::string ExecutableFileName() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

link_map* LinkMapOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

link_map* ExecutableLinkMap() {
  void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* map = nullptr;
  if (self) {
    if (dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
    dlclose(self);
  }
  return map;
}

}  // namespace

TModule::~TModule() { Reset(); }

TModule::TModule(TModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

TModule& TModule::operator=(TModule&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

TModule TModule::Load(const std::string& fileName) {
  if (fileName.empty()) return TModule();
  // A relative path is made absolute now, so that FileName stays right when
  // the working folder changes later. Bare names go to the search order.
  const bool isPath = fileName.find('/') != std::string::npos;
  const std::string name = isPath ? Absolute(fileName) : fileName;
  TFPEnvironmentKeeper keeper;
  return TModule(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* TModule::Export(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string TModule::FileName() const {
  link_map* map = nullptr;
  if (!handle_ || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

void TModule::Reset() {
  if (handle_) dlclose(std::exchange(handle_, nullptr));
}

bool ModuleIsLibrary(const void* address) {
  link_map* map = LinkMapOf(address);
  return map && map != ExecutableLinkMap();
}

std::string ModuleFileNameOf(const void* address) {
  link_map* map = LinkMapOf(address);
  if (!map) return {};
  if (map == ExecutableLinkMap()) return ExecutableFileName();
  return map->l_name ? Absolute(map->l_name) : std::string();
}

bool RunningModuleIsLibrary() {
  // Asked on every outline drawn (through the drawing module's use count);
  // the answer is the module's own and never changes.
  static const bool library = ModuleIsLibrary(reinterpret_cast<const void*>(&RunningModuleIsLibrary));
  return library;
}

std::string RunningModuleFolder() {
  const std::string fileName = ModuleFileNameOf(reinterpret_cast<const void*>(&RunningModuleFolder));
  return IncludeTrailingPathDelimiter(std::filesystem::path(fileName).parent_path().string());
}

}  // namespace rastova::win
