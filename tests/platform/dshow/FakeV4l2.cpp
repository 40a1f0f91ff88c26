/*
 * Plays a V4L2 driver in memory, so that capture code can run without hardware and meet failures
 * on demand. Open hands out descriptors, and Ioctl takes the lock and passes each request to
 * Answer, which leaves controls and tuning to AnswerControl and AnswerTuner. Controls and tuner
 * state belong to a node, while the format, interval, input, buffers and stream state are shared
 * by all nodes and descriptors. A reader requests buffers, maps and queues them, turns the stream
 * on, and then alternates between Poll, dequeuing and queuing again. Frames are made when they are
 * dequeued, not by a thread. Tests arrange gaps, errors and device loss beforehand and read the
 * state back through the locked getters.
 */
#include "FakeV4l2.h"

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace rastova::dshow::testing {
namespace {

// The steady clock keeps frame times unaffected by changes to the system time; only differences
// between these values are used.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The 4:2:2 formats store pixels in pairs of four bytes, so an odd width is rounded up: 5 pixels
// take 3 pairs, 12 bytes. For the planar formats the default is the length of a luma row.
std::uint32_t BytesPerLine(std::uint32_t pixelFormat, std::uint32_t width) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return (width + 1) / 2 * 4;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return width * 3;
    default: return width;
  }
}

// In the 4:2:0 formats the two chroma planes have half the width and height, rounded up: 5x3 takes
// 15 + 2 * 3 * 2 = 27 bytes. MJPEG has no fixed size, so two bytes a pixel are reserved.
std::uint32_t ImageSize(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    case V4L2_PIX_FMT_MJPEG: return width * height * 2;
    default: return BytesPerLine(pixelFormat, width) * height;
  }
}

}  // namespace

// The first format of the first node becomes the current one, at its largest size for a stepwise
// range or else at its first listed size. A format that is not stepwise therefore needs at least
// one size. Without nodes or formats nothing is set here.
TFakeV4l2::TFakeV4l2(std::vector<TFakeNode> nodes, int frameMs)
    : nodes_(std::move(nodes)), frameMs_(frameMs) {
  if (!nodes_.empty() && !nodes_[0].formats.empty()) {
    const TFakeFormat& first = nodes_[0].formats[0];
    const auto size = first.stepwise ? std::make_pair(first.range.max_width, first.range.max_height)
                                     : first.sizes.front();
    format_.pixelformat = first.pixelFormat;
    format_.width = size.first;
    format_.height = size.second;
    format_.bytesperline = BytesPerLine(format_.pixelformat, format_.width);
    format_.sizeimage = ImageSize(format_.pixelformat, format_.width, format_.height);
    if (!first.intervals.empty()) interval_ = first.intervals.front();
  }
}

// The gap comes once, when the count of produced frames equals `frame`; DQBUF applies it.
void TFakeV4l2::SkipSequenceAfter(std::uint32_t frame, std::uint32_t skipped) {
  std::lock_guard lock(lock_);
  gapAfter_ = frame;
  gapSize_ = skipped;
}

// Zero frames means that the device is never lost. `error` is what Ioctl reports after the loss,
// while Open answers ENODEV.
void TFakeV4l2::LoseDeviceAfter(std::uint32_t frames, int error) {
  std::lock_guard lock(lock_);
  loseAfter_ = frames;
  loseError_ = error;
}

// The limit has to be cleared along with the flag: the frame count keeps running, so the next
// dequeue would otherwise lose the device again. Descriptors opened before the loss work again.
void TFakeV4l2::ReturnDevice() {
  std::lock_guard lock(lock_);
  lost_ = false;
  loseAfter_ = 0;
  changed_.notify_all();
}

// The error stays in force for each STREAMON until it is set to 0.
void TFakeV4l2::FailStreamOn(int error) {
  std::lock_guard lock(lock_);
  streamOnError_ = error;
}

// Each affected call uses up one count: polls fail with EINTR and dequeues with EAGAIN, as if a
// signal or an early wake-up had come between.
void TFakeV4l2::InterruptCalls(int polls, int dequeues) {
  std::lock_guard lock(lock_);
  interruptPolls_ = polls;
  interruptDequeues_ = dequeues;
}

// Losing the device closes nothing, so a descriptor counts until the reader calls Close.
int TFakeV4l2::OpenDescriptors() {
  std::lock_guard lock(lock_);
  return int(open_.size());
}

int TFakeV4l2::MappedBuffers() {
  std::lock_guard lock(lock_);
  return int(std::count_if(buffers_.begin(), buffers_.end(), [](auto& b) { return b.mapped; }));
}

int TFakeV4l2::QueuedBuffers() {
  std::lock_guard lock(lock_);
  return int(std::count_if(buffers_.begin(), buffers_.end(), [](auto& b) { return b.queued; }));
}

bool TFakeV4l2::Streaming() {
  std::lock_guard lock(lock_);
  return streaming_;
}

// Counts frames that were dequeued, not those merely due. Stopping and restarting the stream does
// not reset it.
std::uint32_t TFakeV4l2::FramesProduced() {
  std::lock_guard lock(lock_);
  return produced_;
}

v4l2_pix_format TFakeV4l2::Format() {
  std::lock_guard lock(lock_);
  return format_;
}

v4l2_fract TFakeV4l2::Interval() {
  std::lock_guard lock(lock_);
  return interval_;
}

int TFakeV4l2::Input() {
  std::lock_guard lock(lock_);
  return input_;
}

std::vector<std::string> TFakeV4l2::DeviceNodes() {
  std::lock_guard lock(lock_);
  std::vector<std::string> paths;
  // A lost device vanishes from the list, although its open descriptors stay known to Ioctl.
  if (lost_) return paths;
  for (const TFakeNode& node : nodes_) paths.push_back(node.path);
  return paths;
}

int TFakeV4l2::Fail(int error) {
  errno = error;
  return -1;
}

int TFakeV4l2::Open(const std::string& path) {
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].path != path) continue;
    if (lost_) return Fail(ENODEV);
    // Descriptor numbers only go up and are not reused, so one that was closed keeps failing with
    // EBADF even after later opens.
    open_[nextFd_] = i;
    return nextFd_++;
  }
  return Fail(ENOENT);
}

int TFakeV4l2::Close(int fd) {
  std::lock_guard lock(lock_);
  return open_.erase(fd) ? 0 : Fail(EBADF);
}

// The caller holds the lock. The pointer stays good because the node list does not change after
// construction.
const TFakeNode* TFakeV4l2::NodeOf(int fd) const {
  const auto found = open_.find(fd);
  return found == open_.end() ? nullptr : &nodes_[found->second];
}

int TFakeV4l2::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard lock(lock_);
  const TFakeNode* node = NodeOf(fd);
  if (!node) return Fail(EBADF);
  // Stopping the stream and freeing the buffers still work on a lost device, so a reader can clean
  // up after the loss.
  if (lost_ && request != VIDIOC_STREAMOFF && request != VIDIOC_REQBUFS) return Fail(loseError_);
  // NodeOf has just found this descriptor, so the lookup cannot add an entry; it is repeated
  // because Answer needs a node it can change.
  return Answer(nodes_[open_[fd]], request, argument);
}

// Zero lets writes through again. Reads are not affected.
void TFakeV4l2::FailControlWrites(int error) {
  std::lock_guard lock(lock_);
  controlWriteError_ = error;
}

// Looks only at the first node and throws when there is none; -1 stands for an unknown id.
std::int32_t TFakeV4l2::ControlValue(std::uint32_t id) {
  std::lock_guard lock(lock_);
  for (const TFakeControl& control : nodes_.at(0).controls) {
    if (control.query.id == id) return control.value;
  }
  return -1;
}

std::uint32_t TFakeV4l2::Frequency() {
  std::lock_guard lock(lock_);
  return nodes_.at(0).tuner.frequency;
}

int TFakeV4l2::AnswerControl(TFakeNode& node, unsigned long request, void* argument) {
  auto find = [&](std::uint32_t id) -> TFakeControl* {
    for (TFakeControl& control : node.controls) {
      if (control.query.id == id) return &control;
    }
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCTRL: {
      auto* query = static_cast<v4l2_queryctrl*>(argument);
      const TFakeControl* found = nullptr;
      // With the flag set, the request asks for the smallest id above the given one, so the list
      // needs no order: with ids 9, 5 and 7, asking after 5 finds 7. The whole query is
      // overwritten, flag included, so the reader has to set it again for each step. EINVAL ends
      // the walk.
      if (query->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        const std::uint32_t after = query->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        for (const TFakeControl& control : node.controls) {
          if (control.query.id > after && (!found || control.query.id < found->query.id)) found = &control;
        }
      } else {
        found = find(query->id);
      }
      if (!found) return Fail(EINVAL);
      *query = found->query;
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto* item = static_cast<v4l2_querymenu*>(argument);
      const TFakeControl* control = find(item->id);
      // An empty name marks a hole in the menu. It gets the same EINVAL as an index past the end,
      // so a reader should go by the control's range and skip holes rather than stop at the first
      // one.
      if (!control || item->index >= control->menu.size() || control->menu[item->index].empty()) {
        return Fail(EINVAL);
      }
      std::strncpy(reinterpret_cast<char*>(item->name), control->menu[item->index].c_str(), sizeof item->name - 1);
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* value = static_cast<v4l2_control*>(argument);
      TFakeControl* control = find(value->id);
      if (!control) return Fail(EINVAL);
      if (request == VIDIOC_G_CTRL) {
        value->value = control->value;
        return 0;
      }
      // The checks run in a fixed order: a read-only control answers EACCES even when a write
      // error is set, and that error hides a value out of range. The old value stays after a
      // refusal.
      if (control->query.flags & V4L2_CTRL_FLAG_READ_ONLY) return Fail(EACCES);
      if (controlWriteError_) return Fail(controlWriteError_);
      if (value->value < control->query.minimum || value->value > control->query.maximum) return Fail(ERANGE);
      control->value = value->value;
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

int TFakeV4l2::AnswerTuner(TFakeNode& node, unsigned long request, void* argument) {
  // One tuner input is enough to make the node answer, whichever input is selected.
  const bool hasTuner = std::any_of(node.inputs.begin(), node.inputs.end(),
                                    [](const auto& input) { return input.second == V4L2_INPUT_TYPE_TUNER; });
  if (!hasTuner) return Fail(EINVAL);
  TFakeTuner& tuner = node.tuner;
  switch (request) {
    case VIDIOC_G_TUNER: {
      auto* status = static_cast<v4l2_tuner*>(argument);
      // Has to come before the struct is cleared, which would wipe the index that was asked for.
      if (status->index != 0) return Fail(EINVAL);
      *status = {};
      std::strncpy(reinterpret_cast<char*>(status->name), "Fake Tuner", sizeof status->name - 1);
      status->type = V4L2_TUNER_ANALOG_TV;
      status->rangelow = 44 * 16;  // 44 MHz in 62.5 kHz units
      status->rangehigh = 958 * 16;
      // The station is heard up to and including `stationWidth` units on either side: with a width
      // of 2, one at 983 is heard from 981 to 985. Adding on both sides avoids a subtraction,
      // which could wrap below zero in unsigned numbers.
      const bool onStation = std::any_of(tuner.stations.begin(), tuner.stations.end(), [&](std::uint32_t station) {
        return tuner.frequency + tuner.stationWidth >= station && tuner.frequency <= station + tuner.stationWidth;
      });
      status->signal = onStation ? 0xFFFF : 0;
      return 0;
    }
    case VIDIOC_G_FREQUENCY:
    case VIDIOC_S_FREQUENCY: {
      auto* frequency = static_cast<v4l2_frequency*>(argument);
      if (frequency->tuner != 0) return Fail(EINVAL);
      if (request == VIDIOC_G_FREQUENCY) {
        frequency->type = V4L2_TUNER_ANALOG_TV;
        frequency->frequency = tuner.frequency;
        return 0;
      }
      // The limits are those that G_TUNER reports, 704 to 15328 units. A frequency outside them is
      // refused, not clamped, and the old one stays.
      if (frequency->frequency < 44 * 16 || frequency->frequency > 958 * 16) return Fail(EINVAL);
      tuner.frequency = frequency->frequency;
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

// Runs with the lock already held by Ioctl, so it must not call the public methods, which take the
// same lock.
int TFakeV4l2::Answer(TFakeNode& node, unsigned long request, void* argument) {
  auto findFormat = [&](std::uint32_t pixelFormat) -> const TFakeFormat* {
    for (const TFakeFormat& format : node.formats) {
      if (format.pixelFormat == pixelFormat) return &format;
    }
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = {};
      std::strncpy(reinterpret_cast<char*>(capability->card), node.card.c_str(),
                   sizeof capability->card - 1);
      // V4L2_CAP_DEVICE_CAPS tells the reader that the device_caps field below is filled in.
      capability->capabilities = node.capabilities | V4L2_CAP_DEVICE_CAPS;
      capability->device_caps = node.capabilities;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* description = static_cast<v4l2_fmtdesc*>(argument);
      // An index past the end is how V4L2 lists finish, so a reader counts up until it meets
      // EINVAL. The other enumerations here do the same.
      if (description->index >= node.formats.size()) return Fail(EINVAL);
      description->pixelformat = node.formats[description->index].pixelFormat;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      const TFakeFormat* format = findFormat(size->pixel_format);
      if (!format) return Fail(EINVAL);
      if (format->stepwise) {
        // A range is a single entry, so index 0 describes every size and index 1 already ends the
        // list.
        if (size->index != 0) return Fail(EINVAL);
        const bool continuous = format->range.step_width == 1 && format->range.step_height == 1;
        size->type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        size->stepwise = format->range;
        return 0;
      }
      if (size->index >= format->sizes.size()) return Fail(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete = {format->sizes[size->index].first, format->sizes[size->index].second};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(argument);
      const TFakeFormat* format = findFormat(interval->pixel_format);
      // The size in the request is not looked at: a format offers the same intervals at each of
      // its sizes.
      if (!format || interval->index >= format->intervals.size()) return Fail(EINVAL);
      interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      interval->discrete = format->intervals[interval->index];
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* input = static_cast<v4l2_input*>(argument);
      if (input->index >= node.inputs.size()) return Fail(EINVAL);
      std::strncpy(reinterpret_cast<char*>(input->name), node.inputs[input->index].first.c_str(),
                   sizeof input->name - 1);
      input->type = node.inputs[input->index].second;
      // Every input names tuner 0, the only index that AnswerTuner accepts.
      input->tuner = 0;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(argument) = input_;
      return 0;
    case VIDIOC_S_INPUT: {
      const int wanted = *static_cast<int*>(argument);
      if (wanted < 0 || std::size_t(wanted) >= node.inputs.size()) return Fail(EINVAL);
      // The input can change only while the stream is off, though buffers may stay allocated. A
      // bad index is reported first, even during streaming.
      if (streaming_) return Fail(EBUSY);
      input_ = wanted;
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* format = static_cast<v4l2_format*>(argument);
      format->fmt.pix = format_;
      return 0;
    }
    case VIDIOC_S_FMT: {
      // Allocated buffers block the change as well, since they were sized for the current format
      // and FillFrame writes by whatever format is set.
      if (streaming_ || !buffers_.empty()) return Fail(EBUSY);
      auto* format = static_cast<v4l2_format*>(argument);
      const TFakeFormat* offered = findFormat(format->fmt.pix.pixelformat);
      if (!offered) offered = &node.formats.front();  // drivers adjust, they do not refuse
      std::uint32_t width = format->fmt.pix.width, height = format->fmt.pix.height;
      // A range pulls each side to its own limits. A list of sizes needs an exact match and
      // otherwise gives its first entry, not the nearest: with 640x480 and 320x240, asking for
      // 300x200 gives 640x480. The caller learns the outcome from the struct written back.
      if (offered->stepwise) {
        width = std::clamp(width, offered->range.min_width, offered->range.max_width);
        height = std::clamp(height, offered->range.min_height, offered->range.max_height);
      } else if (std::find(offered->sizes.begin(), offered->sizes.end(),
                           std::make_pair(width, height)) == offered->sizes.end()) {
        width = offered->sizes.front().first;
        height = offered->sizes.front().second;
      }
      format_.pixelformat = offered->pixelFormat;
      format_.width = width;
      format_.height = height;
      format_.bytesperline = BytesPerLine(format_.pixelformat, width);
      format_.sizeimage = ImageSize(format_.pixelformat, width, height);
      format->fmt.pix = format_;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(argument);
      // Any interval is taken and reported back, listed or not. It does not change the pace of the
      // frames, which follows frameMs_.
      if (request == VIDIOC_S_PARM) interval_ = parm->parm.capture.timeperframe;
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parm->parm.capture.timeperframe = interval_;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_ = static_cast<v4l2_requestbuffers*>(argument);
      if (streaming_) return Fail(EBUSY);
      // A count of zero frees the buffers, and with them the memory behind any address Mmap gave
      // out. Only then can a new set be requested or the format changed.
      if (request_->count == 0) {
        buffers_.clear();
        return 0;
      }
      if (!buffers_.empty()) return Fail(EBUSY);
      // The granted count is written back: asking for 8 gives 4, and the reader has to go by the
      // answer.
      request_->count = std::min<std::uint32_t>(request_->count, 4);
      buffers_.resize(request_->count);
      for (TBuffer& buffer : buffers_) buffer.memory.assign(format_.sizeimage, 0);
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      if (buffer->index >= buffers_.size()) return Fail(EINVAL);
      buffer->length = std::uint32_t(buffers_[buffer->index].memory.size());
      // The offset is only a token that Mmap divides by 4096 again: buffer 2 gets 8192, which
      // leads back to 2, however large the buffers are.
      buffer->m.offset = buffer->index * 4096;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      // A buffer that is already queued belongs to the driver and cannot be queued twice.
      if (buffer->index >= buffers_.size() || buffers_[buffer->index].queued) return Fail(EINVAL);
      buffers_[buffer->index].queued = true;
      changed_.notify_all();
      return 0;
    }
    case VIDIOC_DQBUF: {
      // Comes before the stream checks, so a set interruption is used up even when no frame is
      // due.
      if (interruptDequeues_ > 0) {
        --interruptDequeues_;
        return Fail(EAGAIN);
      }
      if (!streaming_) return Fail(EINVAL);
      // Dequeuing does not wait; EAGAIN sends the reader back to Poll.
      if (!FrameDue()) return Fail(EAGAIN);
      // Takes the queued buffer with the lowest index, whatever the order of queuing.
      auto queued = std::find_if(buffers_.begin(), buffers_.end(), [](auto& b) { return b.queued; });
      if (queued == buffers_.end()) return Fail(EAGAIN);
      FillFrame(*queued);
      queued->queued = false;  // the reader owns it until it queues it again
      auto* buffer = static_cast<v4l2_buffer*>(argument);
      buffer->index = std::uint32_t(queued - buffers_.begin());
      buffer->bytesused = format_.sizeimage;
      buffer->sequence = sequence_;
      // Times come from the frame count, not the clock, so they are evenly spaced however the test
      // is scheduled. At 10 ms a frame, a count of 123 gives 1230 ms, that is 1 s and 230000 us.
      buffer->timestamp.tv_sec = long(produced_ * frameMs_ / 1000);
      buffer->timestamp.tv_usec = long(produced_ * frameMs_ % 1000) * 1000;
      ++produced_;
      // The current frame has already been numbered, so the gap shows on the next one. With a gap
      // of 2 after 3 frames, a third frame numbered 2 is followed by 5.
      sequence_ += 1 + (produced_ == gapAfter_ ? gapSize_ : 0);
      // Counted from this dequeue, so a slow reader does not find a burst of overdue frames.
      nextFrameAt_ = NowMs() + frameMs_;
      // The frame that reaches the limit is still delivered: with a limit of 5 the fifth dequeue
      // succeeds and the next call meets the loss. Waking the waiters lets a blocked Poll notice
      // it.
      if (loseAfter_ && produced_ >= loseAfter_) {
        lost_ = true;
        changed_.notify_all();
      }
      return 0;
    }
    case VIDIOC_STREAMON:
      if (streamOnError_) return Fail(streamOnError_);
      // Buffers must exist, but none has to be queued yet; frames simply do not become due until
      // one is.
      if (buffers_.empty()) return Fail(EINVAL);
      streaming_ = true;
      nextFrameAt_ = NowMs() + frameMs_;
      changed_.notify_all();
      return 0;
    case VIDIOC_STREAMOFF:
      streaming_ = false;
      // Stopping hands all buffers back to the reader, who has to queue them again before a
      // restarted stream yields frames.
      for (TBuffer& buffer : buffers_) buffer.queued = false;
      changed_.notify_all();
      return 0;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
      return AnswerControl(node, request, argument);
    case VIDIOC_G_TUNER:
    case VIDIOC_G_FREQUENCY:
    case VIDIOC_S_FREQUENCY:
      return AnswerTuner(node, request, argument);
    default:
      return Fail(ENOTTY);
  }
}

// A frame needs both its time and a queued buffer to go into. The caller holds the lock.
bool TFakeV4l2::FrameDue() const {
  return NowMs() >= nextFrameAt_ &&
         std::any_of(buffers_.begin(), buffers_.end(), [](auto& b) { return b.queued; });
}

// Rows get brighter downwards (luma 16 + 4 * row, capped), so a test can
// tell which way up a converted frame is; the first byte holds the frame
// number's low byte in grey and RGB formats.
void TFakeV4l2::FillFrame(TBuffer& buffer) {
  std::uint8_t* data = buffer.memory.data();
  const std::uint32_t width = format_.width, height = format_.height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The cap is reached at row 55, where 16 + 220 = 236 becomes 235. Without it, row 60 would
    // give 256 and wrap to 0 in a byte, turning dark again.
    const std::uint8_t luma = std::uint8_t(std::min<std::uint32_t>(16 + 4 * y, 235));
    std::uint8_t* row = data + std::size_t(y) * format_.bytesperline;
    switch (format_.pixelformat) {
      case V4L2_PIX_FMT_YUYV:
        // Chroma bytes are 128, the neutral value, so the picture is plain grey; UYVY below only
        // swaps the two positions.
        for (std::uint32_t x = 0; x < format_.bytesperline; x += 2) row[x] = luma, row[x + 1] = 128;
        break;
      case V4L2_PIX_FMT_UYVY:
        for (std::uint32_t x = 0; x < format_.bytesperline; x += 2) row[x] = 128, row[x + 1] = luma;
        break;
      case V4L2_PIX_FMT_RGB24:
        for (std::uint32_t x = 0; x < width * 3; x += 3) row[x] = luma, row[x + 1] = 0, row[x + 2] = 0;
        break;
      default:
        std::memset(row, luma, width);
    }
  }
  // The chroma planes start right after the luma plane. At 640x480 that is byte 307200, and the
  // remaining 153600 bytes become neutral.
  if (format_.pixelformat == V4L2_PIX_FMT_NV12 || format_.pixelformat == V4L2_PIX_FMT_YUV420) {
    std::memset(data + std::size_t(width) * height, 128, format_.sizeimage - width * height);
  }
}

// Nothing is really mapped: the address points into the buffer's own memory, so frames written by
// FillFrame show up there directly. Failure is MAP_FAILED, not null, as with the system call.
void* TFakeV4l2::Mmap(std::size_t length, int fd, off_t offset) {
  std::lock_guard lock(lock_);
  if (!NodeOf(fd)) {
    errno = EBADF;
    return MAP_FAILED;
  }
  const std::size_t index = std::size_t(offset) / 4096;
  if (index >= buffers_.size() || length > buffers_[index].memory.size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  buffers_[index].mapped = true;
  return buffers_[index].memory.data();
}

// Finds the buffer by its start address alone and needs no descriptor, so it also works after
// Close. The memory itself stays until the buffers are freed.
int TFakeV4l2::Munmap(void* address, std::size_t) {
  std::lock_guard lock(lock_);
  for (TBuffer& buffer : buffers_) {
    if (buffer.memory.data() == address) {
      buffer.mapped = false;
      return 0;
    }
  }
  return Fail(EINVAL);
}

// Waits for a frame or the loss of the device and returns like poll: 1 with an event, 0 on
// timeout, -1 on error. The requested events are not looked at. The wait releases the lock, so
// other threads can queue buffers or stop the stream meanwhile.
int TFakeV4l2::Poll(int fd, short, int timeoutMs, short* revents) {
  std::unique_lock lock(lock_);
  *revents = 0;
  if (!NodeOf(fd)) return Fail(EBADF);
  if (interruptPolls_ > 0) {
    --interruptPolls_;
    return Fail(EINTR);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!lost_ && !(streaming_ && FrameDue())) {
    // A frame becomes due merely because time passes, which notifies nobody, so the wait wakes at
    // least every millisecond to look again.
    const auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    changed_.wait_until(lock, wake);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // Loss comes before a frame that is due, and it counts as an event, so the reader sees 1 with
  // POLLERR instead of a timeout.
  if (lost_) {
    *revents = POLLERR;
    return 1;
  }
  // Checked again because the loop may also have ended at the deadline.
  if (streaming_ && FrameDue()) {
    *revents = POLLIN;
    return 1;
  }
  return 0;
}

// Installs a one-node camera that starts at 640x480, its first size. It announces 30 frames a
// second but makes one every 10 ms, so tests wait less. The returned pointer lets a test inject
// failures into the same object the capture code uses.
std::shared_ptr<TFakeV4l2> InstallDeskCamera() {
  TFakeFormat format;
  format.sizes = {{640, 480}, {320, 240}};
  format.intervals = {{1, 30}};
  TFakeNode node;
  node.card = "Desk Camera";
  node.formats = {format};
  auto camera = std::make_shared<TFakeV4l2>(std::vector<TFakeNode>{node}, 10);
  SetV4l2SystemForTesting(camera);
  return camera;
}

}  // namespace rastova::dshow::testing
