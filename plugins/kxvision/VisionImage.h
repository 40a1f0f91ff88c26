#pragma once
// The plug-in's image: an OpenCV matrix that owns its samples or is laid
// over a caller's memory, with the depth code, channel count and width the
// interface speaks in (1-bit images keep eight pixels to a byte, so the
// matrix is narrower than the image).

#include <opencv2/core/mat.hpp>

#include "plugins/kxvision/VisionObject.h"

namespace kxvision {

// What the samples of a three-channel image mean; convert needs to know.
enum class TColourSpace { Direct, TrackerSpace };

class TImage final : public TVisionObject<TKXVisionImage> {
public:
  // A zero-filled image that owns its samples.
  static TImage* Create(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels);
  // An image over the caller's memory; nothing is copied.
  static TImage* OverBuffer(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels,
                            std::int32_t rowLength, void* row0);
  // An 8-bit image owning `samples`.
  static TImage* Of(cv::Mat samples, TColourSpace space = TColourSpace::Direct);

  TKXVisionStatus getWidth(std::int32_t* width) override;
  TKXVisionStatus getHeight(std::int32_t* height) override;
  TKXVisionStatus getChannels(std::int32_t* channels) override;
  TKXVisionStatus getDepth(std::int32_t* depth) override;
  TKXVisionStatus getRowLength(std::int32_t* rowLength) override;
  TKXVisionStatus setResolution(std::int32_t dotsPerInch) override;
  TKXVisionStatus getRowPointer(std::int32_t row, std::uint8_t** address) override;
  TKXVisionStatus getAlphaChannel(TKXVisionImage** alpha) override;
  TKXVisionStatus hasAlphaChannel(std::int32_t* hasAlpha) override;
  TKXVisionStatus convert(std::int32_t kind, TKXVisionImage** converted) override;
  TKXVisionStatus copyFromMemory(std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                                 const void* address, std::int32_t topDown) override;

  // Images come and go with every frame: their objects are kept for reuse
  // instead of going back to the heap each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size) noexcept;

private:
  TImage(cv::Mat samples, std::int32_t width, std::int32_t depth, TColourSpace space);

  cv::Mat Converted(std::int32_t kind) const;

  cv::Mat samples_;
  std::int32_t width_;
  std::int32_t depth_;
  TColourSpace space_;
  std::int32_t dotsPerInch_ = 0;
  TKXVisionRef<TImage> alpha_;
};

// A matrix header over any plug-in's 8-bit image, read through the
// interface; `what` names the argument in errors.
cv::Mat SamplesOf(TKXVisionImage& image, const char* what);

}  // namespace kxvision
