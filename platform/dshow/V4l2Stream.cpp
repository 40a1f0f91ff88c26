/*
 * Captures frames from a V4L2 node through buffers shared with the driver and passes them to a
 * TFrameSink. Start reads the node's format, maps and queues the buffers and turns the stream on;
 * Stream then polls, dequeues, delivers and requeues on the calling thread until a stop is
 * requested or the device is lost; Stop undoes what Start did. Nothing here is locked, so these
 * calls must follow one another. Frames already in the right layout are delivered straight from
 * the mapped memory, the others by way of staging_.
 */
#include "platform/dshow/V4l2Stream_p.h"

#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/V4l2Formats_p.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

// Reference times count 100 ns units, so 500 microseconds become 5000.
constexpr std::int64_t kUnitsPerMicrosecond = 10;

}  // namespace

// system_ and fd_ are borrowed from node_, whose shared ownership keeps both valid. node_ must
// stay declared before them, as their initializers read it.
TV4l2Stream::TV4l2Stream(std::shared_ptr<TV4l2Node> node)
    : node_(std::move(node)), system_(&node_->System()), fd_(node_->Fd()) {}

HRESULT TV4l2Stream::Start() {
  v4l2_format format{};
  if (!ReadCurrentFormat(*node_, format)) return node_->Failure("VIDIOC_G_FMT", errno);
  format_ = format.fmt.pix;
  const GUID* subtype = SubtypeOf(format_.pixelformat);
  // Nothing has been requested or mapped yet, so this return needs no Stop.
  if (!subtype) return VFW_E_INVALIDMEDIATYPE;
  subtype_ = *subtype;
  const HRESULT hr = MapBuffers();
  if (FAILED(hr)) {
    // MapBuffers may fail halfway; Stop releases just what buffers_ and requested_ record.
    Stop();
    return hr;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const HRESULT hr = node_->Call(VIDIOC_STREAMON, &type); FAILED(hr)) {
    Stop();
    return hr;
  }
  // Set only once the driver has accepted STREAMON, so that Stop sends no STREAMOFF for a stream
  // that never ran.
  streaming_ = true;
  return S_OK;
}

TStreamEnd TV4l2Stream::Stream(TFrameSink& sink, std::stop_token stop) {
  bool first = true;
  std::uint32_t lastSequence = 0;
  REFERENCE_TIME firstTime = 0;
  while (!stop.stop_requested()) {
    short revents = 0;
    const int ready = system_->Poll(fd_, POLLIN, kPollTimeoutMs, &revents);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Lost("poll", errno);
    }
    // A timeout is no error. It brings the loop back to the stop test, so a camera that sends
    // nothing delays a stop by about 100 ms at most.
    if (ready == 0) continue;
    // Here poll itself succeeded and errno says nothing, so a fitting error is supplied for the
    // log.
    if (revents & POLLHUP) return Lost("poll (hang-up)", ENODEV);
    if (revents & POLLNVAL) return Lost("poll (invalid descriptor)", EBADF);
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (system_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Lost("VIDIOC_DQBUF", errno);
    }
    // A gap in the driver's numbering is lost frames: 7 after 4 reports two, numbers 5 and 6.
    if (!first && buffer.sequence > lastSequence + 1) {
      sink.FramesDropped(buffer.sequence - lastSequence - 1);
    }
    // A driver's timestamp is outside input: the sums saturate.
    const REFERENCE_TIME time = AddTimes(FrameTimeAt(buffer.timestamp.tv_sec, kUnitsPerSecond),
                                         FrameTimeAt(buffer.timestamp.tv_usec, kUnitsPerMicrosecond));
    // The first dequeued buffer sets time zero even if its frame turns out damaged and is dropped.
    if (first) firstTime = time;
    first = false;
    lastSequence = buffer.sequence;
    // The index comes from the driver and is checked before it selects a mapping. A frame the
    // driver marks as damaged counts as one dropped.
    if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      DeliverBuffer(buffers_[buffer.index], buffer.bytesused, TimeSince(firstTime, time), sink);
    } else {
      sink.FramesDropped(1);
    }
    // Every dequeued buffer goes back, whatever happened to its frame.
    if (node_->Xioctl(VIDIOC_QBUF, &buffer) < 0) {
      const int error = errno;
      if (IsDeviceGone(error)) return Lost("VIDIOC_QBUF", error);
      // Other requeue errors are logged and streaming goes on, without this buffer in the driver's
      // queue.
      node_->Failure("VIDIOC_QBUF", error);
    }
  }
  return TStreamEnd::Stopped;
}

// The stream goes off before the unmapping, so the driver is no longer filling the buffers. The
// flags are cleared on the way, which makes a second call, such as the destructor's, do nothing.
void TV4l2Stream::Stop() {
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    node_->Call(VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  UnmapBuffers();
}

TStreamEnd TV4l2Stream::Lost(std::string_view call, int error) {
  std::string line = node_->Path();
  line.append(": device lost");
  win::SystemLog(line);
  node_->Failure(call, error);
  return TStreamEnd::DeviceLost;
}

// On failure this leaves its partial work in place for Start to release through Stop.
HRESULT TV4l2Stream::MapBuffers() {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (const HRESULT hr = node_->Call(VIDIOC_REQBUFS, &request); FAILED(hr)) return hr;
  // Set before the count is checked, so that a grant of too few buffers is also given back.
  requested_ = true;
  // The driver may grant another number than asked for. With a single buffer it would have none to
  // fill while a frame is being delivered.
  if (request.count < 2) return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
  for (std::uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (const HRESULT hr = node_->Call(VIDIOC_QUERYBUF, &buffer); FAILED(hr)) return hr;
    void* address = system_->Mmap(buffer.length, fd_, off_t(buffer.m.offset));
    if (address == MAP_FAILED) return node_->Failure("mmap", errno);
    // Recorded before it is queued, so a failing QBUF still gets this mapping undone.
    buffers_.push_back({address, buffer.length});
    if (const HRESULT hr = node_->Call(VIDIOC_QBUF, &buffer); FAILED(hr)) return hr;
  }
  return S_OK;
}

void TV4l2Stream::UnmapBuffers() {
  for (const TBuffer& buffer : buffers_) {
    if (system_->Munmap(buffer.address, buffer.length) < 0) node_->Failure("munmap", errno);
  }
  buffers_.clear();
  if (requested_) {
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    // A request with count 0 frees the driver's buffers. It comes after the unmapping because a
    // driver may refuse with EBUSY while mappings remain.
    node_->Call(VIDIOC_REQBUFS, &release);
    requested_ = false;
  }
}

// Hands a frame on in the layer's layout: RGB turned bottom-up with blue
// first, rows of padded formats packed.
void TV4l2Stream::DeliverBuffer(const TBuffer& buffer, std::size_t used, REFERENCE_TIME time,
                                TFrameSink& sink) {
  const auto* data = static_cast<const std::uint8_t*>(buffer.address);
  // A length of 0 or one beyond the mapping is replaced by the mapping's length, so no later copy
  // reads past it.
  if (used == 0 || used > buffer.length) used = buffer.length;
  const int width = int(format_.width), height = int(format_.height);
  if (subtype_ == MEDIASUBTYPE_MJPG) {
    sink.DeliverFrame(data, used, time);
    return;
  }
  const std::size_t frameBytes = FrameBytes(subtype_, width, height);
  staging_.resize(frameBytes);
  if (format_.pixelformat == V4L2_PIX_FMT_BGR24 || format_.pixelformat == V4L2_PIX_FMT_RGB24) {
    if (!FlipRgb(data, used)) return sink.FramesDropped(1);
    sink.DeliverFrame(staging_.data(), frameBytes, time);
    return;
  }
  const bool packed422 = subtype_ == MEDIASUBTYPE_YUY2 || subtype_ == MEDIASUBTYPE_UYVY;
  // YUY2 and UYVY store two pixels in four bytes, so an odd width rounds up: 5 pixels take 12
  // bytes. For the planar formats this is the luma row.
  const std::size_t packedStride = packed422 ? std::size_t(width + 1) / 2 * 4 : std::size_t(width);
  if (format_.bytesperline == 0 || format_.bytesperline == packedStride) {
    if (used < frameBytes) return sink.FramesDropped(1);
    sink.DeliverFrame(data, frameBytes, time);
    return;
  }
  if (!PackRows(data, used, packedStride)) return sink.FramesDropped(1);
  sink.DeliverFrame(staging_.data(), frameBytes, time);
}

// Needs staging_ already sized for the whole frame; returns false when the buffer holds less than
// height full source rows.
bool TV4l2Stream::FlipRgb(const std::uint8_t* data, std::size_t used) {
  const int width = int(format_.width), height = int(format_.height);
  const std::size_t sourceStride = format_.bytesperline ? format_.bytesperline : std::size_t(width) * 3;
  if (used < sourceStride * std::size_t(height)) return false;
  const int stride = DibStride(width, 24);
  const bool swap = format_.pixelformat == V4L2_PIX_FMT_RGB24;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = data + std::size_t(y) * sourceStride;
    // The top source row goes to the last output row: with 480 rows, row 0 lands in row 479.
    // Output rows use the DIB stride, which may be wider than three bytes a pixel.
    std::uint8_t* out = staging_.data() + std::size_t(height - 1 - y) * stride;
    if (!swap) {
      std::memcpy(out, in, std::size_t(width) * 3);
      continue;
    }
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return true;
}

// Copies rows of `bytesperline` into packed rows; planar chroma rows have
// half (I420) or the same (NV12) line length as the luma rows.
bool TV4l2Stream::PackRows(const std::uint8_t* data, std::size_t used, std::size_t packedStride) {
  const std::size_t line = format_.bytesperline;
  const std::size_t height = format_.height;
  struct TPlane {
    std::size_t rows, sourceStride, packedStride;
  };
  // For NV12 at 640x480 with 704-byte lines this gives 480 luma rows and 240 chroma rows, each cut
  // to 640 bytes. I420 has both chroma planes as one run of 480 rows, 352 bytes apart and 320
  // kept.
  std::vector<TPlane> planes{{height, line, packedStride}};
  const std::size_t chromaRows = (height + 1) / 2;
  const std::size_t chromaWidth = (std::size_t(format_.width) + 1) / 2;
  if (subtype_ == MEDIASUBTYPE_NV12) planes.push_back({chromaRows, line, chromaWidth * 2});
  if (subtype_ == MEDIASUBTYPE_IYUV) planes.push_back({2 * chromaRows, line / 2, chromaWidth});
  std::size_t in = 0, out = 0;
  for (const TPlane& plane : planes) {
    for (std::size_t row = 0; row < plane.rows; ++row) {
      // Only the kept bytes of a row must be present, so a last row without its padding still
      // passes.
      if (in + plane.packedStride > used || out + plane.packedStride > staging_.size()) return false;
      std::memcpy(staging_.data() + out, data + in, plane.packedStride);
      in += plane.sourceStride;
      out += plane.packedStride;
    }
  }
  return true;
}

}  // namespace rastova::dshow
