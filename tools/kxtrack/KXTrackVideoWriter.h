#pragma once
// Writes 24-bit blue-green-red frames into a video file through the
// capture layer's writer (dshow::TVideoFileWriter): the container the file
// name's extension picks, the codec and quality the settings name.
//
// The path always names a local file (never a network or pipe URL). Frames
// must all have the size given at opening; they are numbered in the order
// written, at the given rate. The video is written to a new file beside the
// path (see platform/win/ReplacingFile.h); Finish completes it and only then
// puts it in the path's place. A writer destroyed without Finish, or whose
// writing failed, leaves the file at the path as it was.
//
// Encoding runs on a thread of its own, so that the caller's next frame
// overlaps it: WriteFrame only copies the picture into one of a few
// buffers reused from frame to frame (waiting while all are queued), and
// the thread converts and encodes them in order. A failure there is raised
// by the next WriteFrame or by Finish.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/VideoFileWriter.h"

namespace rastova::kxtrack {

class TKXTrackVideoWriter {
public:
  // Opens the file for width x height frames; the rate is
  // framesPerSecondNum / framesPerSecondDen. Raises std::runtime_error
  // saying what failed.
  TKXTrackVideoWriter(const std::string& path, const dshow::TVideoFileWriter::TSettings& settings, int width,
                      int height, int framesPerSecondNum, int framesPerSecondDen);
  ~TKXTrackVideoWriter();
  TKXTrackVideoWriter(const TKXTrackVideoWriter&) = delete;
  TKXTrackVideoWriter& operator=(const TKXTrackVideoWriter&) = delete;

  int Width() const;
  int Height() const;
  // The codec the file is written with.
  const std::string& Codec() const;

  // One frame: `topRow` is the picture's top row, the next row `stride`
  // bytes further (negative for rows stored bottom-up). Raises on failure.
  void WriteFrame(const std::uint8_t* topRow, std::ptrdiff_t stride);
  // Encodes what is queued, flushes the encoder, writes the file's trailer
  // and puts the file in the path's place. Raises on failure.
  void Finish();

private:
  struct TState;
  class TEncodingThread;
  std::unique_ptr<TState> state_;
  std::unique_ptr<TEncodingThread> thread_;  // after state_: stops before it goes
};

}  // namespace rastova::kxtrack
