/*
 * Negotiates pin connections, passes samples from pin to pin and steps a filter through stopped,
 * paused and running. Connect on an output pin looks for a media type both filters take, lets the
 * peer record its side through ReceiveConnection and then completes its own. From then on Deliver
 * calls the peer's Receive, which hands the sample to the receiving filter's OnReceive. Pins hold
 * no policy: types and reactions come from the filter's virtual hooks. Connecting and
 * disconnecting need a stopped filter, while samples are refused by one.
 */
#include "platform/dshow/FilterBase_p.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/Enumerators_p.h"

namespace rastova::dshow {

void TSample::Set(BYTE* data, LONG size, LONG length, REFERENCE_TIME start, REFERENCE_TIME end) {
  data_ = data;
  size_ = size;
  length_ = length;
  start_ = start;
  end_ = end;
}

BYTE* TSample::OwnMemory(LONG size) {
  // At least one byte is allocated even for size 0, because Lendable() tells owned memory by the
  // vector not being empty; GetSize still reports 0.
  owned_.resize(std::size_t(std::max<LONG>(size, 1)));
  // The pointer is taken again after every resize, since growing the vector may move its bytes.
  data_ = owned_.data();
  size_ = length_ = size;
  return data_;
}

// Clearing drops only this list's references, so a sample a receiver still holds lives on with its
// old size and is never handed out here again.
void TLendableSamples::Reset(LONG bytes) {
  bytes_ = bytes;
  samples_.clear();
  Add();
  Add();
}

// Returns the first sample whose count is 1. With two samples both kept by receivers, a third is
// added and stays in the list until Reset. The caller gets no reference of its own, so a second
// call before anyone takes one returns the same sample.
TSample& TLendableSamples::Free() {
  for (const TComPtr<TSample>& sample : samples_)
    if (sample->IsFree()) return *sample;
  return Add();
}

TSample& TLendableSamples::Add() {
  samples_.push_back(MakeCom<TSample>());
  samples_.back()->OwnMemory(bytes_);
  return *samples_.back();
}

HRESULT TSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = data_;
  return S_OK;
}

HRESULT TSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  *start = start_;
  *end = end_;
  return S_OK;
}

// GUID_NULL in a partial type is a wildcard: one that names only a major type matches each subtype
// and format type under it. The format block itself is not compared.
bool MatchesPartialType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* partial) {
  if (!partial) return true;
  auto matches = [](const GUID& wanted, const GUID& have) {
    return wanted == GUID_NULL || wanted == have;
  };
  return matches(partial->majortype, type.majortype) && matches(partial->subtype, type.subtype) &&
         matches(partial->formattype, type.formattype);
}

namespace {

bool IsCompleteType(const AM_MEDIA_TYPE* type) {
  return type && type->majortype != GUID_NULL && type->subtype != GUID_NULL &&
         type->formattype != GUID_NULL;
}

// Each type from Next is allocated for the caller, so it is copied into the list and freed at
// once. A pin that cannot enumerate gives an empty list, which Connect treats as having nothing to
// propose.
std::vector<TMediaType> TypesOf(IPin* pin) {
  std::vector<TMediaType> types;
  TComPtr<IEnumMediaTypes> types_enum;
  if (FAILED(pin->EnumMediaTypes(types_enum.Put())) || !types_enum) return types;
  AM_MEDIA_TYPE* type = nullptr;
  while (types_enum->Next(1, &type, nullptr) == S_OK) {
    types.emplace_back(*type);
    DeleteMediaType(type);
  }
  return types;
}

}  // namespace

TPin::TPin(TFilterBase& filter, std::string name, PIN_DIRECTION direction)
    : filter_(filter), name_(std::move(name)), direction_(direction) {}

TPin::~TPin() = default;

// QueryExtraInterface returns a bare pointer; the one reference the caller receives is added
// below, so an override must not add its own.
HRESULT TPin::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IUnknown::iid || iid == IPin::iid) {
    *object = static_cast<IPin*>(this);
  } else if (iid == IMemInputPin::iid && direction_ == PINDIR_INPUT) {
    *object = static_cast<IMemInputPin*>(this);
  } else {
    *object = QueryExtraInterface(iid);
  }
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG TPin::AddRef() { return filter_.AddRef(); }

ULONG TPin::Release() { return filter_.Release(); }

HRESULT TPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  if (direction_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION other = PINDIR_OUTPUT;
  if (FAILED(receivePin->QueryDirection(&other)) || other != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  // Asked before any type is tried: otherwise a busy peer would refuse each candidate in the loop
  // and the caller would see VFW_E_NO_ACCEPTABLE_TYPES instead.
  TComPtr<IPin> receiverPeer;
  if (SUCCEEDED(receivePin->ConnectedTo(receiverPeer.Put())) && receiverPeer) {
    return VFW_E_ALREADY_CONNECTED;
  }
  std::vector<TMediaType> candidates;
  // A complete type is the sole candidate, with no fall-back to others. A missing or partial one
  // opens the search: this filter's proposals in order of preference, then the peer's, both
  // narrowed by the partial type.
  if (IsCompleteType(type)) {
    candidates.emplace_back(*type);
  } else {
    for (auto& own : filter_.MediaTypes(*this)) candidates.push_back(std::move(own));
    for (auto& theirs : TypesOf(receivePin)) candidates.push_back(std::move(theirs));
  }
  for (const TMediaType& candidate : candidates) {
    if (!MatchesPartialType(candidate.Get(), type)) continue;
    // Compared with S_OK rather than tested with SUCCEEDED, because a filter may refuse a type
    // with S_FALSE, which counts as success (see CheckInputTypeOnOutput).
    if (filter_.CheckMediaType(*this, candidate.Get()) != S_OK) continue;
    // The peer commits first. When this succeeds its side is already connected, so backing out
    // later means disconnecting both pins.
    if (receivePin->ReceiveConnection(this, &candidate.Get()) != S_OK) continue;
    CompleteConnection(receivePin, candidate.Get());
    if (!peerInput_) {  // a peer that cannot receive samples is no connection
      receivePin->Disconnect();
      Disconnect();
      return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT TPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  if (direction_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (filter_.CheckMediaType(*this, *type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  CompleteConnection(connector, *type);
  return S_OK;
}

// Peer, type and, on outputs, the sample interface are all set before the hook runs, so
// OnConnected can already read the finished connection.
void TPin::CompleteConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
  peer_ = peer;
  type_ = TMediaType(type);
  if (direction_ == PINDIR_OUTPUT) {
    // Borrowed: peer_ keeps the peer's filter, and so its pin, alive.
    peerInput_ = peer_.As<IMemInputPin>().Get();
  }
  filter_.OnConnected(*this);
}

// Clears this side only; the peer needs its own call. S_FALSE on an unconnected pin is a success
// code, so callers may disconnect both ends without checking first. The fields are cleared before
// the hook, which therefore sees an unconnected pin.
HRESULT TPin::Disconnect() {
  if (!IsConnected()) return S_FALSE;
  if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  peerInput_ = nullptr;
  peer_.Reset();
  type_ = TMediaType();
  filter_.OnDisconnected(*this);
  return S_OK;
}

HRESULT TPin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  return ReturnInterface(peer_.Get(), pin);
}

HRESULT TPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!peer_) {
    *type = AM_MEDIA_TYPE();
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &type_.Get());
}

HRESULT TPin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = &filter_;
  // The reference belongs to the caller, who must release pFilter.
  filter_.AddRef();
  info->dir = direction_;
  info->achName = name_;
  return S_OK;
}

HRESULT TPin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT TPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return filter_.CheckMediaType(*this, *type) == S_OK ? S_OK : S_FALSE;
}

HRESULT TPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = MakeCom<TMediaTypeEnumerator>(filter_.MediaTypes(*this)).Detach();
  return S_OK;
}

// Paused filters take samples too. The state changes only after OnStateChange returns, so during a
// stop samples can still arrive while that hook runs, and during a start they are refused until it
// is done. A filter whose hook touches what OnReceive uses needs a lock.
HRESULT TPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (filter_.State() == State_Stopped) return VFW_E_WRONG_STATE;
  return filter_.OnReceive(*this, sample);
}

HRESULT TPin::Deliver(IMediaSample* sample) {
  if (!peerInput_) return VFW_E_NOT_CONNECTED;
  return peerInput_->Receive(sample);
}

TFilterBase::~TFilterBase() = default;

HRESULT TFilterBase::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (InterfaceMatches<IBaseFilter>(iid) || iid == IUnknown::iid) {
    *object = static_cast<IBaseFilter*>(this);
  } else {
    *object = QueryExtraInterface(iid);
  }
  if (!*object) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// The count starts at 0, so a new filter belongs to nobody until its first holder takes a
// reference.
ULONG TFilterBase::AddRef() { return ++references_; }

ULONG TFilterBase::Release() {
  // The result is kept in a local because no member may be touched once the filter has deleted
  // itself.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT TFilterBase::OnStateChange(FILTER_STATE, FILTER_STATE) { return S_OK; }

// Running goes straight to stopped in one hook call, without a paused step between, and the hook's
// result is ignored.
HRESULT TFilterBase::Stop() {
  const FILTER_STATE from = state_.load();
  if (from == State_Stopped) return S_OK;
  OnStateChange(from, State_Stopped);  // stopping always ends in the stopped state
  state_ = State_Stopped;
  return S_OK;
}

HRESULT TFilterBase::Pause() {
  const FILTER_STATE from = state_.load();
  if (from == State_Paused) return S_OK;
  const HRESULT hr = OnStateChange(from, State_Paused);
  if (FAILED(hr)) return hr;
  state_ = State_Paused;
  return S_OK;
}

// From stopped, the hook sees two steps, stopped to paused and paused to running. If the second
// one fails, the filter stays paused and the caller has to stop it.
HRESULT TFilterBase::Run(REFERENCE_TIME) {
  if (state_.load() == State_Running) return S_OK;
  if (state_.load() == State_Stopped) {
    const HRESULT paused = Pause();
    if (FAILED(paused)) return paused;
  }
  const HRESULT hr = OnStateChange(State_Paused, State_Running);
  if (FAILED(hr)) return hr;
  state_ = State_Running;
  return S_OK;
}

HRESULT TFilterBase::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_.load();
  return S_OK;
}

// Allowed while paused, despite the error's name; only a running filter keeps its clock.
HRESULT TFilterBase::SetSyncSource(IReferenceClock* clock) {
  if (state_.load() == State_Running) return VFW_E_NOT_STOPPED;
  clock_ = clock;
  return S_OK;
}

HRESULT TFilterBase::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = clock_.Get();
  if (*clock) (*clock)->AddRef();
  return S_OK;
}

HRESULT TFilterBase::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  std::vector<TComPtr<IPin>> all;
  // The enumerator gets a snapshot of references, and since those count on the filter, it keeps
  // the filter alive as well.
  for (const auto& pin : pins_) all.emplace_back(pin.get());
  *pins = MakeCom<TEnumerator<IEnumPins, IPin>>(std::move(all)).Detach();
  return S_OK;
}

HRESULT TFilterBase::FindPin(const char* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (const auto& candidate : pins_) {
    if (candidate->Name() == id) return ReturnInterface<IPin>(candidate.get(), pin);
  }
  return VFW_E_NOT_FOUND;
}

HRESULT TFilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  info->achName = name_;
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

// A null graph means leaving: the name becomes empty and both borrowed pointers are cleared, so
// nothing points at a graph that may be going away.
HRESULT TFilterBase::JoinFilterGraph(IFilterGraph* graph, const char* name) {
  graph_ = graph;
  name_ = graph && name ? name : "";
  events_ = nullptr;
  if (graph) {
    // Kept without a reference: the graph outlives its membership.
    events_ = TComPtr<IFilterGraph>(graph).As<IMediaEventSink>().Get();
  }
  return S_OK;
}

// Pins live behind unique_ptr, so the returned reference stays valid when later pins make the
// vector grow.
TPin& TFilterBase::AddPin(std::unique_ptr<TPin> pin) {
  pins_.push_back(std::move(pin));
  return *pins_.back();
}

// Without a graph, or with one that offers no IMediaEventSink, the event is dropped silently.
void TFilterBase::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  if (events_) events_->Notify(code, param1, param2);
}

HRESULT CheckInputTypeOnOutput(const TPin& input, const AM_MEDIA_TYPE& type) {
  if (!input.IsConnected()) return S_FALSE;
  const AM_MEDIA_TYPE& in = input.ConnectionType().Get();
  return type.majortype == in.majortype && type.subtype == in.subtype && type.formattype == in.formattype
             ? S_OK
             : S_FALSE;
}

std::vector<TMediaType> InputTypeForOutput(const TPin& input) {
  if (!input.IsConnected()) return {};
  return {input.ConnectionType()};
}

// A wrong set or id is reported before the buffer is looked at. A buffer smaller than a GUID gets
// E_POINTER, the same as a null one; `returned` may be null.
HRESULT GetPinCategory(const GUID& category, REFGUID set, DWORD id, void* data, DWORD dataSize, DWORD* returned) {
  if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data || dataSize < sizeof(GUID)) return E_POINTER;
  std::memcpy(data, &category, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

}  // namespace rastova::dshow
