#include "lib/tracking/KXTrackRecord.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string_view>

namespace rastova {
namespace {

// A table line made in place: the longest has a whole number, six fields
// of at most 64 characters each (longer ones are left empty), the commas
// and the status.
class TTableLine {
public:
  explicit TTableLine(const TKXTrackRow& row) {
    AppendWhole(row.frame);
    Append(',');
    AppendFixed(row.seconds, 3);
    if (row.region) {
      for (const float value : {row.region->centerX, row.region->centerY, row.region->width, row.region->height,
                                row.region->angle}) {
        Append(',');
        AppendFixed(double(value), 2);
      }
      Append(",found\n");
    } else {
      Append(",,,,,,lost\n");
    }
  }
  std::string_view Text() const { return {text_, length_}; }

private:
  static constexpr std::size_t kField = 64;

  void Append(char c) { text_[length_++] = c; }
  void Append(std::string_view text) {
    text.copy(text_ + length_, text.size());
    length_ += text.size();
  }
  // std::to_chars never consults the locale (printf's %f does, and the
  // application object sets the user's locale at start-up).
  void AppendFixed(double value, int decimals) {
    char* at = text_ + length_;
    const auto [end, error] = std::to_chars(at, at + kField, value, std::chars_format::fixed, decimals);
    if (error == std::errc()) length_ = std::size_t(end - text_);
  }
  void AppendWhole(std::int64_t value) {
    char* at = text_ + length_;
    const auto [end, error] = std::to_chars(at, at + kField, value);
    if (error == std::errc()) length_ = std::size_t(end - text_);
  }

  char text_[8 * kField];
  std::size_t length_ = 0;
};

// Rows kept before the record first has to grow: a quarter of an hour at
// 30 frames a second, so that a window's frames allocate nothing.
constexpr std::size_t kRowsReserved = 30 * 60 * 15;

}  // namespace

std::string TrackTableHeader() { return "frame,time,centre_x,centre_y,width,height,angle,status\n"; }

void WriteTrackTableLine(std::ostream& out, const TKXTrackRow& row) {
  // The line's text lives in the line: it must outlive the write.
  const TTableLine line(row);
  const std::string_view text = line.Text();
  out.write(text.data(), std::streamsize(text.size()));
}

void TKXTrackRecord::Add(const TKXTrackRow& row) {
  if (rows_.capacity() == 0) rows_.reserve(kRowsReserved);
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
  for (const TKXTrackRow& row : rows_) WriteTrackTableLine(out, row);
}

}  // namespace rastova
