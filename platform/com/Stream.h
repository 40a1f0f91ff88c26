#pragma once
// IStream: a reference-counted byte stream with a position, as the platform
// hands streams between components, and a stream over memory of its own.

#include <cstdint>
#include <vector>

#include "platform/com/ComBase.h"

namespace rastova::com {

enum TStreamSeek : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct IStream : IUnknown {
  static constexpr IID iid = MakeGuid("0000000C-0000-0000-C000-000000000046");
  // Reads up to `size` bytes from the position on; `read` (may be null) gets
  // how many came. S_FALSE when fewer than asked came (the end).
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  // Moves the position; `position` (may be null) gets the new one.
  virtual HRESULT Seek(LONGLONG move, DWORD origin, std::uint64_t* position) = 0;

protected:
  ~IStream() = default;
};

// A read-only stream over its own copy of `bytes`, positioned at the start.
TComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> bytes);

}  // namespace rastova::com
