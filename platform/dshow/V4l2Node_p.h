#pragma once
// Internal to the capture-graph layer: an open V4L2 device node and the
// error reporting every V4L2 call shares.

#include <linux/videodev2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/dshow/DShow.h"
#include "platform/dshow/V4l2.h"

namespace rastova::dshow {

// An open device node, shared by the device and the parts that talk to it;
// closed when the last of them goes.
class TV4l2Node {
public:
  TV4l2Node(std::shared_ptr<TV4l2System> system, std::string path, int fd);
  ~TV4l2Node();
  TV4l2Node(const TV4l2Node&) = delete;
  TV4l2Node& operator=(const TV4l2Node&) = delete;

  TV4l2System& System() const { return *system_; }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // An ioctl, retried when a signal interrupts it.
  int Xioctl(unsigned long request, void* argument) const;
  // An ioctl whose failure is an error (not the end of a list): a failure
  // is logged with the node, the request and the error text.
  HRESULT Call(unsigned long request, void* argument) const;
  // Logs a failed call on this node and gives its HRESULT.
  HRESULT Failure(std::string_view call, int error) const;

private:
  std::shared_ptr<TV4l2System> system_;
  std::string path_;
  int fd_;
};

// Errors after which the node is of no further use.
bool IsDeviceGone(int error);

// Whether the node captures video by streaming, the only kind offered.
bool IsCaptureDevice(const v4l2_capability& capability);

}  // namespace rastova::dshow
