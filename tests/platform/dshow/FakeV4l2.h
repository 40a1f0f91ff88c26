#pragma once
// A fake V4L2 camera for tests: answers the real ioctls (capabilities,
// formats, frame sizes and intervals, formats and stream parameters, mmap
// streaming buffers) and produces frames every few milliseconds, with knobs
// for sequence gaps, interrupted calls, a device that disappears while
// streaming and a stream that cannot start.

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/V4l2.h"

namespace rastova::dshow::testing {

struct TFakeFormat {
  std::uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
  // Discrete sizes, or (when `stepwise` is set) the size range.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  bool stepwise = false;
  v4l2_frmsize_stepwise range{};
  // Discrete frame intervals offered at every size (empty: none listed).
  std::vector<v4l2_fract> intervals;
};

// A V4L2 control: what VIDIOC_QUERYCTRL answers, the labels of a menu
// (index = value; empty labels are holes) and the value it starts with.
struct TFakeControl {
  v4l2_queryctrl query{};
  std::vector<std::string> menu;
  std::int32_t value = 0;
};

// A TV tuner (V4L2 tuner 0): stations are the frequencies (in 62.5 kHz
// units) where a signal is found, within `stationWidth` units either side.
struct TFakeTuner {
  std::vector<std::uint32_t> stations;
  std::uint32_t stationWidth = 2;
  std::uint32_t frequency = 0;
};

struct TFakeNode {
  std::string path = "/dev/video0";
  std::string card = "Fake Camera";
  std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<TFakeFormat> formats;
  // Video inputs: name and V4L2_INPUT_TYPE_...; none answers no input.
  std::vector<std::pair<std::string, std::uint32_t>> inputs;
  std::vector<TFakeControl> controls;
  TFakeTuner tuner;  // answers only when an input is a tuner
};

class TFakeV4l2 final : public TV4l2System {
public:
  explicit TFakeV4l2(std::vector<TFakeNode> nodes, int frameMs = 4);

  // Knobs, set before streaming.
  void SkipSequenceAfter(std::uint32_t frame, std::uint32_t skipped);  // a gap after that frame
  void LoseDeviceAfter(std::uint32_t frames, int error = ENODEV);
  // Plugs a lost device in again: its nodes are listed and open again. A
  // lost device's nodes are not listed, as its /dev entries go away.
  void ReturnDevice();
  void FailStreamOn(int error);
  void InterruptCalls(int polls, int dequeues);  // EINTR on polls, EAGAIN on DQBUF
  void FailControlWrites(int error);  // VIDIOC_S_CTRL fails with it

  // Observations.
  int OpenDescriptors();
  int MappedBuffers();
  int QueuedBuffers();
  bool Streaming();
  std::uint32_t FramesProduced();
  v4l2_pix_format Format();
  v4l2_fract Interval();
  int Input();
  std::int32_t ControlValue(std::uint32_t id);
  std::uint32_t Frequency();  // of the first node's tuner

  std::vector<std::string> DeviceNodes() override;
  int Open(const std::string& path) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Mmap(std::size_t length, int fd, off_t offset) override;
  int Munmap(void* address, std::size_t length) override;
  int Poll(int fd, short events, int timeoutMs, short* revents) override;

private:
  struct TBuffer {
    std::vector<std::uint8_t> memory;
    bool queued = false;
    bool mapped = false;
  };

  const TFakeNode* NodeOf(int fd) const;
  int Fail(int error);
  int Answer(TFakeNode& node, unsigned long request, void* argument);
  int AnswerControl(TFakeNode& node, unsigned long request, void* argument);
  int AnswerTuner(TFakeNode& node, unsigned long request, void* argument);
  void FillFrame(TBuffer& buffer);
  bool FrameDue() const;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TFakeNode> nodes_;
  int frameMs_;
  std::map<int, std::size_t> open_;  // descriptor -> node
  int nextFd_ = 100;

  v4l2_pix_format format_{};
  v4l2_fract interval_{1, 30};
  int input_ = 0;
  std::vector<TBuffer> buffers_;
  bool streaming_ = false;
  std::uint32_t produced_ = 0;
  std::uint32_t sequence_ = 0;
  std::uint32_t gapAfter_ = 0, gapSize_ = 0;
  std::uint32_t loseAfter_ = 0;
  int loseError_ = 0;
  bool lost_ = false;
  int streamOnError_ = 0;
  int interruptPolls_ = 0, interruptDequeues_ = 0;
  int controlWriteError_ = 0;
  long long nextFrameAt_ = 0;  // steady clock, ms
};

// The camera the device-loss tests unplug: "Desk Camera", YUYV at 640 x 480
// and 320 x 240, 30 fps, a frame every 10 ms; made the process's V4L2 system.
std::shared_ptr<TFakeV4l2> InstallDeskCamera();

}  // namespace rastova::dshow::testing
