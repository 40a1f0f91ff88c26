#pragma once
// The window renderer: a video renderer that draws into a window the
// application owns (windowless mode).
//
// The renderer keeps the latest frame. When a frame arrives it asks the
// clipping window to repaint (from the streaming thread, through the window
// handle table); the window's paint handler then calls RepaintVideo with its
// device context, and the frame is drawn there from the source rectangle
// (in video pixels) into the destination rectangle (in the context's
// logical coordinates). GetCurrentImage hands out the latest frame as a
// packed DIB: a BITMAPINFOHEADER (32 bits a pixel, BI_RGB, bottom row
// first) directly followed by the pixels, task-allocated.

#include "platform/dshow/DShow.h"
#include "platform/win/Messages.h"

namespace rastova::gdi {
class TDeviceContext;
}

namespace rastova::dshow {

using HDC = gdi::TDeviceContext*;

inline constexpr CLSID CLSID_VideoMixingRenderer = MakeGuid("B87BEB7B-8D29-423F-AE4D-6582C10175AC");

enum VMRMode : DWORD { VMRMode_Windowed = 1, VMRMode_Windowless = 2, VMRMode_Renderless = 4 };
enum VMR_ASPECT_RATIO_MODE : DWORD { VMR_ARMODE_NONE = 0, VMR_ARMODE_LETTER_BOX = 1 };

struct IVMRFilterConfig : IUnknown {
  static constexpr IID iid = MakeGuid("9E5530C5-7034-48B4-BB46-0B8A6EFC8E36");
  // One stream is all this renderer mixes.
  virtual HRESULT SetNumberOfStreams(DWORD streams) = 0;
  virtual HRESULT GetNumberOfStreams(DWORD* streams) = 0;
  // Only VMRMode_Windowless is offered.
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
};

struct IVMRWindowlessControl : IUnknown {
  static constexpr IID iid = MakeGuid("0EB1088C-4DCD-46F0-878F-39DAE86A51B7");
  // The connected video's size; the aspect-ratio outputs may be null.
  virtual HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* aspectWidth,
                                     LONG* aspectHeight) = 0;
  // Either rectangle may be null to keep it. The source defaults to the
  // whole video, the destination to nothing (nothing is drawn).
  virtual HRESULT SetVideoPosition(const RECT* source, const RECT* destination) = 0;
  virtual HRESULT GetVideoPosition(RECT* source, RECT* destination) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  // The window asked to repaint when a frame arrives; 0 for none.
  virtual HRESULT SetVideoClippingWindow(win::HWND window) = 0;
  // Draws the latest frame (black before the first) into the context.
  virtual HRESULT RepaintVideo(win::HWND window, HDC context) = 0;
  // The latest frame as a packed DIB; E_FAIL before the first frame.
  virtual HRESULT GetCurrentImage(BYTE** dib) = 0;
};

}  // namespace rastova::dshow
