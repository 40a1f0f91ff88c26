// The V4L2 provider: capture nodes listed by card name, each opened as a
// device made of the node's formats, controls, front end and stream.

#include "platform/dshow/V4l2Device_p.h"

#include <cerrno>
#include <cstring>

#include "platform/dshow/V4l2Controls_p.h"
#include "platform/dshow/V4l2Formats_p.h"
#include "platform/dshow/V4l2FrontEnd_p.h"
#include "platform/dshow/V4l2Node_p.h"
#include "platform/dshow/V4l2Stream_p.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

// Forwards each TVideoDevice call to the part that does the work. The parts are built from the
// same node, so formats, controls, stream and front end all act on one open device.
class TV4l2Device final : public TVideoDevice {
public:
  explicit TV4l2Device(const std::shared_ptr<TV4l2Node>& node)
      : formats_(node), controls_(node), stream_(node), frontEnd_(V4l2FrontEnd(node)) {}

  // Null when the node has at most one input and no tuner.
  std::shared_ptr<TAnalogFrontEnd> FrontEnd() override { return frontEnd_; }

  std::vector<TDeviceControl> Controls() override { return controls_.Controls(); }
  HRESULT GetControl(DWORD id, LONG& value) override { return controls_.Get(id, value); }
  HRESULT SetControl(DWORD id, LONG value) override { return controls_.Set(id, value); }

  void ChooseDescribableFormat() { formats_.ChooseDescribableFormat(); }
  std::vector<TVideoCapability> Capabilities() override { return formats_.Capabilities(); }
  TMediaType CurrentFormat() override { return formats_.CurrentFormat(); }
  HRESULT SetFormat(const AM_MEDIA_TYPE& type) override { return formats_.SetFormat(type); }

  HRESULT Start() override { return stream_.Start(); }
  TStreamEnd Stream(TFrameSink& sink, std::stop_token stop) override {
    return stream_.Stream(sink, std::move(stop));
  }
  void Stop() override { stream_.Stop(); }

private:
  TV4l2Formats formats_;
  TV4l2Controls controls_;
  TV4l2Stream stream_;
  std::shared_ptr<TAnalogFrontEnd> frontEnd_;
};

// Null when the node cannot be opened, does not tell its capabilities or is not a capture device.
std::unique_ptr<TVideoDevice> OpenDevice(const std::shared_ptr<TV4l2System>& system,
                                         const std::string& path) {
  const int fd = system->Open(path);
  if (fd < 0) {
    win::LogSystemError(path, "open", errno);
    return nullptr;
  }
  auto node = std::make_shared<TV4l2Node>(system, path, fd);
  v4l2_capability capability{};
  if (FAILED(node->Call(VIDIOC_QUERYCAP, &capability)) || !IsCaptureDevice(capability)) return nullptr;
  auto device = std::make_unique<TV4l2Device>(node);
  // Done before the device is handed out, so that CurrentFormat has a type to report whenever a
  // known format can be set.
  device->ChooseDescribableFormat();
  return device;
}

}  // namespace

// Opens and queries each node in turn; one that fails is left out and the rest are still listed.
std::vector<TDeviceEntry> V4l2Devices() {
  const std::shared_ptr<TV4l2System> system = CurrentV4l2System();
  std::vector<TDeviceEntry> devices;
  for (const std::string& path : system->DeviceNodes()) {
    const int fd = system->Open(path);
    if (fd < 0) {
      win::LogSystemError(path, "open", errno);
      continue;
    }
    v4l2_capability capability{};
    // This node object lives only for the query. The entry keeps the path, and its function opens
    // the node afresh when a device is wanted.
    const bool usable = TV4l2Node(system, path, fd).Call(VIDIOC_QUERYCAP, &capability) == S_OK &&
                        IsCaptureDevice(capability);
    if (!usable) continue;
    // The length is bounded because a card name may fill its array without a terminating zero.
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // The function shares ownership of `system`, so an entry keeps opening through the system
    // calls it was listed with, even after SetV4l2SystemForTesting.
    devices.push_back({std::string(card, strnlen(card, sizeof capability.card)), path,
                       [system, path] { return OpenDevice(system, path); }});
  }
  return devices;
}

}  // namespace rastova::dshow
