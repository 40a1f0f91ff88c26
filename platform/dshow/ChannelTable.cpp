/*
 * Builds the table from channel number to carrier frequency, in channel order. CurrentChannelTable
 * tries the configuration file through ParseChannelTable and falls back to the computed broadcast
 * plan, so its callers get a table with entries in it. Both sources pass their MHz values through
 * Megahertz, which gives whole hertz.
 */
#include "platform/dshow/ChannelTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/dshow/VirtualCamera.h"
#include "platform/win/IniFile.h"

namespace rastova::dshow {
namespace {

constexpr std::uint64_t kHertzPerMegahertz = 1'000'000;
constexpr double kHighestCarrierMhz = 2000.0;  // beyond every analog TV band

// Rounding keeps a decimal value that has no exact binary form from losing a hertz to truncation.
std::uint64_t Megahertz(double mhz) { return std::uint64_t(std::llround(mhz * kHertzPerMegahertz)); }

bool ParseEntry(const std::string& name, const std::string& value, TChannelFrequency& entry) {
  char* end = nullptr;
  errno = 0;
  const long channel = std::strtol(name.c_str(), &end, 10);
  // errno catches overflow and *end catches text after the number, so "21" parses and "21a" does
  // not.
  if (errno || end == name.c_str() || *end || channel < 0 || channel > 100'000) return false;
  errno = 0;
  const double mhz = std::strtod(value.c_str(), &end);
  // Written as !(mhz > 0.0) so that a NaN is refused as well.
  if (errno || end == value.c_str() || *end || !(mhz > 0.0) || mhz > kHighestCarrierMhz) return false;
  entry = {LONG(channel), Megahertz(mhz)};
  return true;
}

}  // namespace

std::vector<TChannelFrequency> BroadcastChannelTable() {
  std::vector<TChannelFrequency> table;
  // VHF low band: channels 2 to 4 and 5 to 6 (a gap between 4 and 5).
  constexpr double kLowBand[] = {55.25, 61.25, 67.25, 77.25, 83.25};
  for (LONG channel = 2; channel <= 6; ++channel) {
    table.push_back({channel, Megahertz(kLowBand[channel - 2])});
  }
  // VHF high band 7 to 13 and UHF 14 to 69, 6 MHz apart.
  for (LONG channel = 7; channel <= 13; ++channel) {
    table.push_back({channel, Megahertz(175.25 + 6.0 * (channel - 7))});
  }
  for (LONG channel = 14; channel <= 69; ++channel) {
    // Channel 21 gives 471.25 + 6 * 7 = 513.25 MHz.
    table.push_back({channel, Megahertz(471.25 + 6.0 * (channel - 14))});
  }
  return table;
}

std::vector<TChannelFrequency> ParseChannelTable(const win::TIniFile& file) {
  std::vector<TChannelFrequency> table;
  for (const std::string& name : file.Names("TunerChannels")) {
    TChannelFrequency entry;
    if (ParseEntry(name, file.Value("TunerChannels", name).value_or(""), entry)) table.push_back(entry);
  }
  // Entries with the same channel number are all kept, in no set order among themselves.
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.channel < b.channel; });
  return table;
}

std::vector<TChannelFrequency> CurrentChannelTable() {
  const std::string fileName = VirtualCameraFileName();
  if (!fileName.empty()) {
    if (const auto file = win::TIniFile::Load(fileName)) {
      std::vector<TChannelFrequency> table = ParseChannelTable(*file);
      if (!table.empty()) return table;
    }
  }
  return BroadcastChannelTable();
}

}  // namespace rastova::dshow
