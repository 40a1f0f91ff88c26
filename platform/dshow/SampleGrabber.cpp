#include "platform/dshow/SampleGrabber_p.h"

#include <cstring>

namespace rastova::dshow {

TSampleGrabber::TSampleGrabber() {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Input", PINDIR_INPUT));
  output_ = &AddPin(std::make_unique<TPin>(*this, "Output", PINDIR_OUTPUT));
}

void* TSampleGrabber::QueryExtraInterface(REFIID iid) {
  if (iid == ISampleGrabber::iid) return static_cast<ISampleGrabber*>(this);
  if (iid == ISampleGrabberReader::iid) return static_cast<ISampleGrabberReader*>(this);
  return nullptr;
}

HRESULT TSampleGrabber::SetMediaType(const AM_MEDIA_TYPE* type) {
  hasWanted_ = type != nullptr;
  wanted_ = type ? TMediaType(*type) : TMediaType();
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
  if (!buffering_) return E_INVALIDARG;
  if (!hasSample_) {
    *size = 0;
    return VFW_E_WRONG_STATE;
  }
  const LONG have = LONG(buffer_.size());
  if (!buffer) {
    *size = have;
    return S_OK;
  }
  if (*size < have) return E_OUTOFMEMORY;
  std::memcpy(buffer, buffer_.data(), buffer_.size());
  *size = have;
  return S_OK;
}

HRESULT TSampleGrabber::ReadCurrentBuffer(TRead read, void* context) {
  if (!read) return E_POINTER;
  std::lock_guard lock(bufferLock_);
  if (!buffering_) return E_INVALIDARG;
  if (!hasSample_) return VFW_E_WRONG_STATE;
  read(context, buffer_.data(), LONG(buffer_.size()));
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
  if (&pin == input_) return !hasWanted_ || MatchesPartialType(type, &wanted_.Get()) ? S_OK : S_FALSE;
  return CheckInputTypeOnOutput(*input_, type);
}

std::vector<TMediaType> TSampleGrabber::MediaTypes(const TPin& pin) {
  return &pin == output_ ? InputTypeForOutput(*input_) : std::vector<TMediaType>{};
}

HRESULT TSampleGrabber::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped && to != State_Stopped) {
    std::lock_guard lock(bufferLock_);
    hasSample_ = false;  // a new run shows no frame of the last one
  }
  return S_OK;
}

HRESULT TSampleGrabber::OnReceive(TPin&, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  const LONG length = std::max<LONG>(sample->GetActualDataLength(), 0);
  {
    std::lock_guard lock(bufferLock_);
    if (buffering_) {
      buffer_.assign(data, data + length);  // keeps its capacity: no allocation per frame
      hasSample_ = true;
    }
  }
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
