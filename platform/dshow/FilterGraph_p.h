#pragma once
// Internal to the capture-graph layer: the filter graph.
//
// Holds its filters under unique names, connects pins directly or through a
// converter (one already in the graph that fits, else a new colour space
// converter or AVI decompressor), drives every filter's state (sources last
// on the way up, first on the way down), hands out a system clock by
// default, forwards seeking to a member that seeks (a file source; a live
// graph has no duration and cannot seek), and queues graph events: each event posts the notify window's
// message through PostMessage, from whichever thread raised it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

class TFilterGraph final
    : public TComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IMediaSeeking, IMediaFilter,
                        IMediaEventSink> {
public:
  TFilterGraph() = default;

  HRESULT AddFilter(IBaseFilter* filter, const char* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(const char* name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT AddSourceFilter(const char* fileName, const char* filterName,
                          IBaseFilter** filter) override;

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
  HRESULT StopWhenReady() override;

  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(OAHWND window, LONG msg, LONG_PTR instanceData) override;
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* position) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;

private:
  struct TMember {
    TComPtr<IBaseFilter> filter;
    std::string name;
  };
  struct TEvent {
    LONG code;
    LONG_PTR param1, param2;
  };

  ~TFilterGraph() override;

  IFilterGraph* Self() { return static_cast<IGraphBuilder*>(this); }
  bool NameTaken(const std::string& name) const;
  std::vector<TComPtr<IBaseFilter>> UpstreamFirst() const;
  bool ConnectThrough(IPin* out, IBaseFilter* via, IPin* in);
  void DisconnectPins(IBaseFilter* filter);
  HRESULT PauseFilters();
  void StopFilters();
  REFERENCE_TIME ClockTime() const;
  // The member that seeks (a file source); empty for a live graph.
  TComPtr<IMediaSeeking> SeekingFilter() const;

  std::vector<TMember> filters_;
  FILTER_STATE state_ = State_Stopped;
  TComPtr<IReferenceClock> clock_;
  bool clockChosen_ = false;  // SetSyncSource was called, perhaps with none
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME pausedAt_ = 0;

  std::mutex eventLock_;
  std::condition_variable eventReady_;
  std::deque<TEvent> events_;
  OAHWND window_ = 0;
  LONG message_ = 0;
  LONG_PTR instanceData_ = 0;
};

}  // namespace rastova::dshow
