/*
 * Reaches V4L2 device nodes through a replaceable system interface and turns their failures into
 * logged HRESULTs. CurrentV4l2System picks the system set for tests or else one that forwards to
 * the Linux calls, and a TV4l2Node keeps the one it was given until its destructor closes the
 * descriptor through it. Call goes through Xioctl and, on failure, hands errno to Failure, which
 * logs it and maps it with ErrnoToHresult. Code that has to look at errno itself uses Xioctl
 * directly.
 */
#include "platform/dshow/V4l2Node_p.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

// Holds no state, so separate instances are interchangeable. Failures come back as the system
// calls give them, with the reason in errno.
class TRealV4l2System final : public TV4l2System {
public:
  std::vector<std::string> DeviceNodes() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dev = opendir("/dev")) {
      while (const dirent* entry = readdir(dev)) {
        const std::string name = entry->d_name;
        // The bare name "video" has to go here: with no characters after it the digit test below
        // would pass, and std::stol throws on an empty string.
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        if (!std::all_of(name.begin() + 5, name.end(), ::isdigit)) continue;
        found.emplace_back(std::stol(name.substr(5)), "/dev/" + name);
      }
      closedir(dev);
    }
    // Sorting on the number rather than the name puts video2 before video10. An unreadable /dev
    // simply gives an empty list.
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& node : found) nodes.push_back(std::move(node.second));
    return nodes;
  }
  int Open(const std::string& path) override {
    // With O_NONBLOCK a dequeue that finds no frame fails with EAGAIN instead of waiting, which
    // TV4l2Stream::Stream counts on; O_CLOEXEC keeps the descriptor out of programs started later.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  void* Mmap(std::size_t length, int fd, off_t offset) override {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int Poll(int fd, short events, int timeoutMs, short* revents) override {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    *revents = entry.revents;
    return result;
  }
};

// Guards testSystem, which may be replaced while another thread asks for the current system.
std::mutex systemLock;
std::shared_ptr<TV4l2System> testSystem;

// Windows error numbers for the failures a V4L2 call reports, so that a
// caller testing an HRESULT sees the kind of failure.
constexpr std::uint32_t kErrorFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorAccessDenied = 5;     // ERROR_ACCESS_DENIED
constexpr std::uint32_t kErrorNotSupported = 50;    // ERROR_NOT_SUPPORTED
constexpr std::uint32_t kErrorDeviceGone = 55;      // ERROR_DEV_NOT_EXIST
constexpr std::uint32_t kErrorBusy = 170;           // ERROR_BUSY
constexpr std::uint32_t kErrorIoDevice = 1117;      // ERROR_IO_DEVICE
constexpr std::uint32_t kErrorTimeout = 1460;       // ERROR_TIMEOUT

// Errors that mean the same to a caller share one result, such as ENODEV and ENXIO for a missing
// device; one without a case becomes E_FAIL.
HRESULT ErrnoToHresult(int error) {
  switch (error) {
    // Too little bandwidth or memory for the stream is the "insufficient
    // system resources" failure the engine reports separately.
    case ENOSPC:
    case ENOMEM: return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    case EBUSY: return HRESULT_FROM_WIN32(kErrorBusy);
    case ENODEV:
    case ENXIO: return HRESULT_FROM_WIN32(kErrorDeviceGone);
    case EIO: return HRESULT_FROM_WIN32(kErrorIoDevice);
    case EACCES:
    case EPERM: return HRESULT_FROM_WIN32(kErrorAccessDenied);
    case ENOENT: return HRESULT_FROM_WIN32(kErrorFileNotFound);
    case EINVAL:
    case ERANGE: return E_INVALIDARG;
    case ENOTTY:
    case EOPNOTSUPP: return HRESULT_FROM_WIN32(kErrorNotSupported);
    case ETIMEDOUT: return HRESULT_FROM_WIN32(kErrorTimeout);
    case EFAULT: return E_POINTER;
    default: return E_FAIL;
  }
}

// The name of an ioctl request, for the debug log.
const char* RequestName(unsigned long request) {
  struct TName {
    unsigned long request;
    const char* name;
  };
  static constexpr TName kNames[] = {
      {VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP"},   {VIDIOC_G_FMT, "VIDIOC_G_FMT"},
      {VIDIOC_S_FMT, "VIDIOC_S_FMT"},         {VIDIOC_G_PARM, "VIDIOC_G_PARM"},
      {VIDIOC_S_PARM, "VIDIOC_S_PARM"},       {VIDIOC_REQBUFS, "VIDIOC_REQBUFS"},
      {VIDIOC_QUERYBUF, "VIDIOC_QUERYBUF"},   {VIDIOC_QBUF, "VIDIOC_QBUF"},
      {VIDIOC_DQBUF, "VIDIOC_DQBUF"},         {VIDIOC_STREAMON, "VIDIOC_STREAMON"},
      {VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF"}, {VIDIOC_G_INPUT, "VIDIOC_G_INPUT"},
      {VIDIOC_S_INPUT, "VIDIOC_S_INPUT"},     {VIDIOC_G_TUNER, "VIDIOC_G_TUNER"},
      {VIDIOC_G_FREQUENCY, "VIDIOC_G_FREQUENCY"}, {VIDIOC_S_FREQUENCY, "VIDIOC_S_FREQUENCY"},
      {VIDIOC_QUERYCTRL, "VIDIOC_QUERYCTRL"}, {VIDIOC_QUERYMENU, "VIDIOC_QUERYMENU"},
      {VIDIOC_G_CTRL, "VIDIOC_G_CTRL"},       {VIDIOC_S_CTRL, "VIDIOC_S_CTRL"},
  };
  for (const TName& name : kNames) {
    if (name.request == request) return name.name;
  }
  // A request missing from the table is still logged, only under this general name.
  return "ioctl";
}

}  // namespace

std::shared_ptr<TV4l2System> RealV4l2System() { return std::make_shared<TRealV4l2System>(); }

void SetV4l2SystemForTesting(std::shared_ptr<TV4l2System> system) {
  std::lock_guard lock(systemLock);
  testSystem = std::move(system);
}

// The caller gets shared ownership, so a node opened on a test system keeps it alive after the
// test replaces it. Without a test system each call makes a new real one.
std::shared_ptr<TV4l2System> CurrentV4l2System() {
  std::lock_guard lock(systemLock);
  return testSystem ? testSystem : RealV4l2System();
}

TV4l2Node::TV4l2Node(std::shared_ptr<TV4l2System> system, std::string path, int fd)
    : system_(std::move(system)), path_(std::move(path)), fd_(fd) {}

// The node owns the descriptor it was constructed with, so nothing else may close it. A failed
// close can only be logged here.
TV4l2Node::~TV4l2Node() {
  if (system_->Close(fd_) < 0) win::LogSystemError(path_, "close", errno);
}

// Only EINTR is retried; any other failure returns a negative result with errno still set and
// nothing logged.
int TV4l2Node::Xioctl(unsigned long request, void* argument) const {
  int result;
  do {
    result = system_->Ioctl(fd_, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

HRESULT TV4l2Node::Call(unsigned long request, void* argument) const {
  // RequestName only compares numbers, so errno still belongs to the ioctl when Failure receives
  // it.
  return Xioctl(request, argument) < 0 ? Failure(RequestName(request), errno) : S_OK;
}

HRESULT TV4l2Node::Failure(std::string_view call, int error) const {
  win::LogSystemError(path_, call, error);
  return ErrnoToHresult(error);
}

// Stream uses this to tell a requeue failure that ends the stream from one it can log and outlive.
bool IsDeviceGone(int error) { return error == ENODEV || error == EIO || error == ENXIO; }

bool IsCaptureDevice(const v4l2_capability& capability) {
  // The capabilities field covers the whole physical device, while device_caps covers just this
  // node and is valid only when the flag is set. Without this choice a second node of a camera
  // that carries no video could pass as a capture node.
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                 ? capability.device_caps
                                 : capability.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

}  // namespace rastova::dshow
