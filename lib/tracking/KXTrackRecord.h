#pragma once
// The per-frame record of a tracking run and its table: one row per frame
// (index, time, the tracked region, found or lost), written as
// comma-separated values with a header line:
//
//   frame,time,centre_x,centre_y,width,height,angle,status
//
// frame is a whole number; time is in seconds with 3 decimals; centre,
// width and height in pixels and angle in degrees with 2 decimals; status
// is "found" or "lost". A lost frame leaves the five region fields empty.
// Numbers are always written with a decimal point, whatever the process
// locale says, so that the commas stay field separators.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova {

struct TKXTrackRow {
  std::int64_t frame = 0;
  double seconds = 0;
  // The region drawn over the frame; empty when the object was lost (or
  // tracking had not started).
  std::optional<TKXVisionRotatedRect> region;

  bool Found() const { return region.has_value(); }
};

// The table's header line, with its line end.
std::string TrackTableHeader();
// One row written to `out` as a table line, with its line end; no string is
// made for it, as runs write a line per frame.
void WriteTrackTableLine(std::ostream& out, const TKXTrackRow& row);

// Rows kept in frame order, one per frame: a frame tracked again (after a
// step back or a seek) replaces its earlier row.
class TKXTrackRecord {
public:
  void Add(const TKXTrackRow& row);
  void Clear() { rows_.clear(); }

  const std::vector<TKXTrackRow>& Rows() const { return rows_; }
  bool Empty() const { return rows_.empty(); }

  // The header and every row.
  void WriteTable(std::ostream& out) const;

private:
  std::vector<TKXTrackRow> rows_;
};

}  // namespace rastova
