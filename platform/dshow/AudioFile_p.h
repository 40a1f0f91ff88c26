#pragma once
// Internal to the capture-graph layer: reads the sound of a media file with
// FFmpeg as blocks of 16-bit interleaved PCM, for the file source's audio
// pin.
//
// It opens the file on its own, so that sound costs nothing until the
// audio pin is connected and the video reader never waits for it. Block
// times are 100 ns units from the video stream's first timestamp (the
// sound's own when there is no video), so both pins share one time line.
// One thread uses a reader at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/ComBase.h"

namespace rastova::dshow {

class TAudioFileReader {
public:
  enum class TStep { Block, End, Error };

  // The reader of the file's sound, converted to `sampleRate` and
  // `channels`; null with the failure's code in `error` (logged).
  static std::unique_ptr<TAudioFileReader> Open(const std::string& path, int sampleRate, int channels,
                                                com::HRESULT* error);
  virtual ~TAudioFileReader() = default;

  // Makes a block wait to be delivered, decoding one when none waits; End
  // after the last, Error when reading fails.
  virtual TStep Peek() = 0;
  // The waiting block: its samples (downstream reads them in place), start
  // and end.
  virtual std::vector<std::uint8_t>& Pcm() = 0;
  virtual com::REFERENCE_TIME BlockStart() const = 0;
  virtual com::REFERENCE_TIME BlockEnd() const = 0;
  // The waiting block is delivered; the next Peek decodes the following one.
  virtual void Take() = 0;
  // Moves to the block that sounds at `time`; false when the file cannot seek.
  virtual bool Seek(com::REFERENCE_TIME time) = 0;
};

}  // namespace rastova::dshow
