#pragma once
// Internal to the capture-graph layer: streaming from a V4L2 node through
// memory-mapped buffers, frames handed on in the layer's layouts.

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "platform/dshow/V4l2Node_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

class TV4l2Stream {
public:
  explicit TV4l2Stream(std::shared_ptr<TV4l2Node> node);
  ~TV4l2Stream() { Stop(); }
  TV4l2Stream(const TV4l2Stream&) = delete;
  TV4l2Stream& operator=(const TV4l2Stream&) = delete;

  // Maps the buffers for the node's current format and turns the stream
  // on; on failure everything is released again.
  HRESULT Start();
  // See TVideoDevice::Stream: every dequeued buffer is queued again.
  TStreamEnd Stream(TFrameSink& sink, std::stop_token stop);
  // Turns the stream off and releases the buffers; safe at any time.
  void Stop();

private:
  static constexpr int kPollTimeoutMs = 100;
  static constexpr std::uint32_t kBufferCount = 4;

  struct TBuffer {
    void* address = nullptr;
    std::size_t length = 0;
  };

  // Records which node, call and error ended the stream.
  TStreamEnd Lost(std::string_view call, int error);
  HRESULT MapBuffers();
  void UnmapBuffers();
  void DeliverBuffer(const TBuffer& buffer, std::size_t used, REFERENCE_TIME time, TFrameSink& sink);
  bool FlipRgb(const std::uint8_t* data, std::size_t used);
  bool PackRows(const std::uint8_t* data, std::size_t used, std::size_t packedStride);

  std::shared_ptr<TV4l2Node> node_;
  TV4l2System* system_;  // the node's
  int fd_;               // the node's
  v4l2_pix_format format_{};
  GUID subtype_;
  std::vector<TBuffer> buffers_;
  bool requested_ = false;
  bool streaming_ = false;
  std::vector<std::uint8_t> staging_;
};

}  // namespace rastova::dshow
