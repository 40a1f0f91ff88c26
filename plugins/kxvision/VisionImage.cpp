/*
 * Implements the plug-in's image object over a cv::Mat and, in SamplesOf, views an image known
 * only by its interface as a cv::Mat again. Images start from Create with zeroed samples, from
 * OverBuffer on the caller's memory, or from Of around a finished 8-bit matrix. The size, depth
 * and row length checks run before a matrix is laid over outside memory, because the row pointers
 * rely on them. Two stores are shared by all images, each behind its own lock: storage of freed
 * image objects and buffers of converted frames.
 */
#include "plugins/kxvision/VisionImage.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/RecycledBuffers.h"
#include "plugins/kxvision/TrackerSpace.h"

namespace kxvision {
namespace {

constexpr int kMaxChannels = 4;

// The matrix type that holds samples of `depth` x `channels`; 1-bit samples
// live packed in bytes.
int SampleType(std::int32_t depth, std::int32_t channels) {
  // Refused before the switch, so that the type macros below only see counts from 1 to 4.
  if (channels < 1 || channels > kMaxChannels)
    throw EInvalidArgument("channel count " + std::to_string(channels) + " is not 1 to 4");
  switch (depth) {
    case kxvDepth8U: return CV_MAKETYPE(CV_8U, channels);
    case kxvDepth16U: return CV_MAKETYPE(CV_16U, channels);
    case kxvDepth32F: return CV_MAKETYPE(CV_32F, channels);
    case kxvDepth1Bit:
      if (channels != 1) throw EInvalidArgument("1-bit images have one channel");
      return CV_8UC1;
    default: throw EInvalidArgument("unknown depth code " + std::to_string(depth));
  }
}

void CheckSize(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0)
    throw EInvalidArgument("size " + std::to_string(width) + " x " + std::to_string(height) + " is not above 0");
}

// Matrix columns of `width` pixels: bytes for 1-bit samples, else pixels.
int MatrixColumns(std::int32_t width, std::int32_t depth) {
  // Rounds up to whole bytes: 10 one-bit pixels need (10 + 7) / 8 = 2 columns.
  return depth == kxvDepth1Bit ? (width + 7) / 8 : width;
}

void CheckRowLength(std::int32_t rowLength, std::int32_t width, std::int32_t depth, std::int32_t channels) {
  const int type = SampleType(depth, channels);
  // Worked out in 64 bits, as a large width times up to 16 bytes a pixel can pass the 32-bit
  // range. For a width above 0 the need is positive, so a negative row length fails as well.
  const std::int64_t needed = std::int64_t{MatrixColumns(width, depth)} * CV_ELEM_SIZE(type);
  if (rowLength < needed)
    throw EInvalidArgument("row length " + std::to_string(rowLength) + " is shorter than " + std::to_string(width) +
                           " pixels of " + std::to_string(channels) + " channels");
}

// A frame converted for the tracker is released before the next one comes.
TRecycledBuffers& ConvertedFrames() {
  static TRecycledBuffers buffers;
  return buffers;
}

cv::Mat ColourToTrackerSpace(const cv::Mat& samples) {
  if (samples.channels() < 3) throw EInvalidArgument("kind 1 needs a colour image");
  // The buffer already has the size and type that ToTrackerSpace asks for, so its create call
  // keeps it; another type here would quietly bring back a fresh allocation for each frame.
  cv::Mat hsv = ConvertedFrames().Take(samples.size(), CV_8UC3);
  ToTrackerSpace(samples, hsv);
  return hsv;
}

// Image objects freed and waiting to be reused: enough for a frame's images
// and a few that callers hold on to.
class TImageObjects {
public:
  TImageObjects() { free_.reserve(kKept); }
  ~TImageObjects() {
    for (void* object : free_) ::operator delete(object);
  }

  // Hands out raw storage, the most recently freed first. Only blocks of exactly sizeof(TImage)
  // are kept, so a request of another size goes to the heap.
  void* Take(std::size_t size) {
    if (size == sizeof(TImage)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        void* const object = free_.back();
        free_.pop_back();
        return object;
      }
    }
    return ::operator new(size);
  }

  // The size must be the one the block was taken with, as it decides whether the block may be
  // kept. Beyond eight kept blocks the storage goes back to the heap.
  void Give(void* object, std::size_t size) noexcept {
    if (size == sizeof(TImage)) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (free_.size() < kKept) {
        free_.push_back(object);  // within the reserved room: never allocates
        return;
      }
    }
    ::operator delete(object);
  }

private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<void*> free_;
};

TImageObjects& ImageObjects() {
  static TImageObjects objects;
  return objects;
}

}  // namespace

// Only storage is recycled: the constructor and destructor still run for each image, so no samples
// or fields carry over from the previous one.
void* TImage::operator new(std::size_t size) { return ImageObjects().Take(size); }

void TImage::operator delete(void* object, std::size_t size) noexcept { ImageObjects().Give(object, size); }

TImage* TImage::Create(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels) {
  CheckSize(width, height);
  const int type = SampleType(depth, channels);
  return new TImage(cv::Mat::zeros(height, MatrixColumns(width, depth), type), width, depth,
                    TColourSpace::Direct);
}

TImage* TImage::OverBuffer(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels,
                           std::int32_t rowLength, void* row0) {
  CheckSize(width, height);
  CheckRowLength(rowLength, width, depth, channels);
  if (!row0) throw EInvalidArgument("address of row 0 is null");
  // A matrix built on a given address neither copies nor frees it, so the caller's buffer must
  // outlive the image and every matrix that shares it.
  const cv::Mat over(height, MatrixColumns(width, depth), SampleType(depth, channels), row0,
                     static_cast<std::size_t>(rowLength));
  return new TImage(over, width, depth, TColourSpace::Direct);
}

// Expects 8-bit samples, since it records that depth without looking; for those, columns and
// pixels are the same number.
TImage* TImage::Of(cv::Mat samples, TColourSpace space) {
  const int width = samples.cols;
  return new TImage(std::move(samples), width, kxvDepth8U, space);
}

TImage::TImage(cv::Mat samples, std::int32_t width, std::int32_t depth, TColourSpace space)
    : TVisionObject("image"), samples_(std::move(samples)), width_(width), depth_(depth), space_(space) {}

TKXVisionStatus TImage::getWidth(std::int32_t* width) {
  // Answered from width_ and not from the matrix, whose columns are bytes for 1-bit images: 10
  // pixels are stored as 2 columns.
  return Guarded("getWidth", [&] { OutParameter(width, "width") = width_; });
}

TKXVisionStatus TImage::getHeight(std::int32_t* height) {
  return Guarded("getHeight", [&] { OutParameter(height, "height") = samples_.rows; });
}

TKXVisionStatus TImage::getChannels(std::int32_t* channels) {
  return Guarded("getChannels", [&] { OutParameter(channels, "channels") = samples_.channels(); });
}

TKXVisionStatus TImage::getDepth(std::int32_t* depth) {
  return Guarded("getDepth", [&] { OutParameter(depth, "depth") = depth_; });
}

TKXVisionStatus TImage::getRowLength(std::int32_t* rowLength) {
  // The distance in bytes from one row to the next, which includes padding when the image lies
  // over a caller's buffer with longer rows.
  return Guarded("getRowLength",
                 [&] { OutParameter(rowLength, "rowLength") = static_cast<std::int32_t>(samples_.step[0]); });
}

TKXVisionStatus TImage::setResolution(std::int32_t dotsPerInch) {
  return Guarded("setResolution", [&] {
    if (dotsPerInch <= 0) throw EInvalidArgument("resolution " + std::to_string(dotsPerInch) + " is not above 0");
    dotsPerInch_ = dotsPerInch;
  });
}

TKXVisionStatus TImage::getRowPointer(std::int32_t row, std::uint8_t** address) {
  return Guarded("getRowPointer", [&] {
    std::uint8_t*& result = OutParameter(address, "address");
    if (row < 0 || row >= samples_.rows)
      throw EInvalidArgument("row " + std::to_string(row) + " is outside 0 to " + std::to_string(samples_.rows - 1));
    // Points into the image's own samples without copying, so writes through it change the image.
    result = samples_.ptr(row);
  });
}

TKXVisionStatus TImage::getAlphaChannel(TKXVisionImage** alpha) {
  return Guarded("getAlphaChannel", [&] {
    TKXVisionImage*& result = OutParameter(alpha, "alpha");
    // Made at the first request, fully opaque, and kept; later calls hand out the same object, so
    // what a caller writes into it is seen by the next.
    if (!alpha_) alpha_ = Adopted(Of(cv::Mat(samples_.rows, width_, CV_8UC1, cv::Scalar(255))));
    // The caller gets a reference of its own, besides the one that alpha_ keeps.
    alpha_->AddRef();
    result = alpha_.Get();
  });
}

TKXVisionStatus TImage::hasAlphaChannel(std::int32_t* hasAlpha) {
  // Tells whether an alpha image is held at this moment; asking does not make one.
  return Guarded("hasAlphaChannel", [&] { OutParameter(hasAlpha, "hasAlpha") = alpha_ ? 1 : 0; });
}

TKXVisionStatus TImage::convert(std::int32_t kind, TKXVisionImage** converted) {
  return Guarded("convert", [&] {
    TKXVisionImage*& result = OutParameter(converted, "converted");
    // The conversion is evaluated before the object is made, so an unknown kind or a wrong depth
    // throws with nothing to clean up.
    TImage* image = Of(Converted(kind), kind == 1 ? TColourSpace::TrackerSpace : TColourSpace::Direct);
    image->dotsPerInch_ = dotsPerInch_;
    result = image;
  });
}

cv::Mat TImage::Converted(std::int32_t kind) const {
  if (depth_ != kxvDepth8U) throw EInvalidArgument("only 8-bit images convert");
  // Images in the tracker's space go back to blue-green-red first.
  cv::Mat direct = samples_;
  if (space_ == TColourSpace::TrackerSpace && kind != 1) cv::cvtColor(samples_, direct, cv::COLOR_HSV2BGR);
  cv::Mat result;
  switch (kind) {
    case 1: return space_ == TColourSpace::TrackerSpace ? samples_.clone() : ColourToTrackerSpace(samples_);
    case 2:
      if (direct.channels() == 1) return direct.clone();
      cv::cvtColor(direct, result, direct.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
      return result;
    case 3:
      // A result that still shares the image's samples is cloned, or writing to the converted
      // image would change this one.
      if (direct.channels() == 3) return direct.data == samples_.data ? direct.clone() : direct;
      if (direct.channels() == 2) throw EInvalidArgument("two-channel images have no colours");
      cv::cvtColor(direct, result, direct.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
      return result;
    default: throw EInvalidArgument("unknown kind " + std::to_string(kind));
  }
}

TKXVisionStatus TImage::copyFromMemory(std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                                       const void* address, std::int32_t topDown) {
  return Guarded("copyFromMemory", [&] {
    if (depth != depth_ || channels != samples_.channels())
      throw EInvalidArgument("depth " + std::to_string(depth) + " with " + std::to_string(channels) +
                             " channels does not match the image's depth " + std::to_string(depth_) + " with " +
                             std::to_string(samples_.channels()));
    CheckRowLength(rowLength, width_, depth, channels);
    if (!address) throw EInvalidArgument("address is null");
    if (topDown != 0 && topDown != -1) throw EInvalidArgument("top-down flag " + std::to_string(topDown) + " is not 0 or -1");
    const auto* base = static_cast<const std::uint8_t*>(address);
    // Copies only the bytes that hold pixels, so padding is left alone on both sides.
    const std::size_t rowBytes = samples_.elemSize() * static_cast<std::size_t>(samples_.cols);
    for (int row = 0; row < samples_.rows; ++row) {
      // With flag 0 the source is stored bottom row first: in an image of 480 rows, row 0 is taken
      // from stored row 479.
      const int stored = topDown ? row : samples_.rows - 1 - row;
      std::memcpy(samples_.ptr(row), base + static_cast<std::ptrdiff_t>(stored) * rowLength, rowBytes);
    }
  });
}

// Goes only through interface calls, so it does not depend on the image being a TImage. The result
// is a view of the image's memory and holds no reference, so the image must be kept alive while
// the matrix is in use.
cv::Mat SamplesOf(TKXVisionImage& image, const char* what) {
  std::int32_t width = 0, height = 0, channels = 0, depth = 0, rowLength = 0;
  std::uint8_t* row0 = nullptr;
  if (KXVisionFailed(image.getWidth(&width)) || KXVisionFailed(image.getHeight(&height)) ||
      KXVisionFailed(image.getChannels(&channels)) || KXVisionFailed(image.getDepth(&depth)) ||
      KXVisionFailed(image.getRowLength(&rowLength)) || KXVisionFailed(image.getRowPointer(0, &row0)))
    throw EInvalidArgument(std::string(what) + " does not describe itself");
  // With 1-bit images refused here, width can serve directly as the column count below.
  if (depth != kxvDepth8U) throw EInvalidArgument(std::string(what) + " is not an 8-bit image");
  CheckSize(width, height);
  CheckRowLength(rowLength, width, depth, channels);
  return cv::Mat(height, width, SampleType(depth, channels), row0, static_cast<std::size_t>(rowLength));
}

}  // namespace kxvision
