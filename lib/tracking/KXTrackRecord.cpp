#include "lib/tracking/KXTrackRecord.h"

#include <algorithm>
#include <charconv>
#include <ostream>

namespace rastova {
namespace {

// std::to_chars never consults the locale (printf's %f does, and the
// application object sets the user's locale at start-up).
void AppendFixed(std::string& line, double value, int decimals) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error == std::errc()) line.append(text, end);
}

void AppendWhole(std::string& line, std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc()) line.append(text, end);
}

}  // namespace

std::string TrackTableHeader() { return "frame,time,centre_x,centre_y,width,height,angle,status\n"; }

std::string TrackTableLine(const TKXTrackRow& row) {
  std::string line;
  AppendWhole(line, row.frame);
  line += ',';
  AppendFixed(line, row.seconds, 3);
  if (row.region) {
    for (const float value : {row.region->centerX, row.region->centerY, row.region->width, row.region->height,
                              row.region->angle}) {
      line += ',';
      AppendFixed(line, double(value), 2);
    }
    line += ",found\n";
  } else {
    line += ",,,,,,lost\n";
  }
  return line;
}

void TKXTrackRecord::Add(const TKXTrackRow& row) {
  if (rows_.empty() || row.frame > rows_.back().frame) {
    rows_.push_back(row);
    return;
  }
  const auto at = std::lower_bound(rows_.begin(), rows_.end(), row.frame,
                                   [](const TKXTrackRow& kept, std::int64_t frame) { return kept.frame < frame; });
  if (at != rows_.end() && at->frame == row.frame)
    *at = row;
  else
    rows_.insert(at, row);
}

void TKXTrackRecord::WriteTable(std::ostream& out) const {
  out << TrackTableHeader();
  for (const TKXTrackRow& row : rows_) out << TrackTableLine(row);
}

}  // namespace rastova
