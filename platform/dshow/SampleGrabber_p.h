#pragma once
// Internal to the capture-graph layer: the sample grabber.
//
// Passes samples through unchanged. With SetBufferSamples it keeps the
// latest sample under its own lock: a lendable sample (TSample) itself, any
// other as a copy whose memory is reused from frame to frame; a reader can
// borrow it in place. A registered callback is called on the streaming
// thread for every sample. SetMediaType (or SetAcceptedSubtypes) limits
// the types its input accepts.

#include <mutex>
#include <vector>

#include "platform/dshow/FilterBase_p.h"

namespace rastova::dshow {

class TSampleGrabber final : public TFilterBase,
                             public ISampleGrabber,
                             public ISampleGrabberReader,
                             public ISampleGrabberSubtypes {
public:
  TSampleGrabber();

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT SetBufferSamples(BOOL buffer) override;
  HRESULT GetCurrentBuffer(LONG* size, BYTE* buffer) override;
  HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override;
  HRESULT ReadCurrentBuffer(TRead read, void* context) override;
  HRESULT SetAcceptedSubtypes(const GUID* subtypes, int count) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  void* QueryExtraInterface(REFIID iid) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
  // The kept sample's bytes; call with bufferLock_ held and a sample kept.
  const BYTE* KeptBytes(LONG& size) const;

  TPin* input_;
  TPin* output_;
  bool hasWanted_ = false;
  TMediaType wanted_;
  std::vector<GUID> accepted_;

  std::mutex bufferLock_;
  bool buffering_ = false;
  bool hasSample_ = false;
  TComPtr<IMediaSample> lent_;  // the kept sample when it is lendable
  std::vector<BYTE> buffer_;    // else its copy

  std::mutex callbackLock_;
  TComPtr<ISampleGrabberCB> callback_;
  LONG which_ = 0;
};

}  // namespace rastova::dshow
