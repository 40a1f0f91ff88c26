/*
 * Copies, frees, reads and builds media types, records that own a format block in task memory and
 * one reference to pUnk. The free functions handle plain records; TMediaType wraps one and relies
 * on them for copying and destruction. Both CopyMediaType and SetFormat set cbFormat only once the
 * block is filled, so size and pointer agree even after a failed allocation.
 */
#include "platform/com/MediaType.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/com/ComRuntime.h"

namespace rastova::com {

// Clears Data1, the part that varies with the code, and compares the rest with the subtype of code
// 0.
bool IsFourCCSubtype(const GUID& subtype) {
  GUID base = subtype;
  base.Data1 = 0;
  return base == FourCCSubtype(DWORD(0));
}

// Clears what it frees, so a second call does nothing; the record itself stays with the caller.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0 || type.pbFormat) {
    CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
  }
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// Overwrites target without freeing it, so target must not own anything yet. After a failed
// allocation it owns nothing either.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      // The assignment above copied this pointer without a reference; leaving it would let a later
      // free release one never taken.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  new (type) AM_MEDIA_TYPE();
  // A failed copy, a null source included, leaves nothing owned inside, so freeing the bare record
  // is enough.
  if (FAILED(CopyMediaType(type, source))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

namespace {

// The VIDEOINFOHEADER2 of a FORMAT_VideoInfo2 media type whose block holds
// the whole record, or null.
const VIDEOINFOHEADER2* VideoInfo2Of(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_VideoInfo2 || !type.pbFormat) return nullptr;
  if (type.cbFormat < sizeof(VIDEOINFOHEADER2)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
}

}  // namespace

// The result points into the type's own block, so it is valid only until that block is freed or
// replaced. Longer blocks pass, shorter ones give null.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_VideoInfo || !type.pbFormat) return nullptr;
  if (type.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& type) {
  if (const VIDEOINFOHEADER* info = VideoInfoOf(type)) return &info->bmiHeader;
  if (const VIDEOINFOHEADER2* info = VideoInfo2Of(type)) return &info->bmiHeader;
  return nullptr;
}

REFERENCE_TIME AvgTimePerFrameOf(const AM_MEDIA_TYPE& type) {
  if (const VIDEOINFOHEADER* info = VideoInfoOf(type)) return info->AvgTimePerFrame;
  if (const VIDEOINFOHEADER2* info = VideoInfo2Of(type)) return info->AvgTimePerFrame;
  return 0;
}

TMediaType::TMediaType(const AM_MEDIA_TYPE& type) {
  if (FAILED(CopyMediaType(&type_, &type))) throw std::bad_alloc();
}

TMediaType::TMediaType(const TMediaType& other) : TMediaType(other.type_) {}

TMediaType::TMediaType(TMediaType&& other) noexcept
    : type_(std::exchange(other.type_, AM_MEDIA_TYPE())) {}

// The by-value parameter already holds the copied or moved value; after the swap its destructor
// frees the old contents.
TMediaType& TMediaType::operator=(TMediaType other) noexcept {
  std::swap(type_, other.type_);
  return *this;
}

TMediaType::~TMediaType() { FreeMediaType(type_); }

TMediaType TMediaType::Video(const GUID& subtype, const GUID& formatType,
                             const VIDEOINFOHEADER& info) {
  TMediaType type;
  type->majortype = MEDIATYPE_Video;
  type->subtype = subtype;
  type->bFixedSizeSamples = subtype == MEDIASUBTYPE_MJPG ? 0 : 1;
  type->bTemporalCompression = 0;
  type->lSampleSize = info.bmiHeader.biSizeImage;
  if (formatType == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 info2;
    info2.rcSource = info.rcSource;
    info2.rcTarget = info.rcTarget;
    info2.dwBitRate = info.dwBitRate;
    info2.dwBitErrorRate = info.dwBitErrorRate;
    info2.AvgTimePerFrame = info.AvgTimePerFrame;
    // The ratio is the picture size without the sign of a negative height: 640 by -480 gives
    // 640:480.
    info2.dwPictAspectRatioX = DWORD(info.bmiHeader.biWidth);
    info2.dwPictAspectRatioY = DWORD(info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight
                                                                 : info.bmiHeader.biHeight);
    info2.bmiHeader = info.bmiHeader;
    type.SetFormat(FORMAT_VideoInfo2, &info2, sizeof info2);
  } else {
    type.SetFormat(FORMAT_VideoInfo, &info, sizeof info);
  }
  return type;
}

// Frees the old block before copying, so block must not point into it. If allocation throws, the
// type keeps the new formattype and no block.
void TMediaType::SetFormat(const GUID& formatType, const void* block, ULONG size) {
  CoTaskMemFree(type_.pbFormat);
  type_.pbFormat = nullptr;
  type_.cbFormat = 0;
  type_.formattype = formatType;
  if (size == 0) return;
  type_.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!type_.pbFormat) throw std::bad_alloc();
  std::memcpy(type_.pbFormat, block, size);
  type_.cbFormat = size;
}

}  // namespace rastova::com
