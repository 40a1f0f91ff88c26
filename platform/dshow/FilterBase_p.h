#pragma once
// Internal to the capture-graph layer: the base of every filter and pin.
//
// A filter owns its pins; a pin's references count on its filter, so a pin
// held by a client keeps the filter alive. A connected pin holds a reference
// to its peer, so connected filters keep each other alive until the graph
// disconnects them (it does so when a filter leaves it or the graph dies).
// State changes, connections and format changes happen on the thread that
// drives the graph and only while the filter is stopped; the streaming
// thread only moves samples through Deliver/Receive.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

class TFilterBase;

// A media sample laid over memory that its producer owns; the producer
// reuses one sample for every frame. A sample is a sync point unless its
// producer says otherwise (uncompressed frames always are).
//
// A lendable sample owns its memory instead, and its producer writes into
// it only while it holds the sample's only reference (IsFree): a receiver
// may then keep the sample, lent, instead of copying its bytes.
class TSample final : public TComObject<IMediaSample> {
public:
  void Set(BYTE* data, LONG size, LONG length, REFERENCE_TIME start, REFERENCE_TIME end);
  // Makes the sample lendable with `size` bytes of its own (kept when the
  // size is unchanged) and returns them.
  BYTE* OwnMemory(LONG size);
  bool Lendable() const { return !owned_.empty(); }
  // Whether nobody but its producer holds the sample.
  bool IsFree() const { return References() == 1; }

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  LONG GetActualDataLength() override { return length_; }
  HRESULT IsSyncPoint() override { return syncPoint_ ? S_OK : S_FALSE; }
  void SetSyncPoint(bool syncPoint) { syncPoint_ = syncPoint; }

private:
  BYTE* data_ = nullptr;
  LONG size_ = 0;
  LONG length_ = 0;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  bool syncPoint_ = true;
  std::vector<BYTE> owned_;
};

// The lendable samples of a producer that delivers frames of one size: a
// free one to fill for each frame, made anew only while receivers keep all
// the others (one kept and one being filled is the steady state).
class TLendableSamples {
public:
  // Samples of `bytes` each from now on; two are made at once.
  void Reset(LONG bytes);
  // A sample nobody else holds, its memory ready to be written.
  TSample& Free();

private:
  TSample& Add();

  LONG bytes_ = 0;
  std::vector<TComPtr<TSample>> samples_;
};

// Whether every non-null GUID of `partial` (null: none) equals `type`'s.
bool MatchesPartialType(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* partial);

class TPin : public IPin, public IMemInputPin {
public:
  TPin(TFilterBase& filter, std::string name, PIN_DIRECTION direction);
  virtual ~TPin();
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

  HRESULT Receive(IMediaSample* sample) override;

  PIN_DIRECTION Direction() const { return direction_; }
  const std::string& Name() const { return name_; }
  bool IsConnected() const { return bool(peer_); }
  // The media type of the connection; meaningful only while connected.
  const TMediaType& ConnectionType() const { return type_; }
  TFilterBase& Filter() const { return filter_; }

  // Output pins: hands a sample to the connected input pin.
  HRESULT Deliver(IMediaSample* sample);

protected:
  // Interfaces a pin answers besides IPin and, for inputs, IMemInputPin.
  virtual void* QueryExtraInterface(REFIID) { return nullptr; }

private:
  void CompleteConnection(IPin* peer, const AM_MEDIA_TYPE& type);

  TFilterBase& filter_;
  std::string name_;
  PIN_DIRECTION direction_;
  TComPtr<IPin> peer_;
  IMemInputPin* peerInput_ = nullptr;  // the peer's, kept alive by peer_
  TMediaType type_;
};

// An in-place filter's output offers exactly the type its input is connected
// with: S_OK for a type of the same major type, subtype and format type,
// S_FALSE otherwise or while the input is unconnected.
HRESULT CheckInputTypeOnOutput(const TPin& input, const AM_MEDIA_TYPE& type);
// That one type, or none while the input is unconnected.
std::vector<TMediaType> InputTypeForOutput(const TPin& input);
// An output pin's answer to IKsPropertySet::Get for its pin category.
HRESULT GetPinCategory(const GUID& category, REFGUID set, DWORD id, void* data, DWORD dataSize, DWORD* returned);

class TFilterBase : public IBaseFilter {
public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(const char* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override;

  FILTER_STATE State() const { return state_.load(); }

  // Hooks called by the filter's pins.
  virtual HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) = 0;
  // The types a pin proposes when connecting, preferred first.
  virtual std::vector<TMediaType> MediaTypes(const TPin&) { return {}; }
  virtual void OnConnected(TPin&) {}
  virtual void OnDisconnected(TPin&) {}
  virtual HRESULT OnReceive(TPin&, IMediaSample*) { return E_UNEXPECTED; }

protected:
  TFilterBase() = default;
  virtual ~TFilterBase();
  TFilterBase(const TFilterBase&) = delete;
  TFilterBase& operator=(const TFilterBase&) = delete;

  virtual void* QueryExtraInterface(REFIID) { return nullptr; }
  // Called before the state changes; a failure keeps the old state.
  virtual HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to);

  TPin& AddPin(std::unique_ptr<TPin> pin);

  // Raises a graph event through the graph this filter belongs to.
  void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

private:
  std::atomic<ULONG> references_{0};
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::string name_;
  IFilterGraph* graph_ = nullptr;     // the graph holds the filter, not back
  IMediaEventSink* events_ = nullptr;  // the graph's, same lifetime
  TComPtr<IReferenceClock> clock_;
  std::vector<std::unique_ptr<TPin>> pins_;
};

}  // namespace rastova::dshow
