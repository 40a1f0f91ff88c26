#include "plugins/kxvision/RecycledBuffers.h"

#include <algorithm>

namespace kxvision {
namespace {

// Enough for a frame's image, its converted copy and a caller that holds
// one or two of them for a while.
constexpr std::size_t kKept = 4;

// Only the kept matrix refers to the buffer. The count is read atomically:
// another thread may be releasing its image over the buffer right now.
bool HeldOnlyHere(cv::Mat& kept) { return kept.u && CV_XADD(&kept.u->refcount, 0) == 1; }

}  // namespace

cv::Mat TRecycledBuffers::Take(cv::Size size, int type) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (cv::Mat& kept : kept_)
    if (kept.size() == size && kept.type() == type && HeldOnlyHere(kept)) return kept;
  cv::Mat fresh(size, type);
  if (kept_.size() == kKept) {
    // Make room by forgetting a buffer nobody holds (another size, most
    // likely), else the oldest.
    const auto free = std::find_if(kept_.begin(), kept_.end(), HeldOnlyHere);
    kept_.erase(free == kept_.end() ? kept_.begin() : free);
  }
  kept_.push_back(fresh);
  return fresh;
}

}  // namespace kxvision
