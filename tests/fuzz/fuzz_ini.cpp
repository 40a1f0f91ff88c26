// The INI reader and what reads camera declarations and channel tables out
// of it; each line also as a capability on its own.

#include <string_view>

#include "platform/dshow/ChannelTable.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const rastova::win::TIniFile file = rastova::win::TIniFile::Parse(text);
  (void)rastova::dshow::ParseVirtualCameras(file);
  (void)rastova::dshow::ParseChannelTable(file);
  for (const std::string& section : file.Sections()) {
    for (const std::string& name : file.Names(section)) (void)file.Value(section, name);
  }
  rastova::dshow::TVirtualCapability capability;
  std::string why;
  (void)rastova::dshow::ParseCapability(text, capability, &why);
  return 0;
}
