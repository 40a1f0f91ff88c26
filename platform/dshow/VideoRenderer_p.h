#pragma once
// Internal to the capture-graph layer: the window renderer (VideoRenderer.h).

#include <mutex>

#include <QImage>

#include "platform/dshow/FilterBase_p.h"
#include "platform/dshow/VideoRenderer.h"

namespace rastova::dshow {

class TVideoRenderer final : public TFilterBase, public IVMRFilterConfig, public IVMRWindowlessControl {
public:
  TVideoRenderer();

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT SetNumberOfStreams(DWORD streams) override;
  HRESULT GetNumberOfStreams(DWORD* streams) override;
  HRESULT SetRenderingMode(DWORD mode) override;
  HRESULT GetRenderingMode(DWORD* mode) override;

  HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* aspectWidth, LONG* aspectHeight) override;
  HRESULT SetVideoPosition(const RECT* source, const RECT* destination) override;
  HRESULT GetVideoPosition(RECT* source, RECT* destination) override;
  HRESULT SetAspectRatioMode(DWORD mode) override;
  HRESULT GetAspectRatioMode(DWORD* mode) override;
  HRESULT SetVideoClippingWindow(win::HWND window) override;
  HRESULT RepaintVideo(win::HWND window, HDC context) override;
  HRESULT GetCurrentImage(BYTE** dib) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  void OnConnected(TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  void* QueryExtraInterface(REFIID iid) override;
  // Where the picture lands within the destination, by the aspect mode.
  QRect DrawnArea() const;

  TPin* input_;
  DWORD mode_ = VMRMode_Windowless;
  DWORD aspectMode_ = VMR_ARMODE_NONE;
  std::atomic<win::HWND> window_{0};
  RECT source_{};
  RECT destination_{};

  // The connected stream's layout, fixed while streaming.
  int width_ = 0, height_ = 0;
  int bitsPerPixel_ = 0;
  bool bottomUp_ = true;

  std::mutex frameLock_;
  QImage frame_;  // the latest frame, top row first; null before the first
};

}  // namespace rastova::dshow
