#pragma once
// V4L2 cameras: the system calls the provider makes, behind an interface so
// that tests can answer them with a fake device.
//
// The provider lists every /dev/video* node whose capabilities include video
// capture and streaming, named by the driver's card name. Its formats
// (YUYV, UYVY, MJPG, NV12, YU12, RGB24, BGR24, GREY) become capabilities:
// one per discrete frame size and frame interval; a stepwise or continuous
// size range gives one capability with its minimum, maximum and step.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace rastova::dshow {

class TV4l2System {
public:
  virtual ~TV4l2System() = default;
  // The device nodes to look at, in order.
  virtual std::vector<std::string> DeviceNodes() = 0;
  // The calls below behave like the system calls of the same names and
  // report errors through errno.
  virtual int Open(const std::string& path) = 0;  // read-write, non-blocking
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(std::size_t length, int fd, off_t offset) = 0;  // MAP_FAILED on error
  virtual int Munmap(void* address, std::size_t length) = 0;
  // poll() on one descriptor; the returned events go to *revents.
  virtual int Poll(int fd, short events, int timeoutMs, short* revents) = 0;
};

// The real system calls over /dev/video*.
std::shared_ptr<TV4l2System> RealV4l2System();

// Replaces the system calls for tests; null restores the real ones.
void SetV4l2SystemForTesting(std::shared_ptr<TV4l2System> system);
std::shared_ptr<TV4l2System> CurrentV4l2System();

}  // namespace rastova::dshow
