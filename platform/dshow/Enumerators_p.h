#pragma once
// Internal to the capture-graph layer: enumerator objects over a snapshot.

#include <algorithm>
#include <vector>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

// IEnumPins, IEnumFilters, IEnumMoniker: Next hands out new references.
template <class IEnum, class Item>
class TEnumerator final : public TComObject<IEnum> {
public:
  explicit TEnumerator(std::vector<TComPtr<Item>> items) : items_(std::move(items)) {}

  HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < items_.size(); ++given, ++position_) {
      out[given] = items_[position_].Get();
      out[given]->AddRef();
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

private:
  std::vector<TComPtr<Item>> items_;
  std::size_t position_ = 0;
};

// IEnumMediaTypes: Next hands out task-allocated copies.
class TMediaTypeEnumerator final : public TComObject<IEnumMediaTypes> {
public:
  explicit TMediaTypeEnumerator(std::vector<TMediaType> types) : types_(std::move(types)) {}

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < types_.size(); ++given, ++position_) {
      out[given] = types_[position_].NewCopy();
      if (!out[given]) break;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = types_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

private:
  std::vector<TMediaType> types_;
  std::size_t position_ = 0;
};

}  // namespace rastova::dshow
