/*
 * Draws a moving test picture, rotating rectangles on a textured background, from the frame size
 * and frame index, so the objects' exact places can be computed as well as drawn. RenderScene
 * paints a whole frame in one call. TSceneFrames instead keeps background, picture and converted
 * picture between frames and redraws only what changed. Its Draw methods update these buffers and
 * shown_, which records what they hold; Finish then adds brightness and noise in a separate
 * buffer, so neither builds up from frame to frame.
 */
#include "platform/dshow/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dshow/PixelFormats.h"

namespace rastova::dshow {
namespace {

using com::RECT;

// One object's course: an ellipse around the base point, with the period in frames and the phase
// in radians. A zero radius leaves movement along one axis only, and negative degreesPerFrame
// turns the object the other way.
struct TPath {
  double baseX, baseY, radiusX, radiusY, period, phase;
  double width, height, degreesPerFrame;
  std::uint8_t blue, green, red;
};
// Sizes are fractions of the shorter side, positions of the frame size.
constexpr TPath kPaths[] = {
    {0.50, 0.50, 0.28, 0.25, 240, 0.0, 0.20, 0.12, 1.0, 30, 30, 220},
    {0.30, 0.30, 0.15, 0.00, 180, 1.0, 0.14, 0.14, -0.5, 40, 200, 40},
    {0.70, 0.65, 0.00, 0.20, 300, 2.0, 0.16, 0.10, 0.75, 220, 60, 30},
};

std::uint8_t Saturate(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

// The background texture: a soft checkerboard with a fine diagonal grain;
// rows top to bottom - 1 of it.
void RenderBackgroundRows(int width, int top, int bottom, std::uint8_t* bgr) {
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* out = bgr + std::ptrdiff_t(y) * width * 3;
    for (int x = 0; x < width; ++x, out += 3) {
      // At x = 24, y = 0 the checker gives 40 and the grain 168 % 17 = 15, so value is 145 and the
      // pixel 145, 155, 135 in blue, green, red.
      const int checker = ((x / 24) + (y / 24)) % 2 ? 40 : 0;
      const int grain = (x * 7 + y * 13) % 17;
      const int value = 90 + checker + grain;
      out[0] = Saturate(value);
      out[1] = Saturate(value + 10);
      out[2] = Saturate(value - 10);
    }
  }
}

// The pixels an object may cover (its rotated outline's box with a pixel
// to spare), clipped to the picture.
RECT BoundsOf(const TSceneObject& object, int width, int height) {
  const double radians = object.angle * std::numbers::pi / 180.0;
  const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
  const double reachX = (object.width * c + object.height * s) / 2;
  const double reachY = (object.width * s + object.height * c) / 2;
  // Right and bottom are exclusive. A 96 by 57.6 object at angle 0 centred on (499.2, 240) in a
  // 640 by 480 picture gives columns 450 to 548 and rows 210 to 269.
  RECT bounds{std::max(0, int(object.centreX - reachX) - 1), std::max(0, int(object.centreY - reachY) - 1),
              std::min(width, int(object.centreX + reachX) + 2), std::min(height, int(object.centreY + reachY) + 2)};
  // An object wholly outside the picture would give right < left after clipping; this makes it an
  // empty rectangle instead, so that widths taken from it are never negative.
  bounds.right = std::max(bounds.right, bounds.left);
  bounds.bottom = std::max(bounds.bottom, bounds.top);
  return bounds;
}

RECT Union(const RECT& a, const RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

void FillRotatedRect(const TSceneObject& object, int width, int height, std::uint8_t* bgr) {
  const double radians = object.angle * std::numbers::pi / 180.0;
  const double c = std::cos(radians), s = std::sin(radians);
  const double halfW = object.width / 2, halfH = object.height / 2;
  const RECT bounds = BoundsOf(object, width, height);
  for (int y = bounds.top; y < bounds.bottom; ++y) {
    for (int x = bounds.left; x < bounds.right; ++x) {
      // Tests the pixel's centre, hence the 0.5. Turning the offset back by the object's angle
      // makes the test a plain comparison with half the width and height.
      const double dx = x + 0.5 - object.centreX, dy = y + 0.5 - object.centreY;
      // Into the object's own axes (rotated clockwise on a y-down screen).
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      if (std::abs(u) > halfW || std::abs(v) > halfH) continue;
      std::uint8_t* out = bgr + (std::ptrdiff_t(y) * width + x) * 3;
      out[0] = object.blue;
      out[1] = object.green;
      out[2] = object.red;
    }
  }
}

// Noise is drawn once per amplitude into a table that every frame reads
// from a random place row by row, so a noisy frame costs one saturating add
// per byte instead of a random number per byte.
constexpr std::size_t kNoiseSpan = 1 << 16;
// The table is this much longer than the span of starting places, so a row of full length starting
// at the last place, 65535, still ends inside it.
constexpr std::size_t kLongestRow = 16384 * 4;

// Returns a reference that is read after the lock is released. That holds because a table is
// filled once, under the lock, and not changed again, and adding other amplitudes to the map does
// not move it.
const std::vector<std::int8_t>& NoiseTable(int noise) {
  static std::mutex lock;
  static std::map<int, std::vector<std::int8_t>> tables;  // nodes stay where they are
  std::lock_guard guard(lock);
  std::vector<std::int8_t>& table = tables[noise];
  if (table.empty()) {
    table.resize(kNoiseSpan + kLongestRow);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ std::uint64_t(noise);
    const std::uint64_t span = std::uint64_t(2 * noise + 1);
    for (std::int8_t& value : table) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // With noise 3 the span is 7, so remainders 0 to 6 become -3 to 3. The caller's limit of 64
      // keeps the values within a signed byte.
      value = std::int8_t(int(state % span) - noise);
    }
  }
  return table;
}

// A row's byte offsets: `bias` repeats every 4 bytes from the row's start.
struct TOffsets {
  std::int8_t bias[4];
  const std::int8_t* noise;
};

// out[i] = in[i] + bias + noise, each add saturated to 0..255.
void AddSaturating(const std::uint8_t* in, const TOffsets& offsets, std::size_t count,
                   std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Unsigned bytes shifted by 128 are signed ones; the signed saturating add
  // then clamps exactly at 0 and 255.
  const __m128i flip = _mm_set1_epi8(char(0x80));
  std::int32_t pattern;
  std::memcpy(&pattern, offsets.bias, 4);
  const __m128i bias = _mm_set1_epi32(pattern);
  // Each block is loaded before it is stored, so in and out may be the same buffer, as AddNoise
  // passes them. Loads and stores are unaligned because rows and noise start anywhere.
  for (; i + 16 <= count; i += 16) {
    __m128i value = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), flip);
    value = _mm_adds_epi8(value, bias);
    value = _mm_adds_epi8(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets.noise + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(value, flip));
  }
#endif
  // Takes the remaining bytes, or all of them without SSE2. It clamps after each add to match the
  // vector path: 250 with bias 10 and noise -5 gives 255, then 250, where a single clamp would
  // give 255. The vector loop stops at a multiple of 16, so i % 4 stays in step with the bias.
  for (; i < count; ++i) out[i] = Saturate(Saturate(in[i] + offsets.bias[i % 4]) + offsets.noise[i]);
}

// Rows of `rowBytes` (the last may be shorter), each with noise from its
// own random place in the table of amplitude `noise`.
void AddToRows(const std::uint8_t* in, std::size_t bytes, std::size_t rowBytes,
               const std::int8_t (&bias)[4], int noise, std::uint64_t& state, std::uint8_t* out) {
  const std::vector<std::int8_t>& table = NoiseTable(std::clamp(noise, 0, 64));
  // Longer rows are handled in pieces of 65536 bytes. That is a multiple of 4, so the bias pattern
  // continues unbroken into the next piece.
  rowBytes = std::min(rowBytes, kLongestRow);
  TOffsets offsets{{bias[0], bias[1], bias[2], bias[3]}, nullptr};
  for (std::size_t at = 0; at < bytes; at += rowBytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    offsets.noise = table.data() + state % kNoiseSpan;
    AddSaturating(in + at, offsets, std::min(rowBytes, bytes - at), out + at);
  }
}

// Depends on the frame index alone, so a frame drawn again gets the same noise. Frame 0 still
// starts from a non-zero state, which the xor-shift steps need, since they would keep zero at
// zero.
std::uint64_t NoiseSeed(std::int64_t frameIndex) {
  return 0x9E3779B97F4A7C15ull ^ std::uint64_t(frameIndex) * 0xBF58476D1CE4E5B9ull;
}

void AddNoise(int width, int height, std::int64_t frameIndex, int noise, std::uint8_t* bgr) {
  if (noise <= 0) return;
  std::uint64_t state = NoiseSeed(frameIndex);
  const std::size_t rowBytes = std::size_t(width) * 3;
  AddToRows(bgr, rowBytes * std::size_t(height), rowBytes, {0, 0, 0, 0}, noise, state, bgr);
}

TSceneObject ObjectAt(const TPath& path, int width, int height, std::int64_t frameIndex) {
  const double side = std::min(width, height);
  const double n = double(frameIndex);
  // For the first path in a 640 by 480 picture, frame 0 puts the centre at (499.2, 240); frame 60,
  // a quarter of its period of 240, puts it at (320, 360).
  const double phase = 2 * std::numbers::pi * n / path.period + path.phase;
  TSceneObject object;
  object.centreX = width * (path.baseX + path.radiusX * std::cos(phase));
  object.centreY = height * (path.baseY + path.radiusY * std::sin(phase));
  object.width = side * path.width;
  object.height = side * path.height;
  object.angle = std::fmod(path.degreesPerFrame * n, 360.0);
  object.blue = path.blue;
  object.green = path.green;
  object.red = path.red;
  return object;
}

bool IsPacked422(const com::GUID& subtype) {
  return subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY;
}

// These formats start with a full luma plane of width times height bytes, followed by the chroma,
// which is why Finish can split them there.
bool IsPlanar420(const com::GUID& subtype) {
  return subtype == com::MEDIASUBTYPE_NV12 || subtype == com::MEDIASUBTYPE_IYUV ||
         subtype == com::MEDIASUBTYPE_I420 || subtype == com::MEDIASUBTYPE_YV12;
}

}  // namespace

std::vector<TSceneObject> SceneGroundTruth(int width, int height, std::int64_t frameIndex) {
  std::vector<TSceneObject> objects;
  for (const TPath& path : kPaths) objects.push_back(ObjectAt(path, width, height, frameIndex));
  return objects;
}

void RenderScene(int width, int height, std::int64_t frameIndex, int noise, std::uint8_t* bgr) {
  RenderBackgroundRows(width, 0, height, bgr);
  for (const TSceneObject& object : SceneGroundTruth(width, height, frameIndex)) {
    FillRotatedRect(object, width, height, bgr);
  }
  AddNoise(width, height, frameIndex, noise, bgr);
}

// MJPG frames are handed out as the BGR picture itself, so for them clean_ stays empty and Convert
// does nothing.
TSceneFrames::TSceneFrames(int width, int height, const com::GUID& subtype)
    : width_(width), height_(height), subtype_(subtype),
      bgrFrames_(subtype == com::MEDIASUBTYPE_MJPG) {
  const std::size_t pictureBytes = std::size_t(width) * std::size_t(height) * 3;
  background_.resize(pictureBytes);
  picture_.resize(pictureBytes);
  clean_.resize(bgrFrames_ ? 0 : dshow::FrameBytes(subtype, width, height));
}

std::size_t TSceneFrames::FrameBytes() const { return bgrFrames_ ? picture_.size() : clean_.size(); }

// Returns false if stopped while rendering a new background; the picture and its converted form
// are then still the previous ones.
bool TSceneFrames::DrawScene(int variant, std::int64_t frameIndex, const std::stop_token& stop) {
  if (!PrepareBackground(variant, stop)) return false;
  const std::vector<TSceneObject> objects = SceneGroundTruth(width_, height_, frameIndex);
  std::vector<RECT> changed;
  for (const TSceneObject& object : objects) changed.push_back(BoundsOf(object, width_, height_));
  const std::vector<RECT> now = changed;
  // Patching works only on top of the same variant's last scene. Each area then covers an object's
  // old and new place, so the old one is erased. After a picture, grey or a new background, the
  // whole frame is redone.
  if (shown_ == variant && drawn_.size() == changed.size()) {
    for (std::size_t i = 0; i < changed.size(); ++i) changed[i] = Union(changed[i], drawn_[i]);
  } else {
    changed.assign(1, RECT{0, 0, width_, height_});
  }
  // Everything outside the changed places still shows the background.
  for (const RECT& area : changed) RestoreBackground(area);
  // Starts only after every area has been restored: areas can overlap, and a later restore would
  // wipe out part of an object already drawn.
  for (const TSceneObject& object : objects) FillRotatedRect(object, width_, height_, picture_.data());
  for (const RECT& area : changed) Convert(area);
  // Keeps the objects' own bounds, not the unions, which would otherwise grow with every frame.
  drawn_ = now;
  shown_ = variant;
  return true;
}

// Expects width * height * 3 bytes of BGR without row padding. Marking shown_ makes the next scene
// repaint everything.
void TSceneFrames::DrawPicture(const std::uint8_t* bgr) {
  std::memcpy(picture_.data(), bgr, picture_.size());
  Convert(RECT{0, 0, width_, height_});
  shown_ = kPicture;
}

void TSceneFrames::DrawGrey() {
  if (shown_ == kGrey) return;
  std::memset(picture_.data(), 128, picture_.size());
  Convert(RECT{0, 0, width_, height_});
  shown_ = kGrey;
}

// The result points into this object's own buffers, so it holds only until the next drawing or
// Finish call.
const std::uint8_t* TSceneFrames::Finish(int brightness, int noise, std::int64_t frameIndex) {
  const std::uint8_t* clean = bgrFrames_ ? picture_.data() : clean_.data();
  if (brightness == 0 && noise <= 0) return clean;
  frame_.resize(FrameBytes());  // only a camera with noise or brightness needs it
  // On luma only, as adding it to blue, green and red alike would.
  const auto b = std::int8_t(std::clamp(brightness, -64, 64));
  // BGR is scaled to a narrower luma range here: brightness 64 becomes 64 * 220 / 256 = 55.
  const auto luma = std::int8_t(b * 220 / 256);
  std::int8_t bias[4] = {b, b, b, b};
  std::size_t rowBytes = std::size_t(width_) * 3, biased = frame_.size();
  if (IsPacked422(subtype_)) {
    const bool uyvy = subtype_ == com::MEDIASUBTYPE_UYVY;
    // Luma lies in the even bytes of YUY2 and the odd bytes of UYVY; the chroma bytes between get
    // no bias.
    bias[0] = bias[2] = uyvy ? 0 : luma;
    bias[1] = bias[3] = uyvy ? luma : 0;
    rowBytes = std::size_t((width_ + 1) / 2) * 4;
  } else if (IsPlanar420(subtype_) || subtype_ == com::MEDIASUBTYPE_Y800) {
    std::fill(std::begin(bias), std::end(bias), luma);
    rowBytes = std::size_t(width_);
    biased = std::size_t(width_) * std::size_t(height_);
  } else if (subtype_ == com::MEDIASUBTYPE_RGB24 || subtype_ == com::MEDIASUBTYPE_RGB32) {
    const bool four = subtype_ == com::MEDIASUBTYPE_RGB32;
    bias[3] = four ? 0 : b;
    rowBytes = std::size_t(DibStride(width_, four ? 32 : 24));
  }
  std::uint64_t state = NoiseSeed(frameIndex);
  AddToRows(clean, biased, rowBytes, bias, noise, state, frame_.data());
  // The chroma planes: noise only.
  AddToRows(clean + biased, frame_.size() - biased, rowBytes, {0, 0, 0, 0}, noise, state,
            frame_.data() + biased);
  return frame_.data();
}

bool TSceneFrames::PrepareBackground(int variant, const std::stop_token& stop) {
  if (variant == backgroundVariant_) return true;
  // Cleared before the first band, so a rendering that was stopped halfway is not taken for a
  // finished one and starts over next time.
  backgroundVariant_ = shown_ = kNothing;
  // Band by band, so that a Stop meanwhile is not kept waiting.
  constexpr int kBand = 64;
  for (int top = 0; top < height_; top += kBand) {
    if (stop.stop_requested()) return false;
    RenderBackgroundRows(width_, top, std::min(top + kBand, height_), background_.data());
  }
  // Each variant tints the background its own way.
  const int tint[3] = {(variant * 53) % 97 - 48, (variant * 29) % 97 - 48, (variant * 71) % 97 - 48};
  // Variant 0 keeps the plain texture; the formula would otherwise darken it by 48. Variant 1 adds
  // 5 to blue, -19 to green and 23 to red.
  if (variant != 0) {
    for (std::size_t i = 0; i < background_.size(); ++i) {
      background_[i] = Saturate(background_[i] + tint[i % 3]);
    }
  }
  backgroundVariant_ = variant;
  return true;
}

void TSceneFrames::RestoreBackground(const RECT& area) {
  const std::size_t bytes = std::size_t(area.right - area.left) * 3;
  for (int y = area.top; y < area.bottom; ++y) {
    // Both buffers have the same layout, so one offset serves for source and target.
    const std::size_t at = (std::size_t(y) * std::size_t(width_) + std::size_t(area.left)) * 3;
    std::memcpy(picture_.data() + at, background_.data() + at, bytes);
  }
}

void TSceneFrames::Convert(const RECT& area) {
  if (!bgrFrames_) FromBgrArea(picture_.data(), width_, height_, area, subtype_, clean_.data());
}

}  // namespace rastova::dshow
