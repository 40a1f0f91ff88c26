#pragma once
// Internal to the tracker's colour bins: every instruction-set form of the
// row functions, so that tests can hold each form this processor runs
// against the rule.

#include <vector>

#include "plugins/kxvision/ColourBins.h"

namespace kxvision::colour_bins {

struct TRowForms {
  const char* name;
  void (*binRow)(const std::uint8_t* hsv, std::uint8_t* bins, int width);
  void (*lookUpRow)(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out, int width);
};

// The forms this processor runs, slowest first; BinRow and LookUpRow use
// the last.
std::vector<TRowForms> AvailableForms();

}  // namespace kxvision::colour_bins
