#pragma once
// Internal to the cascade search: one scale of a Haar cascade's search, the
// windows of a shrunk picture tested against every stage as OpenCV tests
// them, eight neighbouring windows at a time with AVX2.
//
// Integral images: entry (row, column) is the sum of the shrunk picture's
// pixels above and left of that corner; the squares' sums wrap at 32 bits
// (every window's own sum fits). Where the search steps two pixels the
// even and odd columns lie in two halves of each row, so that the windows
// one step apart read neighbouring entries.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "plugins/kxvision/HaarStages.h"

namespace kxvision {

// How the integral rows of the layers of one step are laid out.
struct THaarLayout {
  int step = 1;    // pixels between windows, 1 or 2
  int stride = 0;  // entries per row
  int half = 0;    // with a step of 2: where the odd columns begin

  int Column(int column) const { return step == 1 ? column : (column & 1) * half + (column >> 1); }
  // The layout for layers whose integral rows have up to `columns` entries.
  static THaarLayout For(int step, int columns);
};

// A stump with its feature's corners as offsets from a window's first entry.
struct THaarStumpAt {
  std::int32_t corners[3][4];  // top left, top right, bottom left, bottom right
  float weights[3];
  std::int32_t rects;
  float threshold, left, right;
};

// The stages' stumps and the variance's rectangle in one layout.
struct THaarProgram {
  THaarLayout layout;
  std::vector<THaarStumpAt> stumps;
  std::int32_t normCorners[4];
  float normArea = 0;

  THaarProgram(const THaarStages& stages, const THaarLayout& layout);
};

class THaarLayer {
public:
  // The integral images of `shrunk` (8-bit gray) in `layout`.
  void Prepare(const cv::Mat& shrunk, const THaarLayout& layout, cv::Size window);

  // Window positions per row (every `step` pixels) and rows with windows.
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

  // Top-left corners, in the shrunk picture, of the windows of rows
  // [first, last) (counted in steps) that pass every stage. The positions
  // visited are OpenCV's: every step, except that a window failing the
  // first stage makes the search skip the next one.
  void FindAvx2(const THaarStages& stages, const THaarProgram& program, int first, int last,
                std::vector<cv::Point>& found) const;

private:
  THaarLayout layout_;
  int columns_ = 0, rows_ = 0;
  std::vector<std::int32_t> sums_, squares_;
};

}  // namespace kxvision
