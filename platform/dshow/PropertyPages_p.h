#pragma once
// Internal to the capture-graph layer: the settings pages the property
// frame hosts (see PropertyFrame.h).

#include <functional>
#include <memory>

#include <QString>
#include <QWidget>

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

class TPropertyPage : public QWidget {
public:
  // The tab's title.
  virtual QString Title() const = 0;
  // Writes what the user changed to the object and reads every value back;
  // the failure of the first write that failed, else S_OK.
  virtual HRESULT Apply() = 0;
  // Called whenever the user changes something.
  std::function<void()> OnChange;

protected:
  void Changed() {
    if (OnChange) OnChange();
  }
};

// The page of that class over the object, or null when the class is not a
// page of this layer or the object lacks the interface the page needs.
std::unique_ptr<TPropertyPage> CreatePropertyPage(const CLSID& page, IUnknown* object);

}  // namespace rastova::dshow
