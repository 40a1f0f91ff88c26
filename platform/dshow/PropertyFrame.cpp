/*
 * Builds a tabbed modal dialog from the pages that exist for one object and runs it until the user
 * closes it. OleCreatePropertyFrame makes the pages first, so no dialog appears when there are
 * none, then hands them to TPropertyFrame. A page reports an edit through OnChange, which enables
 * Apply. Apply and OK both go through ApplyAll, while Cancel just rejects the dialog.
 */
#include "platform/dshow/PropertyFrame.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/dshow/PropertyPages_p.h"

namespace rastova::dshow {
namespace {

// A caption from the caller wins. Otherwise a filter named "Camera" gives "Camera Properties", and
// an unnamed filter or an object that is no filter gets the bare word.
QString CaptionOf(const char* caption, IUnknown* object) {
  if (caption && *caption) return QString::fromUtf8(caption);
  TComPtr<IBaseFilter> filter;
  if (SUCCEEDED(object->QueryInterface(IBaseFilter::iid, filter.PutVoid()))) {
    FILTER_INFO info;
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
      // QueryFilterInfo adds a reference to the graph it returns, so it must be released here
      // although only the name is wanted.
      if (info.pGraph) info.pGraph->Release();
      if (!info.achName.empty()) return QString::fromStdString(info.achName) + " Properties";
    }
  }
  return "Properties";
}

QString FailureText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X", unsigned(hr));
  return QString("The device did not take every value (HRESULT $%1)").arg(code);
}

// The dialog: the pages as tabs, a status line for failures, and the usual
// buttons. Apply and OK write the pages; OK closes only when all took.
class TPropertyFrame final : public QDialog {
public:
  TPropertyFrame(QWidget* parent, const QString& caption, std::vector<std::unique_ptr<TPropertyPage>> pages)
      : QDialog(parent) {
    setObjectName("propertyFrame");
    setWindowTitle(caption);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("pages");
    layout->addWidget(tabs);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    apply_ = buttons->button(QDialogButtonBox::Apply);
    apply_->setObjectName("applyButton");
    apply_->setEnabled(false);
    layout->addWidget(buttons);
    for (auto& page : pages) {
      // Set after the page's constructor has run, so loading the first values cannot enable Apply.
      page->OnChange = [this] { apply_->setEnabled(true); };
      tabs->addTab(page.get(), page->Title());
      pages_.push_back(page.release());  // the tab widget owns it now
    }
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      if (ApplyAll()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }

private:
  // Goes on after a failure so the other pages still get written, and keeps the first failure:
  // S_OK, E_FAIL, E_INVALIDARG in turn shows E_FAIL. Success clears an older message.
  bool ApplyAll() {
    HRESULT first = S_OK;
    for (TPropertyPage* page : pages_) {
      const HRESULT hr = page->Apply();
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    status_->setText(FAILED(first) ? FailureText(first) : QString());
    apply_->setEnabled(false);
    return SUCCEEDED(first);
  }

  std::vector<TPropertyPage*> pages_;  // owned by the tab widget
  QLabel* status_;
  QPushButton* apply_;
};

}  // namespace

HRESULT OleCreatePropertyFrame(win::HWND owner, win::UINT x, win::UINT y, const char* caption,
                               ULONG objectCount, IUnknown** objects, ULONG pageCount,
                               const CLSID* pageIds, LCID, DWORD, void*) {
  // A page count of zero passes this check and ends as E_INVALIDARG below.
  if (objectCount == 0 || !objects || !objects[0] || (pageCount > 0 && !pageIds)) return E_POINTER;
  std::vector<std::unique_ptr<TPropertyPage>> pages;
  for (ULONG i = 0; i < pageCount; ++i) {
    if (auto page = CreatePropertyPage(pageIds[i], objects[0])) pages.push_back(std::move(page));
  }
  if (pages.empty()) return E_INVALIDARG;
  // An owner that leads to no widget leaves the dialog without a parent, and x and y are then
  // ignored.
  auto* parent = qobject_cast<QWidget*>(win::WindowObject(owner));
  TPropertyFrame frame(parent ? parent->window() : nullptr, CaptionOf(caption, objects[0]), std::move(pages));
  if (parent && (x || y)) frame.move(parent->mapToGlobal(QPoint(int(x), int(y))));
  // How the dialog was closed is not passed on: Cancel returns S_OK too.
  frame.exec();
  return S_OK;
}

}  // namespace rastova::dshow
