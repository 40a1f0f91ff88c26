/*
 * Serves a byte vector as a COM stream: reads copy out from a 64-bit position and advance it, and
 * seeks may put that position anywhere from the start on, even past the end.
 */
#include "platform/com/Stream.h"

#include <algorithm>
#include <cstring>

namespace rastova::com {
namespace {

class TMemoryStream final : public TComObject<IStream> {
public:
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (!buffer && size > 0) return E_POINTER;
    // The comparison has to come first because the subtraction is unsigned. With 10 bytes and
    // position 12 it would wrap to a huge count; this way 0 bytes are left, and a read of 4 copies
    // nothing and returns S_FALSE.
    const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const auto count = static_cast<ULONG>(std::min<std::uint64_t>(size, left));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (read) *read = count;
    return count == size ? S_OK : S_FALSE;
  }

  HRESULT Seek(LONGLONG move, DWORD origin, std::uint64_t* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<LONGLONG>(bytes_.size());
    else if (origin != STREAM_SEEK_SET)
      return E_INVALIDARG;
    // A position before the start is refused; one past the end reads nothing.
    if (move < 0 && base + move < 0) return E_INVALIDARG;
    position_ = static_cast<std::uint64_t>(base + move);
    if (position) *position = position_;
    return S_OK;
  }

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace

TComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> bytes) {
  return MakeCom<TMemoryStream>(std::move(bytes));
}

}  // namespace rastova::com
