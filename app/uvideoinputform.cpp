/*
 * Builds the video source dialog and turns its controls into calls on the capture engine it gets
 * from the main window. On opening it lists the devices, connects the chosen one just long enough
 * to read its formats and inputs, then puts back the remembered choices. The edits hold the
 * settings until ConnectDevice reads them, so picking a format changes text only. Rows of the
 * device, format and input lists double as engine indexes, so they must stay in the engine's
 * order.
 */
#include "uvideoinputform.h"

#include <cstdint>
#include <optional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "lib/view/RastovaIO.h"
#include "lib/capture/kxDS.h"
#include "lib/core/kxException.h"
#include "lib/view/RastovaView.h"
#include "uFormStyle.h"
#include "uStateFile.h"
#include "uUpDown.h"
#include "uapplication.h"
#include "umain.h"

using namespace rastova;

TVideoInputForm* VideoInputForm = nullptr;

namespace {

// Red sits in the lowest byte of these colours: 0x0000FF is red here, not blue as in a web colour.
constexpr std::uint32_t kGreen = 0x008000;
constexpr std::uint32_t kRed = 0x0000FF;
constexpr int kHighestChannel = 1000;

// The parent owns the label, as Qt children are deleted with it. FitToText runs last because it
// works on the text and geometry already set.
QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setGeometry(left, top, width, height);
  FitToText(label);
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* text, int left, int top, int width) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setGeometry(left, top, width, 21);
  return edit;
}

QComboBox* MakeDropDownList(QWidget* parent, int left, int top, int width) {
  auto* list = new QComboBox(parent);
  list->setEditable(false);
  list->setGeometry(left, top, width, 21);
  return list;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, int left, int top, int width) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setGeometry(left, top, width, 25);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in one of the
  // edits would then press one of them.
  button->setAutoDefault(false);
  return button;
}

// A decimal integer, or 0 for any text that is not one.
std::int32_t IntegerOrZero(const QString& text) {
  // Out of range counts as failure too: "3000000000" and empty text both give 0, while "-5" passes
  // through as -5.
  bool isNumber = false;
  const int value = text.toInt(&isNumber, 10);
  return isNumber ? value : 0;
}

}  // namespace

// The controls must exist before the handlers are connected to them, and both come before
// FormCreate, which fills the lists. FormCreate goes through RunShowingErrors like the handlers,
// since it already talks to the device.
TVideoInputForm::TVideoInputForm(QWidget* parent) : QDialog(parent) {
  VideoInputForm = this;
  CreateComponents();
  ConnectHandlers();
  RunShowingErrors([this] { FormCreate(); });
}

TVideoInputForm::~TVideoInputForm() {
  // Cleared only if it still points here, so destroying one dialog never drops the pointer to
  // another made after it.
  if (VideoInputForm == this) VideoInputForm = nullptr;
}

void TVideoInputForm::CreateComponents() {
  setWindowTitle(QStringLiteral("Video Source"));
  // A dialog border without border icons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  setFont(FormFont());
  setFixedSize(384, 408);

  Label1 = MakeLabel(this, "Video Input:", 16, 18, 59, 13);
  cmbInputs = MakeDropDownList(this, 94, 15, 240);
  edtInput = MakeEdit(this, "0", 338, 15, 32);
  Label5 = MakeLabel(this, "Supported Formats:", 15, 50, 96, 13);
  lbxFormats = new QListWidget(this);
  lbxFormats->setGeometry(117, 47, 253, 63);
  Label6 = MakeLabel(this, "Width:", 16, 122, 32, 13);
  edtWidth = MakeEdit(this, "", 94, 118, 121);
  Label7 = MakeLabel(this, "Height:", 16, 148, 35, 13);
  edtHeight = MakeEdit(this, "", 94, 144, 121);
  Label11 = MakeLabel(this, "Pixel Format:", 15, 174, 63, 13);
  edtPixelFormat = MakeEdit(this, "", 94, 170, 121);
  Label8 = MakeLabel(this, "Video Source:", 15, 205, 66, 13);
  cmbSource = MakeDropDownList(this, 94, 202, 145);
  Label9 = MakeLabel(this, "Tuner Channel:", 15, 237, 74, 13);
  edtChannel = MakeEdit(this, "0", 94, 234, 41);
  UpDown1 = new TUpDown(this, edtChannel, 0, kHighestChannel);
  UpDown1->setGeometry(135, 234, 16, 21);
  Label10 = MakeLabel(this, "-", 159, 237, 4, 13);
  btnVideoDlg = MakeButton(this, "Video Dialog", 59, 283, 129);
  btnInputSource = MakeButton(this, "Video Input Source Dlg", 194, 283, 129);
  btnFormat = MakeButton(this, "Format Dialog", 59, 314, 129);
  btnTuner = MakeButton(this, "Tuner Dialog", 194, 314, 129);
  btnOK = MakeButton(this, "Close", 253, 370, 117);

  // Each neighbouring pair is linked in turn, so the array's order is the Tab order. A new control
  // that takes the focus needs its place here.
  QWidget* const tabOrder[] = {cmbInputs,  edtInput, lbxFormats,  edtWidth,       edtHeight, edtPixelFormat,
                               cmbSource,  edtChannel, btnVideoDlg, btnInputSource, btnFormat, btnTuner, btnOK};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  CentreOnScreen(this);
}

void TVideoInputForm::ConnectHandlers() {
  // Wraps a handler without parameters so that it runs inside RunShowingErrors; the signal's own
  // arguments are dropped. The inner lambda copies the member pointer, so it stays valid after
  // this function returns.
  const auto guarded = [this](void (TVideoInputForm::*handler)()) {
    return [this, handler] { RunShowingErrors([this, handler] { (this->*handler)(); }); };
  };
  // The activated signal comes from the user's choice only, not from setCurrentIndex. Code that
  // changes the device itself therefore has to call RefreshFormats, as FormCreate and
  // RestoreChoices do.
  connect(cmbInputs, &QComboBox::activated, this, guarded(&TVideoInputForm::cmbInputsChange));
  connect(lbxFormats, &QListWidget::itemClicked, this, guarded(&TVideoInputForm::lbxFormatsClick));
  connect(cmbSource, &QComboBox::activated, this, guarded(&TVideoInputForm::cmbSourceChange));
  connect(edtChannel, &QLineEdit::textChanged, this, guarded(&TVideoInputForm::edtChannelChange));
  connect(btnVideoDlg, &QPushButton::clicked, this, guarded(&TVideoInputForm::btnVideoDlgClick));
  connect(btnInputSource, &QPushButton::clicked, this, guarded(&TVideoInputForm::btnInputSourceClick));
  connect(btnFormat, &QPushButton::clicked, this, guarded(&TVideoInputForm::btnFormatClick));
  connect(btnTuner, &QPushButton::clicked, this, guarded(&TVideoInputForm::btnTunerClick));
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// Asked of MainForm at each use, so the main window must exist before this dialog is constructed.
TKXDirectShow& TVideoInputForm::Engine() { return MainForm->CaptureEngine(); }

void TVideoInputForm::FormCreate() {
  for (const std::string& name : Engine().VideoInputs()) cmbInputs->addItem(QString::fromStdString(name));
  if (cmbInputs->count() > 0) cmbInputs->setCurrentIndex(0);
  RefreshFormats();
  RestoreChoices();
}

// The last run's choices, when their device is still there.
void TVideoInputForm::RestoreChoices() {
  const std::optional<TRememberedChoices> choices = LoadRememberedChoices();
  if (!choices) return;
  // Looked up by name, because a device's index can change when others are plugged in or removed.
  const int device = cmbInputs->findText(QString::fromStdString(choices->device));
  if (device < 0) return;
  // FormCreate has just listed the current device, so only a different one needs another
  // connection. This comes before the edits are filled, as RefreshFormats connects with whatever
  // they hold, and before the input is chosen, as it refills cmbSource.
  if (device != cmbInputs->currentIndex()) {
    cmbInputs->setCurrentIndex(device);
    RefreshFormats();
  }
  edtInput->setText(QString::number(choices->instance));
  // A size of 0 is shown as blank, which IntegerOrZero reads back as 0, so an unset size survives
  // saving and loading.
  edtWidth->setText(choices->width > 0 ? QString::number(choices->width) : QString());
  edtHeight->setText(choices->height > 0 ? QString::number(choices->height) : QString());
  edtPixelFormat->setText(QString::fromStdString(choices->pixelFormat));
  // A saved -1, meaning no input was chosen, or an index beyond the present list leaves the
  // selection made by RefreshFormats.
  if (choices->input >= 0 && choices->input < cmbSource->count()) cmbSource->setCurrentIndex(choices->input);
}

void TVideoInputForm::RememberChoices() {
  TRememberedChoices choices;
  choices.device = cmbInputs->currentText().toStdString();
  choices.instance = IntegerOrZero(edtInput->text());
  choices.width = IntegerOrZero(edtWidth->text());
  choices.height = IntegerOrZero(edtHeight->text());
  choices.pixelFormat = edtPixelFormat->text().toStdString();
  choices.input = cmbSource->currentIndex();
  SaveRememberedChoices(choices);
}

void TVideoInputForm::ConnectDevice() {
  TKXDirectShow& engine = Engine();
  // With the engine already connected, edits changed since then wait for the next connection.
  if (cmbInputs->currentIndex() < 0 || engine.Connected()) return;
  const std::int32_t width = IntegerOrZero(edtWidth->text());
  const std::int32_t height = IntegerOrZero(edtHeight->text());
  const std::int32_t instance = IntegerOrZero(edtInput->text());
  engine.SetVideoInput(cmbInputs->currentIndex(), instance, width, height, edtPixelFormat->text().toStdString(), 0);
  engine.SetEnableSampleGrabber(true);
  engine.Connect();
}

bool TVideoInputForm::DeviceChosen() const { return cmbInputs->currentIndex() >= 0; }

void TVideoInputForm::DisconnectDevice() { Engine().Disconnect(); }

void TVideoInputForm::RefreshFormats() {
  TKXDirectShow& engine = Engine();
  if (engine.Connected()) {
    DisconnectDevice();
    if (MainForm) MainForm->CaptureStoppedByDialog();
  }
  // Cleared first, so that a device that fails to connect leaves no stale
  // entry to pick.
  lbxFormats->clear();
  cmbSource->clear();
  ConnectDevice();
  // Row i must be format i, since lbxFormatsClick uses the row to find the format. A format RGB24
  // from 320x240 to 640x480 reads "RGB24 320x240 to 640x480".
  const std::int32_t count = engine.VideoFormatsCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const TKXVideoFormat& format = engine.VideoFormat(i);
    lbxFormats->addItem(QString::fromStdString(KXFormat("%s %dx%d to %dx%d", format.Format.c_str(), format.MinWidth,
                                                        format.MinHeight, format.MaxWidth, format.MaxHeight)));
  }
  for (const std::string& source : engine.VideoInputSources()) cmbSource->addItem(QString::fromStdString(source));
  // With no inputs the index is -1, which RememberChoices then saves as it is.
  cmbSource->setCurrentIndex(cmbSource->count() > 0 ? engine.VideoInputSource() : -1);
  DisconnectDevice();
}

void TVideoInputForm::cmbInputsChange() { RefreshFormats(); }

void TVideoInputForm::lbxFormatsClick() {
  const int index = lbxFormats->currentRow();
  // The row is checked against the engine's present count, which may no longer match the list.
  if (index < 0 || index >= Engine().VideoFormatsCount()) return;
  const TKXVideoFormat& format = Engine().VideoFormat(index);
  // The smallest size of the range is taken; the user may type a larger one afterwards.
  edtWidth->setText(QString::number(format.MinWidth));
  edtHeight->setText(QString::number(format.MinHeight));
  edtPixelFormat->setText(QString::fromStdString(format.Format));
}

void TVideoInputForm::cmbSourceChange() { Engine().SetVideoInputSource(cmbSource->currentIndex()); }

// Runs at every change of the text, so typing 125 tunes to 1, 12 and then 125, and an emptied edit
// tunes to 0. The signal is read after tuning, so that it belongs to the new channel.
void TVideoInputForm::edtChannelChange() {
  Engine().SetTunerChannel(IntegerOrZero(edtChannel->text()));
  const bool signal = Engine().SignalPresent();
  Label10->setText(signal ? QStringLiteral("Signal") : QStringLiteral("No Signal"));
  // The label was made for a single "-" and has to grow for the longer text.
  FitToText(Label10);
  SetTextColor(Label10, signal ? kGreen : kRed);
}

// RefreshFormats leaves the device disconnected, so it is connected again here for its pages. It
// stays connected after they are shown.
void TVideoInputForm::ShowPages(TKXPropertyPagesKind kind, TKXPropertyPagesTarget target) {
  ConnectDevice();
  Engine().ShowPropertyPages(kind, target);
}

void TVideoInputForm::btnVideoDlgClick() { ShowPages(kxppVideoInput, kxptFilter); }
void TVideoInputForm::btnInputSourceClick() { ShowPages(kxppVideoInputSource, kxptFilter); }
// Same kind as the Video Dialog button, but aimed at the output pin instead of the filter.
void TVideoInputForm::btnFormatClick() { ShowPages(kxppVideoInput, kxptOutputPin); }
void TVideoInputForm::btnTunerClick() { ShowPages(kxppTuner, kxptFilter); }
