/*
 * Sits between an upstream and a downstream pin and lets others look at the samples passing by.
 * OnReceive does the work on the streaming thread: it keeps the sample if buffering is on, then
 * calls the callback, then delivers downstream. GetCurrentBuffer and ReadCurrentBuffer read the
 * kept sample from other threads under bufferLock_, while callbackLock_ guards just the callback.
 * The two locks are never nested, and neither is held during a callback or delivery.
 */
#include "platform/dshow/SampleGrabber_p.h"

#include <algorithm>
#include <cstring>

namespace rastova::dshow {

TSampleGrabber::TSampleGrabber() {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  output_ = &AddPin(std::make_unique<TPin>(*this, "Output", PINDIR_OUTPUT));
}

void* TSampleGrabber::QueryExtraInterface(REFIID iid) {
  if (iid == ISampleGrabber::iid) return static_cast<ISampleGrabber*>(this);
  if (iid == ISampleGrabberReader::iid) return static_cast<ISampleGrabberReader*>(this);
  if (iid == ISampleGrabberSubtypes::iid) return static_cast<ISampleGrabberSubtypes*>(this);
  return nullptr;
}

HRESULT TSampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
  hasWanted_ = type != nullptr;
  wanted_ = type ? TMediaType(*type) : TMediaType();
  return S_OK;
}

HRESULT TSampleGrabber::SetAcceptedSubtypes(const GUID* subtypes, int count) {
  if (count < 0 || (count > 0 && !subtypes)) return E_POINTER;
  accepted_.assign(subtypes, subtypes + count);
  return S_OK;
}

HRESULT TSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (!input_->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(type, &input_->ConnectionType().Get());
}

HRESULT TSampleGrabber::SetBufferSamples(BOOL buffer) {
  std::lock_guard lock(bufferLock_);
  buffering_ = buffer != 0;
  return S_OK;
}

HRESULT TSampleGrabber::GetCurrentBuffer(LONG* size, BYTE* buffer) {
  if (!size) return E_POINTER;
  std::lock_guard lock(bufferLock_);
  // Buffering off is a caller's error, while buffering on with no sample yet is a state that
  // passes with the next sample.
  if (!buffering_) return E_INVALIDARG;
  if (!hasSample_) {
    *size = 0;
    return VFW_E_WRONG_STATE;
  }
  LONG have = 0;
  const BYTE* bytes = KeptBytes(have);
  // A null buffer asks for the size alone. A larger sample may arrive before the second call,
  // which then fails with E_OUTOFMEMORY.
  if (!buffer) {
    *size = have;
    return S_OK;
  }
  if (*size < have) return E_OUTOFMEMORY;
  std::memcpy(buffer, bytes, std::size_t(have));
  *size = have;
  return S_OK;
}

const BYTE* TSampleGrabber::KeptBytes(LONG& size) const {
  if (!lent_) {
    size = LONG(buffer_.size());
    return buffer_.data();
  }
  BYTE* data = nullptr;
  lent_->GetPointer(&data);
  size = std::max<LONG>(lent_->GetActualDataLength(), 0);
  return data;
}

HRESULT TSampleGrabber::ReadCurrentBuffer(TRead read, void* context) {
  if (!read) return E_POINTER;
  std::lock_guard lock(bufferLock_);
  if (!buffering_) return E_INVALIDARG;
  if (!hasSample_) return VFW_E_WRONG_STATE;
  LONG size = 0;
  const BYTE* bytes = KeptBytes(size);
  // Runs under bufferLock_, so the bytes hold still, but OnReceive waits meanwhile. The reader
  // must not call back into a method that takes this non-recursive lock, nor keep the pointer.
  read(context, bytes, size);
  return S_OK;
}

HRESULT TSampleGrabber::SetCallback(ISampleGrabberCB* callback, LONG which) {
  if (which != 0 && which != 1) return E_INVALIDARG;
  std::lock_guard lock(callbackLock_);
  callback_ = callback;
  which_ = which;
  return S_OK;
}

HRESULT TSampleGrabber::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == input_) {
    // A non-empty subtype list takes precedence: wanted_ is then not consulted at all.
    if (!accepted_.empty())
      return type.majortype == MEDIATYPE_Video && std::find(accepted_.begin(), accepted_.end(), type.subtype) != accepted_.end()
                 ? S_OK
                 : S_FALSE;
    return !hasWanted_ || MatchesPartialType(type, &wanted_.Get()) ? S_OK : S_FALSE;
  }
  return CheckInputTypeOnOutput(*input_, type);
}

std::vector<TMediaType> TSampleGrabber::MediaTypes(const TPin& pin) {
  return &pin == output_ ? InputTypeForOutput(*input_) : std::vector<TMediaType>{};
}

HRESULT TSampleGrabber::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped && to != State_Stopped) {
    std::lock_guard lock(bufferLock_);
    hasSample_ = false;  // a new run shows no frame of the last one
    lent_.Reset();
  }
  return S_OK;
}

HRESULT TSampleGrabber::OnReceive(TPin&, IMediaSample* sample) {
  BYTE* data = nullptr;
  // Fails before anything is kept, called or delivered.
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG length = std::max<LONG>(sample->GetActualDataLength(), 0);
  {
    std::lock_guard lock(bufferLock_);
    if (buffering_) {
      const auto* lendable = dynamic_cast<TSample*>(sample);
      if (lendable && lendable->Lendable()) {
        lent_ = sample;  // its producer fills another one meanwhile
      } else {
        lent_.Reset();
        buffer_.assign(data, data + length);  // keeps its capacity: no allocation per frame
      }
      hasSample_ = true;
    }
  }
  // Copied under the lock and called outside it, so a callback may itself call SetCallback without
  // deadlock.
  TComPtr<ISampleGrabberCB> callback;
  LONG which = 0;
  {
    std::lock_guard lock(callbackLock_);
    callback = callback_;
    which = which_;
  }
  if (callback) {
    REFERENCE_TIME start = 0, end = 0;
    sample->GetTime(&start, &end);
    // Sample times count 100 ns units: 5,000,000 becomes 0.5 seconds.
    const double seconds = double(start) / 10'000'000.0;
    if (which == 1) {
      callback->BufferCB(seconds, data, length);
    } else {
      callback->SampleCB(seconds, sample);
    }
  }
  return output_->IsConnected() ? output_->Deliver(sample) : S_OK;
}

}  // namespace rastova::dshow
