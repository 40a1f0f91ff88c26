#pragma once
// TKXTrackingStep: the tracking work done for each frame, the same for the
// application's window and for kxtrack.
//
// It holds the vision plug-in's tracker and objects finder (the built-in
// frontal-face classifier under "face"). Tracking starts on a rectangle of
// a frame or on the first face found in one; from then on every frame is
// handed to the plug-in without copying (laid over the bitmap's own
// pixels), converted to the tracker's colour space and tracked. When the
// tracker reports a region that can be drawn, the red outline goes onto the
// frame through the vector canvas and the back projection into a bitmap of
// the caller's; otherwise (a region of width 0 is the tracker's "lost", and
// NaN or huge values, or a region wholly outside the frame, count the same)
// the frame is lost: nothing is drawn, and that is no error.
//
// Every frame given to Track or Skip becomes a row of the record (see
// KXTrackRecord.h), unless keeping it was switched off.
//
// Every plug-in image made for a frame is released before a call returns,
// on every path, and before the canvas is made: making the platform canvas
// moves the bitmap's pixels, which the image lies over. Plug-in failures
// raise EKXException.

#include <cstdint>

#include "lib/tracking/KXTrackRecord.h"
#include "lib/vision/KXVisionInterfaces.h"

namespace rastova {

class TKXBitmap;

// The smallest start, in both directions: smaller rectangles are widened.
inline constexpr std::int32_t kSmallestTrackStart = 5;
TKXVisionRect WidenedToSmallest(const TKXVisionRect& rect);

class TKXTrackingStep {
public:
  // Needs the accepted vision plug-in loaded (raises without it).
  TKXTrackingStep();
  ~TKXTrackingStep();
  TKXTrackingStep(const TKXTrackingStep&) = delete;
  TKXTrackingStep& operator=(const TKXTrackingStep&) = delete;

  bool Started() const { return started_; }
  // Starts following `rect` (widened to the smallest start) of the frame;
  // an empty frame changes nothing.
  void StartOn(TKXBitmap& frame, const TKXVisionRect& rect);
  // Looks for a face and starts following the first one found; false when
  // there is none (or the frame is empty).
  bool StartOnFace(TKXBitmap& frame);
  // Forgets the object: the next frames are lost until a new start.
  void Forget() { started_ = false; }

  // Tracks the object into frame number `frame` at `seconds`, draws its
  // outline and, when `backProjection` is given, copies the tracker's back
  // projection into it as 8-bit gray; all of that only when the object is
  // found. Before a start the frame counts as lost. Returns the row recorded.
  TKXTrackRow Track(TKXBitmap& frame, std::int64_t frameIndex, double seconds, TKXBitmap* backProjection = nullptr);
  // A frame seen but not tracked (the face search ran on it): recorded as lost.
  TKXTrackRow Skip(std::int64_t frameIndex, double seconds);

  // The rows of every frame since construction or the last Clear.
  const TKXTrackRecord& Record() const { return record_; }
  void ClearRecord() { record_.Clear(); }
  // A run that writes its rows as they come and may never end keeps none.
  void SetKeepsRecord(bool value) { keepsRecord_ = value; }

private:
  bool TrackInto(TKXBitmap& frame, TKXVisionRotatedRect& region, TKXBitmap* backProjection);
  TKXTrackRow Recorded(const TKXTrackRow& row);

  TKXVisionRef<TKXVisionObjectTracker> tracker_;
  TKXVisionRef<TKXVisionObjectsFinder> finder_;
  bool started_ = false;
  bool keepsRecord_ = true;
  TKXTrackRecord record_;
};

}  // namespace rastova
