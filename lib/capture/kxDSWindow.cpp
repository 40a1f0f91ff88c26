// The window renderer: the video drawn straight into the notification
// window (RenderToWindow) instead of being grabbed, and its picture read
// back into a bitmap.

#include <memory>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "platform/com/ComRuntime.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;

namespace {

// Deleter for the picture GetCurrentImage allocates: the caller owns that block and must free it
// with CoTaskMemFree, not delete.
struct TTaskMemFree {
  void operator()(BYTE* block) const { CoTaskMemFree(block); }
};

}  // namespace

void TKXDirectShow::AddWindowlessRenderer(TGraph& g, bool replaceExisting) {
  if (replaceExisting && g.videoRenderer) {
    // The old filter leaves the graph while it is still referenced; its two interfaces are
    // released before the filter itself.
    g.graph->RemoveFilter(g.videoRenderer.Get());
    g.windowlessControl.Reset();
    g.rendererConfig.Reset();
    g.videoRenderer.Reset();
  }
  g.videoRenderer = CreateInstance<IBaseFilter>(CLSID_VideoMixingRenderer);
  if (!g.videoRenderer) return;
  g.graph->AddFilter(g.videoRenderer.Get(), "Video Mixing Renderer");
  g.rendererConfig = g.videoRenderer.As<IVMRFilterConfig>();
  if (g.rendererConfig) {
    g.rendererConfig->SetNumberOfStreams(1);
    // Has to come before the filter's pins are connected and before the query below: the renderer
    // offers IVMRWindowlessControl only in windowless mode.
    g.rendererConfig->SetRenderingMode(VMRMode_Windowless);
  }
  g.windowlessControl = g.videoRenderer.As<IVMRWindowlessControl>();
  if (g.windowlessControl) {
    g.windowlessControl->SetVideoClippingWindow(NotifyWindow());
    // The picture fills the destination rectangle without letterboxing, even when the proportions
    // differ.
    g.windowlessControl->SetAspectRatioMode(VMR_ARMODE_NONE);
  }
  win::InvalidateWindow(NotifyWindow());
  // Borrowed pointer: videoRenderer holds the reference that keeps the filter alive.
  g.renderer = g.videoRenderer.Get();
}

void TKXDirectShow::SetVideoPosition(const RECT& source, const RECT& destination) {
  if (graph_ && graph_->windowlessControl) graph_->windowlessControl->SetVideoPosition(&source, &destination);
}

// Leaves width and height untouched when there is no windowless renderer or the query fails, so
// callers should set them beforehand.
void TKXDirectShow::GetNativeVideoSize(std::int32_t& width, std::int32_t& height) {
  if (!graph_ || !graph_->windowlessControl) return;
  LONG nativeWidth = 0, nativeHeight = 0;
  if (FAILED(graph_->windowlessControl->GetNativeVideoSize(&nativeWidth, &nativeHeight, nullptr, nullptr))) return;
  width = nativeWidth;
  height = nativeHeight;
}

void TKXDirectShow::RepaintVideo(win::HWND window, gdi::TDeviceContext* context) {
  if (graph_ && graph_->windowlessControl) graph_->windowlessControl->RepaintVideo(window, context);
}

void TKXDirectShow::GetWindowImage(TKXBitmap& bitmap, bool resizeToPrevious) {
  // Read before LoadPackedDib, which gives the bitmap the video's size. With resizeToPrevious, a
  // 320x240 bitmap that receives a 640x480 picture is stretched back to 320x240.
  const std::int32_t previousWidth = bitmap.Width(), previousHeight = bitmap.Height();
  BYTE* dib = nullptr;
  if (FAILED(graph_->windowlessControl->GetCurrentImage(&dib)) || !dib) return;
  // Takes ownership at once, so the block is also freed on the early return below.
  const std::unique_ptr<BYTE, TTaskMemFree> owned(dib);
  if (!bitmap.LoadPackedDib(dib)) return;
  // A bitmap that had no size yet keeps the video's.
  if (resizeToPrevious && previousWidth > 0 && previousHeight > 0) bitmap.Stretch(previousWidth, previousHeight);
}

}  // namespace rastova
