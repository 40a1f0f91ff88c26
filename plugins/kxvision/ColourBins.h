#pragma once
// The bins of the tracker's colour model, from pixels in the tracker's
// colour space (8-bit HSV, hue 0..179): hue x saturation for coloured
// pixels; brightness steps for gray ones, whose saturation is too low for a
// trustworthy hue; and one last bin for dark pixels, which say nothing
// about colour and carry no weight.

#include <array>
#include <cstdint>

namespace kxvision::colour_bins {

constexpr int kHueBins = 30;
constexpr int kSaturationBins = 8;
constexpr int kGrayBins = 8;
constexpr int kGrayStart = kHueBins * kSaturationBins;
// The model's bins; the dark bin comes after them.
constexpr int kBins = kGrayStart + kGrayBins;
constexpr int kDarkBin = kBins;

// Below this saturation a pixel counts as gray.
constexpr int kMinSaturation = 48;
// Below this value a pixel counts as dark.
constexpr int kMinValue = 32;

// The bin of one pixel.
int BinOf(std::uint8_t hue, std::uint8_t saturation, std::uint8_t value);

// The bins of `width` pixels of three bytes each.
void BinRow(const std::uint8_t* hsv, std::uint8_t* bins, int width);

// A value per bin; a full byte's worth, so any byte can index it.
using TBinValues = std::array<std::uint8_t, 256>;

// out[x] = values[bins[x]] for `width` bins.
void LookUpRow(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out, int width);

}  // namespace kxvision::colour_bins
