/*
 * Turns a failed file or device into one sentence for the user. File checks ask the file system
 * alone, while the wording of engine failures prefers a reason looked up from the error code and
 * falls back on the exception's own text. A missing device is recognised by the beginning of that
 * text, and its name is then looked up among the virtual cameras, so that a camera playing a file
 * can be explained by the same file checks.
 */
#include "uSourceErrors.h"

#include <filesystem>

#include <unistd.h>

#include "lib/capture/kxDS.h"
#include "platform/dshow/VirtualCamera.h"

namespace {

constexpr char kMissingDevicePrefix[] = "Unable to connect to: ";

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string ReasonOf(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const rastova::EKXCaptureError*>(&error)) {
    const std::string reason = rastova::CaptureFailureReason(failure->Code());
    if (!reason.empty()) return reason;
  }
  return error.what();
}

// A device the engine could not bind: a file camera over a video that is
// gone says so; any other device is away or busy.
std::string WhyDeviceIsMissing(const std::string& name) {
  for (const auto& camera : rastova::dshow::VirtualCameras()) {
    if (camera.friendlyName != name || camera.source != rastova::dshow::TVirtualSource::File) continue;
    const std::string problem = FileProblem(camera.file);
    return "its video \"" + camera.file + "\" cannot be played: " +
           (problem.empty() ? std::string("it is not a video that can be decoded here") : problem);
  }
  return "it is unplugged, switched off or used by another program";
}

}  // namespace

std::string FileProblem(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return "the file does not exist";
  if (std::filesystem::is_directory(status)) return "it is a folder, not a video";
  // The kind is settled before the size is asked, because file_size is meaningful for regular
  // files only.
  if (!std::filesystem::is_regular_file(status)) return "it is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return "you may not read it";
  if (std::filesystem::file_size(path, error) == 0) return "the file is empty";
  return {};
}

std::string WhyTheFileFailed(const std::string& path, const std::exception& error) {
  return "Cannot play \"" + NameOf(path) + "\": " + ReasonOf(error);
}

std::string WhyTheDeviceFailed(const std::exception& error) {
  const std::string text = error.what();
  if (text.rfind(kMissingDevicePrefix, 0) == 0) {
    // sizeof counts the closing zero, hence the minus one: the 22 characters of the prefix are cut
    // and the rest is the device name. The prefix must match the engine's text exactly.
    const std::string name = text.substr(sizeof kMissingDevicePrefix - 1);
    return "Cannot capture from \"" + name + "\": " + WhyDeviceIsMissing(name);
  }
  return "Cannot capture: " + ReasonOf(error);
}
