/*
 * Keeps the member filters of a capture graph, wires their pins together and drives them all
 * through one state. Connect tries a direct link, then one filter in between; the state methods
 * order the members by their connections, so that receivers are ready before sources start and
 * sources stop before receivers. Stream time is kept as start_ while running and pausedAt_
 * otherwise, both in 100 ns units, and Run, Pause, Stop and seeking must keep the two consistent.
 * Events raised by filters pass through a queue with its own lock, which Notify fills and GetEvent
 * empties.
 */
#include "platform/dshow/FilterGraph_p.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "platform/com/ComRuntime.h"
#include "platform/dshow/Enumerators_p.h"
#include "platform/dshow/FileSource_p.h"
#include "platform/dshow/GraphUtil_p.h"
#include "platform/win/Messages.h"

namespace rastova::dshow {

// Stopping comes first because pins refuse to disconnect in a filter that is not stopped.
// Connected pins hold references to each other, so without disconnecting them the filters would
// never be freed, and leaving the graph clears the bare graph pointer each filter keeps.
TFilterGraph::~TFilterGraph() {
  Stop();
  for (TMember& member : filters_) {
    DisconnectPins(member.filter.Get());
    member.filter->JoinFilterGraph(nullptr, nullptr);
  }
}

bool TFilterGraph::NameTaken(const std::string& name) const {
  return std::any_of(filters_.begin(), filters_.end(),
                     [&](const TMember& member) { return member.name == name; });
}

HRESULT TFilterGraph::AddFilter(IBaseFilter* filter, const char* name) {
  if (!filter) return E_POINTER;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  for (const TMember& member : filters_) {
    // Identity is checked through SameObject, because one filter can be reached through different
    // interface pointers.
    if (SameObject(member.filter.Get(), filter)) return E_INVALIDARG;  // already a member
  }
  const std::string wanted = name && *name ? name : "Filter";
  std::string unique = wanted;
  // The number is added to the wanted name, not to the last attempt: with "Filter" and "Filter
  // 0001" taken, the result is "Filter 0002".
  for (int n = 1; NameTaken(unique); ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04d", n);
    unique = wanted + suffix;
  }
  // The filter joins before it is listed, so one that refuses leaves the graph unchanged.
  const HRESULT joined = filter->JoinFilterGraph(Self(), unique.c_str());
  if (FAILED(joined)) return joined;
  filter->SetSyncSource(clock_.Get());
  filters_.push_back({TComPtr<IBaseFilter>(filter), unique});
  // VFW_S_DUPLICATE_NAME is a success code: the filter was added under a changed name. Callers
  // should test with FAILED, not compare with S_OK.
  return unique == wanted ? S_OK : VFW_S_DUPLICATE_NAME;
}

void TFilterGraph::DisconnectPins(IBaseFilter* filter) {
  for (auto& pin : PinsOf(filter)) {
    // The peer goes first, as it can be found only while this pin is still connected. Both ends
    // need the call, since each one clears just its own side.
    if (TComPtr<IPin> peer = PeerOf(pin.Get())) peer->Disconnect();
    pin->Disconnect();
  }
}

HRESULT TFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  const auto found = std::find_if(filters_.begin(), filters_.end(), [&](const TMember& member) {
    return SameObject(member.filter.Get(), filter);
  });
  if (found == filters_.end()) return VFW_E_NOT_FOUND;
  // Holds the filter past the erase, which drops the graph's reference and invalidates `found`;
  // the steps below still need it.
  TComPtr<IBaseFilter> leaving = found->filter;
  filters_.erase(found);
  DisconnectPins(leaving.Get());
  leaving->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT TFilterGraph::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  std::vector<TComPtr<IBaseFilter>> all;
  for (const TMember& member : filters_) all.push_back(member.filter);
  *filters = MakeCom<TEnumerator<IEnumFilters, IBaseFilter>>(std::move(all)).Detach();
  return S_OK;
}

HRESULT TFilterGraph::FindFilterByName(const char* name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  for (const TMember& member : filters_) {
    if (member.name == name) return ReturnInterface(member.filter.Get(), filter);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  if (!out || !in) return E_POINTER;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return out->Connect(in, type);
}

// Frees this end only; a client must disconnect the other pin as well. The state check is left to
// the pin.
HRESULT TFilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

// Links out to via to in, or leaves all pins as they were.
bool TFilterGraph::ConnectThrough(IPin* out, IBaseFilter* via, IPin* in) {
  const TComPtr<IPin> viaIn = FirstPin(via, PINDIR_INPUT, true);
  const TComPtr<IPin> viaOut = FirstPin(via, PINDIR_OUTPUT, true);
  if (!viaIn || !viaOut) return false;
  // The input side has to come first: an in-place filter's output has no type to offer until its
  // input is connected.
  if (FAILED(out->Connect(viaIn.Get(), nullptr))) return false;
  if (SUCCEEDED(viaOut->Connect(in, nullptr))) return true;
  // Both ends are undone, otherwise the next candidate would find `out` already connected.
  out->Disconnect();
  viaIn->Disconnect();
  return false;
}

// Tries the pins directly, then through each member filter, then through a newly added converter.
// At most one filter is put between the pins; chains of two are not searched.
HRESULT TFilterGraph::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  const HRESULT direct = out->Connect(in, nullptr);
  // No filter in between can cure these two failures, so they are returned as they are. Other
  // failures lead on to the search.
  if (SUCCEEDED(direct) || direct == VFW_E_ALREADY_CONNECTED ||
      direct == VFW_E_INVALID_DIRECTION) {
    return direct;
  }
  const TComPtr<IBaseFilter> from = FilterOf(out), to = FilterOf(in);
  std::vector<TComPtr<IBaseFilter>> members;
  for (const TMember& member : filters_) members.push_back(member.filter);
  for (const auto& member : members) {
    // The filters at the two ends are skipped, or an output could be tried against an input of its
    // own filter.
    if (SameObject(member.Get(), from.Get()) || SameObject(member.Get(), to.Get())) continue;
    if (ConnectThrough(out, member.Get(), in)) return S_OK;
  }
  struct TConverter {
    CLSID clsid;
    const char* name;
  };
  for (const TConverter& converter :
       {TConverter{CLSID_Colour, "Color Space Converter"}, TConverter{CLSID_AVIDec, "AVI Decompressor"}}) {
    const TComPtr<IBaseFilter> added = CreateInstance<IBaseFilter>(converter.clsid);
    // FAILED lets a renamed converter through, so a second one of the same kind in the graph is no
    // obstacle.
    if (!added || FAILED(AddFilter(added.Get(), converter.name))) continue;
    if (ConnectThrough(out, added.Get(), in)) return S_OK;
    // A converter that did not help leaves again, so a failed Connect adds no members.
    RemoveFilter(added.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT TFilterGraph::AddSourceFilter(const char* fileName, const char* filterName,
                                      IBaseFilter** filter) {
  if (!fileName || !filter) return E_POINTER;
  *filter = nullptr;
  HRESULT hr = E_FAIL;
  const TComPtr<IBaseFilter> source = TFileSource::Open(fileName, &hr);
  if (!source) return hr;
  // Without a usable name the filter is listed under the file name as it was passed.
  hr = AddFilter(source.Get(), filterName && *filterName ? filterName : fileName);
  if (FAILED(hr)) return hr;
  return ReturnInterface(source.Get(), filter);
}

// Example: members added as writer, converter, source and connected source to converter to writer
// come out as source, converter, writer. Filters that are ready at the same time keep the order
// they were added in.
std::vector<TComPtr<IBaseFilter>> TFilterGraph::UpstreamFirst() const {
  // Kahn's order over the connections: a filter comes after every filter
  // that feeds it.
  std::vector<TComPtr<IBaseFilter>> order;
  std::vector<TComPtr<IBaseFilter>> left;
  for (const TMember& member : filters_) left.push_back(member.filter);
  while (!left.empty()) {
    // Ready means that no connected input is fed by a filter still in `left`. Unconnected inputs
    // do not count, nor does a feeder that is no member of the graph.
    const auto ready = std::find_if(left.begin(), left.end(), [&](const TComPtr<IBaseFilter>& f) {
      for (auto& pin : PinsOf(f.Get())) {
        if (DirectionOf(pin.Get()) != PINDIR_INPUT) continue;
        const TComPtr<IPin> peer = PeerOf(pin.Get());
        if (!peer) continue;
        const TComPtr<IBaseFilter> feeder = FilterOf(peer.Get());
        const bool waiting = std::any_of(left.begin(), left.end(), [&](const auto& other) {
          return SameObject(other.Get(), feeder.Get());
        });
        if (waiting) return false;
      }
      return true;
    });
    // A cycle cannot be built through these pins; take the rest as they are.
    const auto next = ready == left.end() ? left.begin() : ready;
    // Copied out before the erase, which invalidates the iterator.
    order.push_back(*next);
    left.erase(next);
  }
  return order;
}

// Returns 100 ns units. Without a working clock the steady clock steps in, its nanoseconds divided
// by 100, so one second is 10,000,000. Its arbitrary zero point does not matter to stream time,
// which is a difference of two readings.
REFERENCE_TIME TFilterGraph::ClockTime() const {
  REFERENCE_TIME now = 0;
  if (clock_ && SUCCEEDED(clock_->GetTime(&now))) return now;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

// Stops at the first failure with some filters already paused; both callers answer that with
// StopFilters.
HRESULT TFilterGraph::PauseFilters() {
  auto order = UpstreamFirst();
  // From stopped, the renderers get ready before the sources start.
  if (state_ == State_Stopped) std::reverse(order.begin(), order.end());
  for (const auto& filter : order) {
    const HRESULT hr = filter->Pause();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void TFilterGraph::StopFilters() {
  // Sources first, so no sample is on its way when a filter downstream stops.
  for (const auto& filter : UpstreamFirst()) filter->Stop();
}

HRESULT TFilterGraph::Run() { return Run(REFERENCE_TIME(0)); }

HRESULT TFilterGraph::Run(REFERENCE_TIME start) {
  if (state_ == State_Running) return S_OK;
  // A client that set a null clock has chosen too, and keeps running without one. If no default
  // clock can be created the run goes on with ClockTime's fallback.
  if (!clockChosen_) SetDefaultSyncSource();
  if (state_ == State_Stopped) {
    const HRESULT paused = PauseFilters();
    if (FAILED(paused)) {
      // Only the filters need undoing here, as state_ still says stopped.
      StopFilters();
      return paused;
    }
    state_ = State_Paused;
  }
  // Moves the start back by the stream time already played. Paused at 30,000,000 (3 s) and resumed
  // when the clock reads 100,000,000, start_ becomes 70,000,000 and stream time goes on from
  // 30,000,000. After a stop pausedAt_ is 0, so it begins at 0. A nonzero `start` is taken as
  // given.
  start_ = start != 0 ? start : ClockTime() - pausedAt_;
  auto order = UpstreamFirst();
  // Downstream filters run first, so they are running by the time a source starts to deliver.
  std::reverse(order.begin(), order.end());
  for (const auto& filter : order) {
    const HRESULT hr = filter->Run(start_);
    if (FAILED(hr)) {
      StopFilters();
      state_ = State_Stopped;
      pausedAt_ = 0;
      return hr;
    }
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT TFilterGraph::Pause() {
  if (state_ == State_Paused) return S_OK;
  // Read before the filters are paused, so the time they take is not counted. From stopped there
  // is no running time to measure, and start_ is not used.
  if (state_ == State_Running) pausedAt_ = ClockTime() - start_;
  const HRESULT hr = PauseFilters();
  if (FAILED(hr)) {
    StopFilters();
    state_ = State_Stopped;
    return hr;
  }
  state_ = State_Paused;
  return S_OK;
}

// Also called when already stopped, where the filters' own Stop returns at once. Clearing
// pausedAt_ makes the next run begin at stream time 0.
HRESULT TFilterGraph::Stop() {
  StopFilters();
  state_ = State_Stopped;
  pausedAt_ = 0;
  return S_OK;
}

// Does not wait for anything to be cued; it stops at once.
HRESULT TFilterGraph::StopWhenReady() { return Stop(); }

// Reports the graph's own state. The members are asked only to find one that cannot cue, and their
// states are ignored; the timeout applies to each of them separately, not to the whole loop.
HRESULT TFilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  HRESULT result = S_OK;
  for (const TMember& member : filters_) {
    FILTER_STATE own = State_Stopped;
    if (member.filter->GetState(msTimeout, &own) == VFW_S_CANT_CUE) result = VFW_S_CANT_CUE;
  }
  return result;
}

HRESULT TFilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE own = State_Stopped;
  // A timeout of -1 turns into the largest DWORD, the Win32 value for waiting without limit.
  const HRESULT hr = GetState(DWORD(msTimeout), &own);
  *state = own;
  return hr;
}

// Sets the clock for the present members and, through AddFilter, for later ones. Null is accepted
// and still counts as a choice, so Run will not replace it with the default.
HRESULT TFilterGraph::SetSyncSource(IReferenceClock* clock) {
  if (state_ == State_Running) return VFW_E_NOT_STOPPED;
  clock_ = clock;
  clockChosen_ = true;
  for (const TMember& member : filters_) member.filter->SetSyncSource(clock);
  return S_OK;
}

HRESULT TFilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = clock_.Get();
  if (*clock) (*clock)->AddRef();
  return S_OK;
}

HRESULT TFilterGraph::SetDefaultSyncSource() {
  const TComPtr<IReferenceClock> clock = CreateInstance<IReferenceClock>(CLSID_SystemClock);
  if (!clock) return E_FAIL;
  return SetSyncSource(clock.Get());
}

// Filters may call this from their streaming threads, so the queue and the window settings are
// read and written under eventLock_.
HRESULT TFilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  OAHWND window = 0;
  LONG message = 0;
  LONG_PTR instanceData = 0;
  {
    std::lock_guard lock(eventLock_);
    events_.push_back({code, param1, param2});
    window = window_;
    message = message_;
    instanceData = instanceData_;
  }
  // Waking and posting happen after the lock is released, so a woken GetEvent can take it straight
  // away. The event is already queued by then; the message carries only the client's instance
  // data, and the client fetches the event with GetEvent.
  eventReady_.notify_all();
  if (window) {
    win::PostMessage(win::HWND(window), win::UINT(message), 0, win::LPARAM(instanceData));
  }
  return S_OK;
}

// Takes the oldest event. A negative timeout waits without limit, 0 only looks, and E_ABORT means
// that nothing came in time, with the outputs left untouched. The predicate is checked again on
// each wake-up, so of several waiting threads only one gets a given event.
HRESULT TFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(eventLock_);
  const auto ready = [&] { return !events_.empty(); };
  if (msTimeout < 0) {
    eventReady_.wait(lock, ready);
  } else if (!eventReady_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return E_ABORT;
  }
  const TEvent event = events_.front();
  events_.pop_front();
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT TFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
  return S_OK;  // no event of this layer carries memory of its own
}

// A window of 0 turns the messages off while events still queue up. Events queued earlier are not
// announced to a new window.
HRESULT TFilterGraph::SetNotifyWindow(OAHWND window, LONG msg, LONG_PTR instanceData) {
  std::lock_guard lock(eventLock_);
  window_ = window;
  message_ = msg;
  instanceData_ = instanceData;
  return S_OK;
}

// The first member in the order of adding that offers IMediaSeeking answers for the whole graph;
// without one, the seeking methods treat the graph as live.
TComPtr<IMediaSeeking> TFilterGraph::SeekingFilter() const {
  for (const TMember& member : filters_) {
    if (auto seeking = member.filter.As<IMediaSeeking>()) return seeking;
  }
  return {};
}

HRESULT TFilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  if (const auto seeking = SeekingFilter()) return seeking->IsFormatSupported(format);
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT TFilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  if (const auto seeking = SeekingFilter()) return seeking->GetTimeFormat(format);
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT TFilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  if (const auto seeking = SeekingFilter()) return seeking->SetTimeFormat(format);
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT TFilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  if (const auto seeking = SeekingFilter()) return seeking->GetDuration(duration);
  return E_NOTIMPL;  // live sources have no duration
}

HRESULT TFilterGraph::GetCurrentPosition(LONGLONG* position) {
  if (!position) return E_POINTER;
  if (const auto seeking = SeekingFilter()) return seeking->GetCurrentPosition(position);
  // While running, the position is the time since start_; otherwise it is the value frozen by
  // Pause, or 0 after Stop.
  if (state_ == State_Running) *position = ClockTime() - start_;
  else *position = pausedAt_;
  return S_OK;
}

HRESULT TFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                   DWORD stopFlags) {
  const auto seeking = SeekingFilter();
  if (!seeking) return current ? E_NOTIMPL : E_POINTER;  // live sources cannot seek
  // The stream restarts at the new position: pause around the seek and
  // let stream time begin again from 0.
  const bool wasRunning = state_ == State_Running;
  if (wasRunning) Pause();
  const HRESULT hr = seeking->SetPositions(current, currentFlags, stop, stopFlags);
  // With 0 here the next Run sets start_ to the current clock time. A failed seek leaves the value
  // alone, so the stream resumes where it was paused. A graph that was not running stays as it is
  // and picks this up on its next Run.
  if (SUCCEEDED(hr)) pausedAt_ = 0;
  if (wasRunning) Run();
  return hr;
}

}  // namespace rastova::dshow
