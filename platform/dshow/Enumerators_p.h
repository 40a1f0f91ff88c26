#pragma once
// Internal to the capture-graph layer: enumerator objects over a snapshot.

#include <algorithm>
#include <vector>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

// Next, Skip and Reset over a list taken when the enumerator was made.
// HandOut gives the caller its own item for one element, or null when it
// cannot, which ends Next early.
template <class IEnum, class Item, class Element, Item* (*HandOut)(const Element&)>
class TListEnumerator final : public TComObject<IEnum> {
public:
  explicit TListEnumerator(std::vector<Element> elements) : elements_(std::move(elements)) {}

  HRESULT Next(ULONG count, Item** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < elements_.size(); ++given, ++position_) {
      out[given] = HandOut(elements_[position_]);
      if (!out[given]) break;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = elements_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

private:
  std::vector<Element> elements_;
  std::size_t position_ = 0;
};

template <class Item>
Item* NewReference(const TComPtr<Item>& item) {
  item->AddRef();
  return item.Get();
}

inline AM_MEDIA_TYPE* NewMediaTypeCopy(const TMediaType& type) { return type.NewCopy(); }

// IEnumPins, IEnumFilters, IEnumMoniker: Next hands out new references.
template <class IEnum, class Item>
using TEnumerator = TListEnumerator<IEnum, Item, TComPtr<Item>, &NewReference<Item>>;

// IEnumMediaTypes: Next hands out task-allocated copies.
using TMediaTypeEnumerator = TListEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE, TMediaType, &NewMediaTypeCopy>;

}  // namespace rastova::dshow
