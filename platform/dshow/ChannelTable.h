#pragma once
// Which frequency a TV tuner channel number stands for.
//
// Analog channel plans differ by country, so the table is configurable: the
// section [TunerChannels] of the configuration file that declares virtual
// cameras (see VirtualCamera.h) lists one channel a line as
// "<channel>=<video carrier in MHz>", e.g. "21=471.25". Without that section
// the North American broadcast plan applies (channels 2 to 69).

#include <cstdint>
#include <vector>

#include "platform/com/ComBase.h"

namespace rastova::win {
class TIniFile;
}

namespace rastova::dshow {

using rastova::com::LONG;

struct TChannelFrequency {
  LONG channel = 0;
  std::uint64_t hertz = 0;  // the video carrier
};

// The North American broadcast plan, lowest channel first.
std::vector<TChannelFrequency> BroadcastChannelTable();
// The table of a configuration file; empty when it has no usable entry.
// Entries that do not parse are skipped.
std::vector<TChannelFrequency> ParseChannelTable(const win::TIniFile& file);
// The configured table, else the broadcast plan; read on every call.
std::vector<TChannelFrequency> CurrentChannelTable();

}  // namespace rastova::dshow
