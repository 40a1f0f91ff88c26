#pragma once
// A video capture device as the capture filter sees it, and the list of
// devices the system device enumerator offers.
//
// Devices come from providers: V4L2 camera nodes first, then the virtual
// cameras (see VirtualCamera.h). A device delivers frames in the layouts of
// PixelFormats.h (RGB frames bottom-up) with sample times in 100 ns since its
// stream started.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/DeviceControls.h"

namespace rastova::dshow {

// One capability of a device's capture pin: its own media type (VideoInfo or
// VideoInfo2) and its configuration ranges.
struct TVideoCapability {
  TMediaType mediaType;
  VIDEO_STREAM_CONFIG_CAPS caps;
};

// Where a streaming device puts its frames; called on the streaming thread.
class TFrameSink {
public:
  // The frame is valid only during the call.
  virtual void DeliverFrame(const std::uint8_t* data, std::size_t length,
                            REFERENCE_TIME sampleTime) = 0;
  // Frames the device lost before delivering them.
  virtual void FramesDropped(std::uint32_t count) = 0;

protected:
  ~TFrameSink() = default;
};

enum class TStreamEnd { Stopped, DeviceLost };

// The analog part of a capture card: physical inputs, one of which feeds
// the video, and an optional tuner.
struct TAnalogInput {
  LONG physicalType = 0;  // PhysConn_... numbers
  std::string name;
};

class TAnalogFrontEnd {
public:
  virtual ~TAnalogFrontEnd() = default;
  virtual std::vector<TAnalogInput> Inputs() const = 0;
  virtual LONG RoutedVideoInput() const = 0;
  // Sends a video input to the decoder; E_INVALIDARG for another kind.
  virtual HRESULT RouteVideoInput(LONG input) = 0;
  virtual bool HasTuner() const = 0;
  virtual LONG Channel() const = 0;
  virtual HRESULT SetChannel(LONG channel) = 0;  // E_INVALIDARG: no such channel
  virtual bool SignalPresent() const = 0;  // on the current channel
  // The lowest and highest channel numbers the tuner knows.
  virtual void ChannelRange(LONG& lowest, LONG& highest) const = 0;
  // Tunes to the channel, searching near its frequency for the best signal
  // where the tuner can; `signal` tells whether one was found.
  virtual HRESULT AutoTune(LONG channel, bool& signal) {
    const HRESULT hr = SetChannel(channel);
    signal = SUCCEEDED(hr) && SignalPresent();
    return hr;
  }
};

class TVideoDevice {
public:
  virtual ~TVideoDevice() = default;

  virtual std::vector<TVideoCapability> Capabilities() = 0;
  // The format the next stream delivers.
  virtual TMediaType CurrentFormat() = 0;
  // Applies a format that one of the capabilities allows.
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE& type) = 0;

  // Prepares streaming (buffers, stream on); a failure is reported by Run.
  virtual HRESULT Start() = 0;
  // Delivers frames on the calling thread until stop is requested or the
  // device fails.
  virtual TStreamEnd Stream(TFrameSink& sink, std::stop_token stop) = 0;
  // Ends streaming after Stream has returned; safe after a lost device.
  virtual void Stop() = 0;

  // The crossbar inputs and tuner; null for a device without them.
  virtual std::shared_ptr<TAnalogFrontEnd> FrontEnd() { return nullptr; }

  // The device's own settings; see DeviceControls.h. Called on the UI
  // thread, also while the device streams.
  virtual std::vector<TDeviceControl> Controls() { return {}; }
  virtual HRESULT GetControl(DWORD, LONG&) { return E_INVALIDARG; }
  virtual HRESULT SetControl(DWORD, LONG) { return E_INVALIDARG; }
};

// A device the system device enumerator lists; `open` binds it.
struct TDeviceEntry {
  std::string friendlyName;
  std::string devicePath;
  std::function<std::unique_ptr<TVideoDevice>()> open;  // null result: cannot open
};

// Every video capture device present now: V4L2 cameras, then virtual ones.
std::vector<TDeviceEntry> EnumerateVideoDevices();

// Stream-time arithmetic that saturates instead of overflowing: a huge
// declared interval must not wrap a sample time around.
REFERENCE_TIME AddTimes(REFERENCE_TIME a, REFERENCE_TIME b);
REFERENCE_TIME FrameTimeAt(std::int64_t index, REFERENCE_TIME interval);
// later - earlier, saturated.
REFERENCE_TIME TimeSince(REFERENCE_TIME earlier, REFERENCE_TIME later);

// Bits a second of a stream of that subtype, size and frame time.
DWORD NominalBitRate(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame);

// Builds a video media type; a bit rate of 0 is computed from the frame
// size and rate. A negative height means a top-down picture.
TMediaType MakeVideoType(const GUID& subtype, int width, int height,
                         REFERENCE_TIME avgTimePerFrame, DWORD bitRate = 0,
                         const GUID& formatType = FORMAT_VideoInfo);

// Whether a media type lies within a capability: same subtype, a VideoInfo
// or VideoInfo2 block, a size within the ranges and on the granularity, and
// a frame time within the interval range (0 meaning "the default").
bool CapabilityAllows(const TVideoCapability& capability, const AM_MEDIA_TYPE& type);

}  // namespace rastova::dshow
