#pragma once
// Settings pages of filters and pins, shown in one modal dialog.
//
// OleCreatePropertyFrame opens a Qt dialog with one tab per page id the
// object offers (ISpecifyPropertyPages), OK, Cancel and Apply buttons, and
// returns when the user closes it. The dialog runs a nested event loop, so
// posted messages (new frames, graph events) keep arriving meanwhile.
//
// The pages, by class:
//   CLSID_DeviceControlsPage  the device's own settings (IDeviceControls):
//                             a slider per integer, a check box per boolean,
//                             a list per menu, a button per action
//   CLSID_StreamFormatPage    the pin's capabilities (IAMStreamConfig), the
//                             chosen one applied with SetFormat
//   CLSID_CrossbarPage        the input routed to each crossbar output
//   CLSID_TunerPage           the channel, the signal and a search for it
// Each widget a test or an accessibility tool needs has an objectName (see
// PropertyFrame.cpp). Applying writes the changed values and reads every
// value back from the device, so the page shows what the device took.

#include "platform/dshow/DShow.h"
#include "platform/win/Messages.h"

namespace rastova::dshow {

using LCID = DWORD;

// `owner` (0: none) is the dialog's parent window; x and y place the dialog
// relative to it unless both are 0; an empty caption names the dialog after
// the object. Only the first object is shown. S_OK once the dialog closed;
// E_INVALIDARG when no page id names a page this layer has; E_POINTER for
// missing arguments.
HRESULT OleCreatePropertyFrame(win::HWND owner, win::UINT x, win::UINT y, const char* caption,
                               ULONG objectCount, IUnknown** objects, ULONG pageCount,
                               const CLSID* pageIds, LCID locale, DWORD reserved,
                               void* reservedData);

}  // namespace rastova::dshow
