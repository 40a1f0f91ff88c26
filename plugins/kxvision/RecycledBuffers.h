#pragma once
// Frame-sized images are handed out on every frame and released by the
// caller soon after. Their buffers are kept and handed out again once every
// image over them has been released, so that a steady run does not take
// fresh (zeroed) pages from the system on every frame.

#include <mutex>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace kxvision {

class TRecycledBuffers {
public:
  // A matrix of `size` and `type` that nothing else holds; its samples are
  // left as they were.
  cv::Mat Take(cv::Size size, int type);

private:
  std::mutex mutex_;
  std::vector<cv::Mat> kept_;
};

}  // namespace kxvision
