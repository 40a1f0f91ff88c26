#pragma once
// Virtual cameras: devices of our own that work without hardware.
//
// A scene camera shows the moving scene of platform/dshow/Scene.h; a file
// camera loops a video file as live frames. What a camera offers
// (capabilities, formats, bit rates, format types, analog standards,
// crossbar inputs, tuner channels) is declared, so that a test or
// a demo gets exactly the device it needs.
//
// Cameras are declared in an INI-style file: the file named by
// $RASTOVA_VIRTUAL_CAMERAS, else the per-user configuration file (see
// platform/win/Registry.h). Every section whose name begins with
// "VirtualCamera" is one camera; the README documents the keys. Tests may
// also declare cameras directly (AddVirtualCamera).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/Scene.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::win {
class TIniFile;
}

namespace rastova::dshow {

struct TVirtualCapability {
  GUID subtype = MEDIASUBTYPE_YUY2;
  GUID formatType = FORMAT_VideoInfo;
  SIZE minSize{640, 480};
  SIZE maxSize{640, 480};
  SIZE granularity{0, 0};
  SIZE defaultSize{640, 480};  // biWidth, biHeight of its media type; may be 0
  REFERENCE_TIME frameInterval = 333333;  // 30 frames a second
  DWORD bitRate = 0;  // 0: computed from size and rate
  DWORD videoStandard = 0;  // AnalogVideoStandard flags
};

// A physical input of the camera's crossbar (PhysicalConnectorType numbers).
// Each video input shows a picture of its own: its file when it names one,
// else a scene of its own colours; a tuner input shows the scene of the
// tuned channel, or snow where the channel has no signal.
struct TCrossbarInput {
  TCrossbarInput(LONG type = 0, std::string inputName = {}, std::string inputFile = {})
      : physicalType(type), name(std::move(inputName)), file(std::move(inputFile)) {}
  LONG physicalType;
  std::string name;
  std::string file;  // "CrossbarInputNFile=" in a configuration file
};

struct TTunerChannel {
  LONG channel = 0;
  bool signal = true;
};

enum class TVirtualSource { Scene, File };

struct TVirtualCameraConfig {
  std::string friendlyName = "Rastova Virtual Camera";
  TVirtualSource source = TVirtualSource::Scene;
  std::string file;  // the video a file camera plays
  int noise = 0;  // scene: per-pixel noise amplitude, 0..64
  std::vector<TVirtualCapability> capabilities;  // empty: one default capability
  std::vector<TCrossbarInput> crossbarInputs;
  std::vector<TTunerChannel> tunerChannels;
};

// Cameras declared by a test, listed after the configured ones.
void AddVirtualCamera(TVirtualCameraConfig config);
void ClearVirtualCameras();

// The file that declares the cameras; empty when there is none.
std::string VirtualCameraFileName();
// Every camera of a configuration file, in file order. Broken values are
// skipped (a capability that does not parse is left out).
std::vector<TVirtualCameraConfig> ParseVirtualCameras(const win::TIniFile& file);
// One capability from its text, e.g. "YUY2 640x480 30fps" or
// "MJPG 160x120-1280x720 step=8x8 default=0x0 bitrate=300 format=VideoInfo2".
// A size may be at most 8K UHD in area and the interval 1 to 1000 frames a
// second; what does not fit is refused with the reason in `why`.
bool ParseCapability(std::string_view text, TVirtualCapability& capability,
                     std::string* why = nullptr);

// The virtual cameras: configured, then declared.
std::vector<TVirtualCameraConfig> VirtualCameras();
// The same as enumerator entries.
std::vector<TDeviceEntry> VirtualCameraDevices();

// The files the virtual camera of that name plays (its own and its crossbar
// inputs'); empty for another device.
std::vector<std::string> VirtualCameraFiles(const std::string& friendlyName);

// The settings a virtual camera offers through IDeviceControls.
inline constexpr DWORD kVirtualBrightness = 1;  // -64..64, added to the picture's samples
inline constexpr DWORD kVirtualNoise = 2;       // 0..64, the noise amplitude

// Opens a virtual camera directly; null for a file camera whose file does
// not open.
std::unique_ptr<TVideoDevice> OpenVirtualCamera(const TVirtualCameraConfig& config);

}  // namespace rastova::dshow
