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
// overlaps it: WriteFrame takes the frame itself, uncopied, into a short
// queue (waiting while it is full), and the thread encodes the frames in
// order straight from their pixels and lets each go once encoded. A failure
// there is raised by the next WriteFrame or by Finish. Frames still queued
// when the writer goes are let go unencoded, so the queue they came from
// must outlive the writer.

#include <memory>
#include <string>

#include "platform/dshow/VideoFileWriter.h"
#include "tools/kxtrack/KXTrackFrameQueue.h"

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

  // One frame of the writer's size, 24-bit, in either row order; its
  // pixels must stay as they are until the writer lets it go. Raises on
  // failure.
  void WriteFrame(TKXTrackFrameLease frame);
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
