// The version-note reader and the module checks that run before a plug-in
// is loaded, on any file.

#include "platform/win/ModuleTrust.h"
#include "platform/win/VersionNote.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = rastova::fuzz::WriteScratchFile(data, size, ".dll");
  (void)rastova::win::ReadFileVersion(file);
  std::string refusal;
  (void)rastova::win::TrustedModulePath(file, refusal);
  return 0;
}
