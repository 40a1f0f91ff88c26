#pragma once
// Media types and the video format records, with their published layouts.
//
// AM_MEDIA_TYPE owns a format block (pbFormat, cbFormat bytes) allocated with
// CoTaskMemAlloc and an optional IUnknown; FreeMediaType releases both,
// DeleteMediaType also frees a media type that was itself task-allocated.
// TMediaType is the owning C++ form used inside the platform layer.

#include <cstddef>
#include <cstdint>

#include "platform/com/ComBase.h"

namespace rastova::com {

struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // positive: bottom row first in memory
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = 0;  // BI_RGB or a FOURCC
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
inline constexpr DWORD BI_RGB = 0;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate = 0;
  DWORD dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate = 0;
  DWORD dwBitErrorRate = 0;
  REFERENCE_TIME AvgTimePerFrame = 0;
  DWORD dwInterlaceFlags = 0;
  DWORD dwCopyProtectFlags = 0;
  DWORD dwPictAspectRatioX = 0;
  DWORD dwPictAspectRatioY = 0;
  DWORD dwControlFlags = 0;
  DWORD dwReserved2 = 0;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // the format type the capability describes
  DWORD VideoStandard = 0;  // AnalogVideoStandard flags
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  std::int32_t CropGranularityX = 0;
  std::int32_t CropGranularityY = 0;
  std::int32_t CropAlignX = 0;
  std::int32_t CropAlignY = 0;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  std::int32_t OutputGranularityX = 0;
  std::int32_t OutputGranularityY = 0;
  std::int32_t StretchTapsX = 0;
  std::int32_t StretchTapsY = 0;
  std::int32_t ShrinkTapsX = 0;
  std::int32_t ShrinkTapsY = 0;
  LONGLONG MinFrameInterval = 0;
  LONGLONG MaxFrameInterval = 0;
  LONG MinBitsPerSecond = 0;
  LONG MaxBitsPerSecond = 0;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples = 0;
  BOOL bTemporalCompression = 0;
  ULONG lSampleSize = 0;
  GUID formattype;
  IUnknown* pUnk = nullptr;
  ULONG cbFormat = 0;
  BYTE* pbFormat = nullptr;
};

// Major types, format types and the subtypes the capture layer knows.
inline constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
inline constexpr GUID FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");

// The subtype {XXXXXXXX-0000-0010-8000-00AA00389B71} of a four-character
// code, first character in the lowest byte.
constexpr GUID FourCCSubtype(const char (&code)[5]) {
  GUID g = MakeGuid("00000000-0000-0010-8000-00AA00389B71");
  g.Data1 = DWORD(std::uint8_t(code[0])) | DWORD(std::uint8_t(code[1])) << 8 |
            DWORD(std::uint8_t(code[2])) << 16 | DWORD(std::uint8_t(code[3])) << 24;
  return g;
}
constexpr GUID FourCCSubtype(DWORD fourcc) {
  GUID g = MakeGuid("00000000-0000-0010-8000-00AA00389B71");
  g.Data1 = fourcc;
  return g;
}
// Whether the GUID has the four-character-code form.
bool IsFourCCSubtype(const GUID& subtype);

inline constexpr GUID MEDIASUBTYPE_YUY2 = FourCCSubtype("YUY2");
inline constexpr GUID MEDIASUBTYPE_UYVY = FourCCSubtype("UYVY");
inline constexpr GUID MEDIASUBTYPE_NV12 = FourCCSubtype("NV12");
inline constexpr GUID MEDIASUBTYPE_IYUV = FourCCSubtype("IYUV");  // I420
inline constexpr GUID MEDIASUBTYPE_I420 = FourCCSubtype("I420");
inline constexpr GUID MEDIASUBTYPE_YV12 = FourCCSubtype("YV12");
inline constexpr GUID MEDIASUBTYPE_MJPG = FourCCSubtype("MJPG");
inline constexpr GUID MEDIASUBTYPE_Y800 = FourCCSubtype("Y800");  // 8-bit grey
inline constexpr GUID MEDIASUBTYPE_RGB1 = MakeGuid("E436EB78-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB4 = MakeGuid("E436EB79-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid("E436EB7A-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("E436EB7B-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("E436EB7C-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_ARGB1555 = MakeGuid("297C55AF-E209-4CB3-B757-C76D6B9C88A8");
inline constexpr GUID MEDIASUBTYPE_ARGB4444 = MakeGuid("6E6415E6-5C24-425F-93CD-80102B3D1CCA");
inline constexpr GUID MEDIASUBTYPE_ARGB32 = MakeGuid("773C9AC0-3274-11D0-B724-00AA006C1A01");
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("E436EB88-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_Asf = MakeGuid("3DB80F90-9412-11D1-ADED-0000F8754B99");

void FreeMediaType(AM_MEDIA_TYPE& type);
void DeleteMediaType(AM_MEDIA_TYPE* type);  // frees a CoTaskMemAlloc'd media type
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// A task-allocated deep copy, or null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// The VIDEOINFOHEADER of a media type, or null when its format type is not
// FORMAT_VideoInfo or its block is shorter than the record.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);
// The bitmap header of a VideoInfo or VideoInfo2 media type, or null.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& type);
// The frame duration of a VideoInfo or VideoInfo2 media type, or 0.
REFERENCE_TIME AvgTimePerFrameOf(const AM_MEDIA_TYPE& type);

// Owning media type: copies deeply, frees its block and reference.
class TMediaType {
public:
  TMediaType() = default;
  explicit TMediaType(const AM_MEDIA_TYPE& type);
  TMediaType(const TMediaType& other);
  TMediaType(TMediaType&& other) noexcept;
  TMediaType& operator=(TMediaType other) noexcept;
  ~TMediaType();

  // A video media type with a VIDEOINFOHEADER (or VIDEOINFOHEADER2 when
  // asked) whose fields are filled from the arguments.
  static TMediaType Video(const GUID& subtype, const GUID& formatType,
                          const VIDEOINFOHEADER& info);

  const AM_MEDIA_TYPE& Get() const { return type_; }
  AM_MEDIA_TYPE& Get() { return type_; }
  const AM_MEDIA_TYPE* operator->() const { return &type_; }
  AM_MEDIA_TYPE* operator->() { return &type_; }

  // Replaces the format block with a copy of `size` bytes.
  void SetFormat(const GUID& formatType, const void* block, ULONG size);
  // A task-allocated deep copy for an out-parameter.
  AM_MEDIA_TYPE* NewCopy() const { return CreateMediaType(&type_); }

private:
  AM_MEDIA_TYPE type_;
};

}  // namespace rastova::com
