// The capture card's parts: the crossbar's inputs, the tuner's channel and
// sound, and the property pages of the graph's filters.

#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/settings/kxSettings.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/PropertyFrame.h"
#include "platform/win/DialogPlacement.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;

namespace {

// The last crossbar pin on one side whose physical type is `type`; -1 when none.
LONG LastPinOfType(IAMCrossbar& crossbar, bool inputSide, LONG count, LONG type) {
  // The loop runs to the end without stopping at a match, so with several pins of the type the
  // highest index wins: if pins 1 and 3 of 5 match, the answer is 3. A pin whose query fails is
  // passed over. VideoDecoderOutput differs here, as it takes the first match.
  LONG found = -1;
  for (LONG index = 0; index < count; ++index) {
    LONG related = 0, physical = 0;
    if (SUCCEEDED(crossbar.get_CrossbarPinInfo(inputSide, index, &related, &physical)) && physical == type)
      found = index;
  }
  return found;
}

// Frees the page list of an ISpecifyPropertyPages answer.
struct TPageList {
  CAUUID pages;
  // GetPages allocates the array with COM's task allocator and leaves it to the caller, so it has
  // to go back through CoTaskMemFree, not delete. The destructor runs after the dialog has closed,
  // as the frame reads the array while it is open.
  ~TPageList() { CoTaskMemFree(pages.pElems); }
};

// Places the next dialog as the user's settings ask while it lives.
class TDialogPlacementScope {
public:
  // With no settings object the placement counts as 0. A hook is installed for two placements, and
  // installed_ remembers this so that the destructor takes away what this object put in and
  // nothing else.
  TDialogPlacementScope() {
    const TKXGlobalSettings* settings = SettingsInstance();
    const int placement = settings ? settings->PropertyDialogPlacement() : 0;
    installed_ = placement == win::dpActiveForm || placement == win::dpScreen;
    if (installed_) win::InstallDialogPlacementHook(placement);
  }
  ~TDialogPlacementScope() {
    if (installed_) win::RemoveDialogPlacementHook();
  }
  // Copying is barred because a copy would carry installed_ along and remove the same hook a
  // second time.
  TDialogPlacementScope(const TDialogPlacementScope&) = delete;
  TDialogPlacementScope& operator=(const TDialogPlacementScope&) = delete;

private:
  bool installed_;
};

}  // namespace

// ---------------------------------------------------------------- property pages

IBaseFilter* TKXDirectShow::PropertyPagesFilter(TKXPropertyPagesKind kind) const {
  // Dereferences graph_, so the caller must have connected first. The pointer returned is
  // borrowed: the graph or the engine keeps the reference. A file source stands in for a missing
  // video or audio input, and a null result means that part is not in use.
  IBaseFilter* fileSource = graph_->fileSource.Get();
  switch (kind) {
    case kxppVideoInput:
      return videoInput_ ? videoInput_.Get() : fileSource;
    case kxppAudioInput:
      return audioInput_ ? audioInput_.Get() : fileSource;
    case kxppVideoCodec:
      return videoCodec_.Get();
    case kxppAudioCodec:
      return audioCodec_.Get();
    case kxppVideoInputSource:
      return graph_->crossbarFilter.Get();
    case kxppTuner:
      return graph_->tunerFilter.Get();
  }
  return nullptr;
}

bool TKXDirectShow::ShowPropertyPages(TKXPropertyPagesKind kind, TKXPropertyPagesTarget target, bool testOnly) {
  // Crossbar, tuner and file source exist only inside a built graph, so asking for pages connects
  // the engine first, even when testOnly is set. An exception from Connect passes through to the
  // caller.
  if (!Connected()) Connect();
  IBaseFilter* filter = PropertyPagesFilter(kind);
  if (!filter) return false;
  TComPtr<IUnknown> object;
  if (target == kxptFilter) {
    object = filter;
  } else if (target == kxptInputPin || target == kxptOutputPin) {
    TComPtr<IPin> pin;
    const PIN_DIRECTION direction = target == kxptInputPin ? PINDIR_INPUT : PINDIR_OUTPUT;
    // The two zeros ask for pin number 0 whether or not it is connected, so the pages belong to
    // the filter's first pin in that direction.
    graph_->builder->FindPin(filter, direction, nullptr, nullptr, 0, 0, pin.Put());
    if (!pin) return false;
    object = pin;
  } else {
    return false;
  }

  TKXFPExceptionsDisabler guard;
  TPageList list;
  {
    const auto specify = object.As<ISpecifyPropertyPages>();
    if (!specify || FAILED(specify->GetPages(&list.pages))) return false;
  }
  // The test ends once the object has named its pages; no dialog opens and no placement hook is
  // installed.
  if (testOnly) return true;
  TDialogPlacementScope placement;
  IUnknown* objects[] = {object.Get()};
  // The frame is modal, so placement, object and list, all locals, outlive the dialog and are
  // released when the call returns.
  return OleCreatePropertyFrame(NotifyWindow(), 0, 0, "", 1, objects, list.pages.cElems, list.pages.pElems, 0, 0,
                                nullptr) == S_OK;
}

void TKXDirectShow::ListVideoInputSources() {
  // Clearing comes before the checks, so a graph without a crossbar leaves an empty list instead
  // of the names of the previous device.
  videoInputSources_.clear();
  if (!graph_ || !graph_->crossbar) return;
  TKXFPExceptionsDisabler guard;
  const auto filter = graph_->crossbar.As<IBaseFilter>();
  TComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.Put())) || !pins) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    const auto owned = TComPtr<IPin>::Attach(pin);
    PIN_INFO info;
    if (FAILED(owned->QueryPinInfo(&info))) continue;
    // QueryPinInfo adds a reference to the pin's filter. The variable is otherwise unused: it
    // takes that reference over and releases it at the end of each round.
    const auto owner = TComPtr<IBaseFilter>::Attach(info.pFilter);
    if (info.dir == PINDIR_INPUT) videoInputSources_.push_back(info.achName);
  }
}

// The first crossbar output that feeds the video decoder; -1 when none.
std::int32_t TKXDirectShow::VideoDecoderOutput() {
  // Callers check graph_ and its crossbar beforehand, as both are dereferenced here without a
  // test.
  IAMCrossbar& crossbar = *graph_->crossbar;
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar.get_PinCounts(&outputs, &inputs))) return -1;
  for (LONG index = 0; index < outputs; ++index) {
    LONG related = 0, physical = 0;
    if (SUCCEEDED(crossbar.get_CrossbarPinInfo(0, index, &related, &physical)) &&
        physical == PhysConn_Video_VideoDecoder)
      return index;
  }
  return -1;
}

std::int32_t TKXDirectShow::VideoInputSource() {
  if (!graph_ || !graph_->crossbar) return 0;
  TKXFPExceptionsDisabler guard;
  const std::int32_t output = VideoDecoderOutput();
  LONG input = 0;
  // The result is a crossbar input index, but 0 is also the answer when there is no crossbar, no
  // decoder output or no readable route.
  if (output < 0 || FAILED(graph_->crossbar->get_IsRoutedTo(output, &input))) return 0;
  return input;
}

void TKXDirectShow::SetVideoInputSource(std::int32_t input) {
  if (!graph_ || !graph_->crossbar) return;
  TKXFPExceptionsDisabler guard;
  const std::int32_t output = VideoDecoderOutput();
  // Route takes the output first and the input second. Its result is dropped, so a caller who must
  // know whether the switch happened reads VideoInputSource afterwards.
  if (output >= 0) graph_->crossbar->Route(output, input);
}

// A tuner's sound goes to the audio decoder whenever the graph is connected.
void TKXDirectShow::RouteTunerAudio() {
  if (!graph_ || !graph_->crossbar) return;
  TKXFPExceptionsDisabler guard;
  IAMCrossbar& crossbar = *graph_->crossbar;
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar.get_PinCounts(&outputs, &inputs))) return;
  // Outputs are searched for the decoder and inputs for the tuner's sound. Index 0 is a valid pin,
  // hence the tests for >= 0, and a card lacking either pin keeps its present routing.
  const LONG decoder = LastPinOfType(crossbar, false, outputs, PhysConn_Audio_AudioDecoder);
  const LONG tunerAudio = LastPinOfType(crossbar, true, inputs, PhysConn_Audio_Tuner);
  if (decoder >= 0 && tunerAudio >= 0) crossbar.Route(decoder, tunerAudio);
}

std::int32_t TKXDirectShow::TunerChannel() {
  if (!graph_ || !graph_->tuner) return 0;
  LONG channel = 0, videoSub = 0, audioSub = 0;
  if (FAILED(graph_->tuner->get_Channel(&channel, &videoSub, &audioSub))) return 0;
  return channel;
}

void TKXDirectShow::SetTunerChannel(std::int32_t channel) {
  if (!graph_ || !graph_->tuner) return;
  graph_->tuner->put_Channel(channel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
}

bool TKXDirectShow::SignalPresent() {
  if (!graph_ || !graph_->tuner) return false;
  LONG found = AMTUNER_NOSIGNAL;
  // AutoTune tunes to the channel it is given, so passing the current one checks for a signal
  // without moving elsewhere. Both a failed call and a channel without signal give false.
  return SUCCEEDED(graph_->tuner->AutoTune(TunerChannel(), &found)) && found == AMTUNER_SIGNALPRESENT;
}

}  // namespace rastova
