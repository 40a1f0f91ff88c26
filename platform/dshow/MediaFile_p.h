#pragma once
// Internal to the capture-graph layer: reads the video of a media file with
// FFmpeg, one decoded frame at a time, and seeks in it.
//
// A reader of a video always stands on a current frame: Open decodes the
// first one (a file that yields none does not open), Advance moves to the
// next, Seek to the frame showing at a time. A file with sound and no
// video opens only where sound alone will do; its reader has no frames (no
// size, no frame count, Advance ends at once, ConvertFrame fails) and gives
// the sound's format and the file's duration. Times are 100 ns units from
// the stream's first timestamp. One thread uses a reader at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/ComBase.h"

namespace rastova::dshow {

class TMediaFileReader {
public:
  enum class TStep { Frame, End, Error };
  // What a file must hold to open.
  enum class TStreams { Video, VideoOrSound };

  // The reader, or null with the failure's code in `error` (logged).
  static std::unique_ptr<TMediaFileReader> Open(const std::string& path, com::HRESULT* error,
                                                TStreams wanted = TStreams::Video);
  virtual ~TMediaFileReader() = default;

  virtual const std::string& Path() const = 0;
  virtual bool HasVideo() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Duration of one frame by the rate the file declares; 0 when it declares none.
  virtual com::REFERENCE_TIME DeclaredFrameInterval() const = 0;
  // The declared interval, else one guessed from the stream's timing (never 0).
  virtual com::REFERENCE_TIME FrameInterval() const = 0;
  // The media's duration; 0 when unknown.
  virtual com::REFERENCE_TIME Duration() const = 0;
  // Frames the file holds, declared or derived from the duration.
  virtual std::int64_t FrameCount() const = 0;
  virtual bool HasAudio() const = 0;
  virtual int AudioSampleRate() const = 0;
  virtual int AudioChannels() const = 0;

  // The current frame's presentation time.
  virtual com::REFERENCE_TIME FrameTime() const = 0;
  // Decodes the next frame; End after the last, Error when reading fails.
  virtual TStep Advance() = 0;
  // Moves to the frame showing at `time` (the last one when `time` lies
  // beyond it); false when the file cannot seek or holds no frame there.
  virtual bool Seek(com::REFERENCE_TIME time) = 0;
  // Converts the current frame, scaled to width x height, into BGR rows of
  // `bitsPerPixel` 24 or 32 (the fourth byte 0xFF) starting at `firstRow`,
  // `stride` bytes apart (negative for a bottom-up bitmap).
  virtual bool ConvertFrame(int width, int height, int bitsPerPixel, std::uint8_t* firstRow,
                            int stride) = 0;
};

}  // namespace rastova::dshow
