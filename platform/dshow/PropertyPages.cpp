/*
 * Makes the settings pages, each a widget that edits one COM interface of a filter or pin.
 * CreatePropertyPage picks the page class by id and passes it the interface, which the page holds
 * for its lifetime. A page's constructor builds the widgets and fills them through ReadBack; user
 * edits then call Changed, and Apply writes to the device and runs ReadBack again. Values set by
 * ReadBack must not count as user edits, so it works under a loading flag or signal blockers.
 */
#include "platform/dshow/PropertyPages_p.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/dshow/DeviceControls.h"
#include "platform/dshow/GraphUtil_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {
namespace {

// ---- Device controls ------------------------------------------------------

// One control's widget: shows a value, tells when the user changed it.
class TControlEditor {
public:
  // Creates the one widget that suits the control's kind and leaves the other widget pointers
  // null; Value and Show test those pointers to tell the kinds apart. The signal handlers capture
  // `this`, so an editor must stay at its address once built.
  TControlEditor(const TDeviceControl& control, QWidget* parent, const std::function<void()>& changed,
                 IDeviceControls* device)
      : control_(control) {
    const QString name = QString::fromStdString(control.name);
    switch (control.kind) {
      case TControlKind::Integer: {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        slider_ = new QSlider(Qt::Horizontal, row);
        slider_->setObjectName(name);
        // Positions count steps from the minimum, so every position is a
        // value the control takes.
        slider_->setRange(0, int((std::int64_t(control.maximum) - control.minimum) / control.step));
        valueLabel_ = new QLabel(row);
        valueLabel_->setObjectName(name + ".value");
        valueLabel_->setMinimumWidth(48);
        layout->addWidget(slider_, 1);
        layout->addWidget(valueLabel_);
        // The label follows the slider even while Show is loading a value; only the report of a
        // user change is held back.
        QObject::connect(slider_, &QSlider::valueChanged, row, [this, changed](int) {
          valueLabel_->setNum(int(SliderValue()));
          if (!loading_) changed();
        });
        widget_ = row;
        break;
      }
      case TControlKind::Boolean:
        check_ = new QCheckBox(parent);
        check_->setObjectName(name);
        QObject::connect(check_, &QCheckBox::toggled, check_, [this, changed](bool) {
          if (!loading_) changed();
        });
        widget_ = check_;
        break;
      case TControlKind::Menu:
        menu_ = new QComboBox(parent);
        menu_->setObjectName(name);
        // The value is stored as an int in the item's data, the same type Show searches for, so an
        // entry is found by value and not by its place in the list.
        for (const auto& [value, label] : control.menu) menu_->addItem(QString::fromStdString(label), int(value));
        QObject::connect(menu_, &QComboBox::currentIndexChanged, menu_, [this, changed](int) {
          if (!loading_) changed();
        });
        widget_ = menu_;
        break;
      case TControlKind::Button: {
        // An action happens when pressed; there is nothing to apply.
        auto* button = new QPushButton(name, parent);
        button->setObjectName(name);
        // The raw device pointer stays valid because the page that owns this editor holds a
        // reference to the device.
        QObject::connect(button, &QPushButton::clicked, button,
                         [device, id = control.id] { device->SetValue(id, 1); });
        widget_ = button;
        break;
      }
    }
    widget_->setEnabled(!control.readOnly);
  }

  QWidget* Widget() const { return widget_; }
  const TDeviceControl& Control() const { return control_; }
  bool HasValue() const { return control_.kind != TControlKind::Button; }

  // The value as the widget has it now, in the device's units. A button has no widget pointer set
  // here and gives 0.
  LONG Value() const {
    if (slider_) return SliderValue();
    if (check_) return check_->isChecked() ? 1 : 0;
    if (menu_) return menu_->currentData().toInt();
    return 0;
  }

  // Puts a device value into the widget and remembers it in shown_ for Changed to compare with. Qt
  // delivers these signals directly, inside the setters, so loading_ covers them all.
  void Show(LONG value) {
    loading_ = true;
    if (slider_) {
      // The inverse of SliderValue: with a minimum of -64 and a step of 2, the value -44 becomes
      // position 10. The subtraction is done in 64 bits because the distance between two LONG
      // values may not fit in a LONG.
      slider_->setValue(int((std::int64_t(value) - control_.minimum) / control_.step));
      // Set explicitly because setValue emits nothing when the position stays the same; a new
      // slider already stands at 0, so a control at its minimum would otherwise have a blank
      // label.
      valueLabel_->setNum(int(value));
    }
    if (check_) check_->setChecked(value != 0);
    if (menu_) menu_->setCurrentIndex(std::max(0, menu_->findData(int(value))));
    shown_ = value;
    loading_ = false;
  }

  bool Changed() const { return HasValue() && Value() != shown_; }

private:
  // Turns a position back into a control value: with a minimum of -64 and a step of 2, position 10
  // gives -64 + 10 * 2 = -44.
  LONG SliderValue() const { return LONG(control_.minimum + std::int64_t(slider_->value()) * control_.step); }

  // A copy, since the list the page reads the controls into lasts only as long as its constructor.
  TDeviceControl control_;
  QWidget* widget_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* valueLabel_ = nullptr;
  QCheckBox* check_ = nullptr;
  QComboBox* menu_ = nullptr;
  LONG shown_ = 0;
  bool loading_ = false;
};

// Shows one row per control the device lists, in the device's order. Writing is decided per
// editor, so Apply sends just the values that differ from the last ones shown.
class TDeviceControlsPage final : public TPropertyPage {
public:
  explicit TDeviceControlsPage(TComPtr<IDeviceControls> device) : device_(std::move(device)) {
    auto* layout = new QFormLayout(this);
    std::vector<TDeviceControl> controls;
    device_->GetControls(&controls);
    for (const TDeviceControl& control : controls) {
      editors_.push_back(std::make_unique<TControlEditor>(control, this, [this] { Changed(); }, device_.Get()));
      // A button already carries the control's name as its text, so its row gets an empty label.
      const bool labelled = control.kind != TControlKind::Button;
      layout->addRow(labelled ? QString::fromStdString(control.name) : QString(), editors_.back()->Widget());
    }
    ReadBack();
  }

  QString Title() const override { return "Video Settings"; }

  // One refused value does not stop the others; the first failure is returned. The read-back runs
  // in either case, so a refused value gives way to the one the device really has.
  HRESULT Apply() override {
    HRESULT first = S_OK;
    for (const auto& editor : editors_) {
      if (!editor->Changed()) continue;
      const HRESULT hr = device_->SetValue(editor->Control().id, editor->Value());
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    ReadBack();
    return first;
  }

private:
  void ReadBack() {
    for (const auto& editor : editors_) {
      LONG value = 0;
      // Buttons have nothing to read. If GetValue fails, the editor keeps what it showed before.
      if (editor->HasValue() && SUCCEEDED(device_->GetValue(editor->Control().id, &value))) editor->Show(value);
    }
  }

  TComPtr<IDeviceControls> device_;
  // Held by pointer so that growth of the vector does not move an editor whose address the signal
  // handlers have captured.
  std::vector<std::unique_ptr<TControlEditor>> editors_;
};

// ---- Stream format --------------------------------------------------------

QString SubtypeText(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return "RGB24";
  if (subtype == MEDIASUBTYPE_RGB32) return "RGB32";
  if (!IsFourCCSubtype(subtype)) return "?";
  // A FourCC sits in Data1 with its first character in the lowest byte: 0x32595559 gives 59, 55,
  // 59, 32, which reads "YUY2". The RGB subtypes are tested first because they are named by GUID
  // and not by such a code.
  char code[5] = {char(subtype.Data1), char(subtype.Data1 >> 8), char(subtype.Data1 >> 16),
                  char(subtype.Data1 >> 24), 0};
  return QString::fromLatin1(code);
}

// Intervals count units of 100 ns, so 333,667 gives 10,000,000 / 333,667, shown as ", 29.97 fps".
// An interval of zero or less means no known rate and adds no text.
QString RateText(REFERENCE_TIME interval) {
  if (interval <= 0) return {};
  return QString(", %1 fps").arg(10'000'000.0 / double(interval), 0, 'g', 4);
}

// A fixed size is shown once, a range as "320 x 240 to 1920 x 1080". The rate comes from the
// shortest interval and is therefore the highest one.
QString CapabilityText(const AM_MEDIA_TYPE& type, const VIDEO_STREAM_CONFIG_CAPS& caps) {
  const SIZE& low = caps.MinOutputSize;
  const SIZE& high = caps.MaxOutputSize;
  QString sizes = QString("%1 x %2").arg(high.cx).arg(high.cy);
  if (low.cx != high.cx || low.cy != high.cy) sizes = QString("%1 x %2 to ").arg(low.cx).arg(low.cy) + sizes;
  return SubtypeText(type.subtype) + " " + sizes + RateText(caps.MinFrameInterval);
}

QString FormatText(const AM_MEDIA_TYPE& type) {
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  if (!header) return "unknown";
  // A negative biHeight marks a top-down bitmap, so the sign is dropped for display.
  return SubtypeText(type.subtype) + QString(" %1 x %2").arg(header->biWidth).arg(std::abs(header->biHeight)) +
         RateText(AvgTimePerFrameOf(type));
}

// Accepts a pin, which offers the interface itself, or a filter, whose first output pin is asked
// instead. The result is empty when neither has it, and no page is made then.
TComPtr<IAMStreamConfig> StreamConfigOf(IUnknown* object) {
  TComPtr<IAMStreamConfig> config;
  if (SUCCEEDED(object->QueryInterface(IAMStreamConfig::iid, config.PutVoid()))) return config;
  TComPtr<IBaseFilter> filter;
  if (FAILED(object->QueryInterface(IBaseFilter::iid, filter.PutVoid()))) return {};
  const TComPtr<IPin> pin = FirstPin(filter.Get(), PINDIR_OUTPUT, false);
  if (pin) pin->QueryInterface(IAMStreamConfig::iid, config.PutVoid());
  return config;
}

// Lets the user pick a capability and, where it spans a range, a size within it. Entry i of the
// format list always belongs to capabilities_[i]; the index is used directly for both.
class TStreamFormatPage final : public TPropertyPage {
public:
  explicit TStreamFormatPage(TComPtr<IAMStreamConfig> config) : config_(std::move(config)) {
    auto* layout = new QFormLayout(this);
    current_ = new QLabel(this);
    current_->setObjectName("currentFormat");
    layout->addRow("Current format", current_);
    formats_ = new QComboBox(this);
    formats_->setObjectName("formats");
    layout->addRow("Format", formats_);
    width_ = new QSpinBox(this);
    width_->setObjectName("width");
    layout->addRow("Width", width_);
    height_ = new QSpinBox(this);
    height_->setObjectName("height");
    layout->addRow("Height", height_);
    // Runs before the signals are connected: the first item added to an empty combo box becomes
    // current and would otherwise be reported as a user's choice.
    LoadCapabilities();
    QObject::connect(formats_, &QComboBox::currentIndexChanged, this, [this](int index) {
      ShowSizeRange(index);
      Changed();
    });
    QObject::connect(width_, &QSpinBox::valueChanged, this, [this](int) { Changed(); });
    QObject::connect(height_, &QSpinBox::valueChanged, this, [this](int) { Changed(); });
    ReadBack();
  }

  QString Title() const override { return "Stream Format"; }

  HRESULT Apply() override {
    const int index = formats_->currentIndex();
    // Without capabilities the combo box has index -1; there is nothing to choose, so nothing is
    // written and that counts as success.
    if (index < 0 || std::size_t(index) >= capabilities_.size()) return S_OK;
    const TStreamCapability& chosen = capabilities_[std::size_t(index)];
    const AM_MEDIA_TYPE& own = chosen.type.Get();
    // Builds a new type from the capability's subtype and format type, the size in the spin boxes
    // and the shortest frame interval, so the highest rate is what gets requested.
    TMediaType wanted = MakeVideoType(own.subtype, width_->value(), height_->value(),
                                      chosen.caps.MinFrameInterval, 0, own.formattype);
    const HRESULT hr = config_->SetFormat(&wanted.Get());
    ReadBack();
    return hr;
  }

private:
  struct TStreamCapability {
    TMediaType type;
    VIDEO_STREAM_CONFIG_CAPS caps;
  };

  void LoadCapabilities() {
    int count = 0, size = 0;
    if (FAILED(config_->GetNumberOfCapabilities(&count, &size)) || size < int(sizeof(VIDEO_STREAM_CONFIG_CAPS))) {
      return;
    }
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* type = nullptr;
      VIDEO_STREAM_CONFIG_CAPS caps;
      // A skipped entry gets neither a capability nor a list item, which keeps the two in step: if
      // entry 1 of 3 is skipped, list items 0 and 1 stand for the device's entries 0 and 2.
      if (config_->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK || !type) continue;
      capabilities_.push_back({TMediaType(*type), caps});
      formats_->addItem(CapabilityText(*type, caps));
      DeleteMediaType(type);
    }
  }

  // Fits the spin boxes to one capability. A granularity of 0 becomes a step of 1, as the arrows
  // would otherwise do nothing, and a capability with a single size locks both boxes.
  void ShowSizeRange(int index) {
    if (index < 0 || std::size_t(index) >= capabilities_.size()) return;
    const VIDEO_STREAM_CONFIG_CAPS& caps = capabilities_[std::size_t(index)].caps;
    width_->setRange(caps.MinOutputSize.cx, caps.MaxOutputSize.cx);
    width_->setSingleStep(std::max(caps.OutputGranularityX, 1));
    height_->setRange(caps.MinOutputSize.cy, caps.MaxOutputSize.cy);
    height_->setSingleStep(std::max(caps.OutputGranularityY, 1));
    const bool range = caps.MinOutputSize.cx != caps.MaxOutputSize.cx || caps.MinOutputSize.cy != caps.MaxOutputSize.cy;
    width_->setEnabled(range);
    height_->setEnabled(range);
  }

  // Selects the capability and size of the current format.
  void ReadBack() {
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config_->GetFormat(&type)) || !type) return;
    current_->setText(FormatText(*type));
    const BITMAPINFOHEADER* header = BitmapHeaderOf(*type);
    // The setters below would otherwise emit the same signals as a user's edit and mark the page
    // as changed.
    const QSignalBlocker blockFormats(formats_), blockWidth(width_), blockHeight(height_);
    for (std::size_t i = 0; header && i < capabilities_.size(); ++i) {
      // The first capability that allows the current format is selected; if none does, the
      // selection stays as it was.
      if (!CapabilityAllows({capabilities_[i].type, capabilities_[i].caps}, *type)) continue;
      formats_->setCurrentIndex(int(i));
      break;
    }
    // Called by hand because the blocked combo box does not trigger its handler. It has to come
    // before setValue, which clamps to the range: a new spin box ends at 99 and would cut a width
    // of 640.
    ShowSizeRange(formats_->currentIndex());
    if (header) {
      width_->setValue(header->biWidth);
      height_->setValue(std::abs(header->biHeight));
    }
    // Must stay last, since header points into the format block that this frees.
    DeleteMediaType(type);
  }

  TComPtr<IAMStreamConfig> config_;
  std::vector<TStreamCapability> capabilities_;
  QLabel* current_;
  QComboBox* formats_;
  QSpinBox* width_;
  QSpinBox* height_;
};

// ---- Crossbar -------------------------------------------------------------

QString ConnectorName(LONG type) {
  switch (type) {
    case PhysConn_Video_Tuner: return "Video Tuner";
    case PhysConn_Video_Composite: return "Video Composite";
    case PhysConn_Video_SVideo: return "Video S-Video";
    case PhysConn_Video_VideoDecoder: return "Video Decoder";
    case PhysConn_Audio_Tuner: return "Audio Tuner";
    case PhysConn_Audio_AudioDecoder: return "Audio Decoder";
    default: return type >= PhysConn_Audio_First ? "Audio Input" : "Video Input";
  }
}

// Offers one list per crossbar output with the inputs that can be routed to it. routes_ is indexed
// by output, so an output without any possible input still gets its box.
class TCrossbarPage final : public TPropertyPage {
public:
  explicit TCrossbarPage(TComPtr<IAMCrossbar> crossbar, IUnknown* object) : crossbar_(std::move(crossbar)) {
    auto* layout = new QFormLayout(this);
    const std::vector<QString> names = InputNames(object);
    LONG outputs = 0, inputs = 0;
    crossbar_->get_PinCounts(&outputs, &inputs);
    for (LONG output = 0; output < outputs; ++output) {
      LONG related = 0, type = 0;
      // The first argument tells the pin's side: 0 asks about an output, 1 below about an input.
      crossbar_->get_CrossbarPinInfo(0, output, &related, &type);
      auto* routes = new QComboBox(this);
      routes->setObjectName(QString("output%1").arg(output));
      for (LONG input = 0; input < inputs; ++input) {
        // CanRoute answers "no" with S_FALSE, which is a success code, so the test has to be
        // against S_OK and not SUCCEEDED.
        if (crossbar_->CanRoute(output, input) != S_OK) continue;
        LONG inputRelated = 0, inputType = 0;
        crossbar_->get_CrossbarPinInfo(1, input, &inputRelated, &inputType);
        // Uses the pin's name when the object is a filter that has one at this index, and the
        // connector type otherwise.
        const QString name = std::size_t(input) < names.size() ? names[std::size_t(input)] : ConnectorName(inputType);
        // The input's number travels as item data because inputs that cannot be routed leave gaps:
        // if output 0 takes inputs 0 and 2, row 1 carries 2.
        routes->addItem(name, int(input));
      }
      QObject::connect(routes, &QComboBox::currentIndexChanged, this, [this](int) { Changed(); });
      layout->addRow(ConnectorName(type), routes);
      routes_.push_back(routes);
    }
    ReadBack();
  }

  QString Title() const override { return "Crossbar"; }

  HRESULT Apply() override {
    HRESULT first = S_OK;
    for (LONG output = 0; output < LONG(routes_.size()); ++output) {
      QComboBox* routes = routes_[std::size_t(output)];
      LONG routed = -1;
      crossbar_->get_IsRoutedTo(output, &routed);
      // A box without a selection has no valid data and gives -1, which the next line skips, as it
      // does a route already in place.
      const LONG wanted = routes->currentData().isValid() ? routes->currentData().toInt() : -1;
      if (wanted < 0 || wanted == routed) continue;
      const HRESULT hr = crossbar_->Route(output, wanted);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    ReadBack();
    return first;
  }

private:
  // The input pins' names, in the crossbar's input order.
  static std::vector<QString> InputNames(IUnknown* object) {
    std::vector<QString> names;
    TComPtr<IBaseFilter> filter;
    if (FAILED(object->QueryInterface(IBaseFilter::iid, filter.PutVoid()))) return names;
    for (const auto& pin : PinsOf(filter.Get())) {
      PIN_INFO info;
      if (FAILED(pin->QueryPinInfo(&info))) continue;
      // QueryPinInfo returns the filter with a reference added, which must be released for outputs
      // as well, hence before the direction is tested.
      if (info.pFilter) info.pFilter->Release();
      if (info.dir == PINDIR_INPUT) names.push_back(QString::fromStdString(info.achName));
    }
    return names;
  }

  void ReadBack() {
    for (LONG output = 0; output < LONG(routes_.size()); ++output) {
      QComboBox* routes = routes_[std::size_t(output)];
      LONG routed = -1;
      crossbar_->get_IsRoutedTo(output, &routed);
      const QSignalBlocker block(routes);
      // An output with no route leaves routed at -1, which no item carries; findData then gives -1
      // and the box shows no selection, so Apply leaves that output alone.
      routes->setCurrentIndex(routes->findData(int(routed)));
    }
  }

  TComPtr<IAMCrossbar> crossbar_;
  std::vector<QComboBox*> routes_;
};

// ---- Tuner ----------------------------------------------------------------

class TTunerPage final : public TPropertyPage {
public:
  explicit TTunerPage(TComPtr<IAMTVTuner> tuner) : tuner_(std::move(tuner)) {
    auto* layout = new QFormLayout(this);
    channel_ = new QSpinBox(this);
    channel_->setObjectName("channel");
    LONG lowest = 0, highest = 0;
    tuner_->ChannelMinMax(&lowest, &highest);
    // Set before the signal is connected, since moving the lower end above the box's initial 0
    // changes its value.
    channel_->setRange(int(lowest), int(highest));
    layout->addRow("Channel", channel_);
    signal_ = new QLabel(this);
    signal_->setObjectName("signal");
    layout->addRow("Signal", signal_);
    auto* search = new QPushButton("Auto Tune", this);
    search->setObjectName("autoTune");
    layout->addRow(QString(), search);
    QObject::connect(channel_, &QSpinBox::valueChanged, this, [this](int) { Changed(); });
    // The search acts on the tuner at once, without waiting for Apply. It starts from the channel
    // in the box, and its outcome is shown by reading the channel and signal back.
    QObject::connect(search, &QPushButton::clicked, this, [this] {
      LONG found = AMTUNER_NOSIGNAL;
      tuner_->AutoTune(channel_->value(), &found);
      ReadBack();
    });
    ReadBack();
  }

  QString Title() const override { return "TV Tuner"; }

  HRESULT Apply() override {
    const HRESULT hr = tuner_->put_Channel(channel_->value(), AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
    ReadBack();
    return hr;
  }

private:
  void ReadBack() {
    LONG channel = 0, video = 0, audio = 0;
    if (SUCCEEDED(tuner_->get_Channel(&channel, &video, &audio))) {
      // Blocks the box's signal so that the tuner's own channel does not count as an edit.
      const QSignalBlocker block(channel_);
      channel_->setValue(int(channel));
    }
    // Starts as no signal, so a call that fails without setting it reads as "No signal".
    LONG strength = AMTUNER_NOSIGNAL;
    tuner_->SignalPresent(&strength);
    signal_->setText(strength == AMTUNER_SIGNALPRESENT ? "Signal present" : "No signal");
  }

  TComPtr<IAMTVTuner> tuner_;
  QSpinBox* channel_;
  QLabel* signal_;
};

// Gives an empty pointer when the object lacks the interface, which callers test instead of an
// HRESULT.
template <class I>
TComPtr<I> Query(IUnknown* object) {
  TComPtr<I> found;
  object->QueryInterface(I::iid, found.PutVoid());
  return found;
}

}  // namespace

// Returns null for a missing object, an unknown page id or an object without the interface the
// page needs. The dialog leaves such pages out, so an id the object cannot serve costs a tab and
// not the whole dialog.
std::unique_ptr<TPropertyPage> CreatePropertyPage(const CLSID& page, IUnknown* object) {
  if (!object) return nullptr;
  if (page == CLSID_DeviceControlsPage) {
    if (auto device = Query<IDeviceControls>(object)) return std::make_unique<TDeviceControlsPage>(device);
  } else if (page == CLSID_StreamFormatPage) {
    if (auto config = StreamConfigOf(object)) return std::make_unique<TStreamFormatPage>(config);
  } else if (page == CLSID_CrossbarPage) {
    if (auto crossbar = Query<IAMCrossbar>(object)) return std::make_unique<TCrossbarPage>(crossbar, object);
  } else if (page == CLSID_TunerPage) {
    if (auto tuner = Query<IAMTVTuner>(object)) return std::make_unique<TTunerPage>(tuner);
  }
  return nullptr;
}

}  // namespace rastova::dshow
