#pragma once
// Follows one object through frames with the vision plug-in's tracker and
// draws where it is, as the application's frame step does: the frame goes
// to the plug-in without copying, is converted to the tracker's colour
// space and tracked; the region found is outlined in red with the vector
// canvas over the frame bitmap's platform canvas.
//
// Every plug-in image made for a frame is released before the call returns,
// on every path, and before the canvas is made (making the platform canvas
// moves the bitmap's storage, which the frame image lies over).

#include <cstdint>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova {
class TKXBitmap;
}

namespace rastova::kxtrack {

class TKXTrackFollower {
public:
  // Creates the tracker and the objects finder with the built-in frontal
  // face classifier under "face". Needs the accepted vision plug-in; plug-in
  // failures raise EKXException.
  TKXTrackFollower();

  bool Started() const { return started_; }
  // Starts following `rect` of the frame.
  void StartOn(TKXBitmap& frame, const TKXVisionRect& rect);
  // Looks for a face in the frame and starts following the first one found;
  // false when there is none.
  bool StartOnFace(TKXBitmap& frame);

  // Tracks the object into the frame and draws its outline when the region
  // is drawable. Returns the region as the tracker reported it; `found`
  // tells whether it was drawn.
  TKXVisionRotatedRect Track(TKXBitmap& frame, bool& found);

private:
  TKXVisionRef<TKXVisionObjectTracker> tracker_;
  TKXVisionRef<TKXVisionObjectsFinder> finder_;
  bool started_ = false;
};

}  // namespace rastova::kxtrack
