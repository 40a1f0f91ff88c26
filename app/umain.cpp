#include "umain.h"

#include <cstdint>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "lib/canvas/kxGdiPlus.h"
#include "lib/capture/RastovaIO.h"
#include "lib/capture/kxDS.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/vision/KXVision.h"
#include "lib/view/RastovaView.h"
#include "platform/win/System.h"
#include "uFormStyle.h"
#include "uKXVisionPath.h"
#include "uapplication.h"
#include "uvideoinputform.h"

using namespace rastova;

TMainForm* MainForm = nullptr;

namespace {

constexpr std::uint32_t kGreen = 0x008000;

QLabel* MakeLabel(QWidget* parent, const char* caption, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setGeometry(left, top, width, height);
  FitToText(label);
  return label;
}

// A speed button used as a toggle: down on one click, up on the next. Like
// every speed button it takes no focus.
QToolButton* MakeToggle(QWidget* parent, const char* caption, int left, int top) {
  auto* button = new QToolButton(parent);
  button->setText(QString::fromUtf8(caption));
  button->setCheckable(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->move(left, top);
  return button;
}

TRastovaView* MakeView(QWidget* parent, int left) {
  auto* view = new TRastovaView(parent);
  view->setGeometry(left, 28, 350, 280);
  view->SetAutoStretch(true);
  view->SetAutoShrink(true);
  return view;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  MainForm = this;
  CreateComponents();
  FormCreate();
}

TMainForm::~TMainForm() {
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateComponents() {
  setWindowTitle(QString::fromUtf8("Objects Tracking Demo - ") + QString::fromUtf8(kMakerAddress));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(FormFont());
  setFixedSize(892, 344);

  Label1 = MakeLabel(this, "Original image", 12, 8, 81, 13);
  Label1->setFont(BoldFormFont());
  FitToText(Label1);
  Label2 = MakeLabel(this, "Select the object to track or click here:", 8, 320, 185, 13);
  SetTextColor(Label2, kGreen);
  Label3 = MakeLabel(this, "Back projection image", 375, 8, 126, 13);
  Label3->setFont(BoldFormFont());
  FitToText(Label3);
  AutoDetectFace = MakeToggle(this, "Auto detect face", 199, 315);
  AutoDetectFace->resize(113, 22);

  RastovaView1 = MakeView(this, 12);
  RastovaView1->SetMouseInteractGeneral(TKXMouseInteractItems{miSelect});
  RastovaView1->SetSelectionBase(kxsbBitmap);
  RastovaView1->OnSelectionChange = [this](TObject* sender) { RastovaView1SelectionChange(sender); };
  RastovaView1->OnDShowNewFrame = [this](TObject* sender) { RastovaView1DShowNewFrame(sender); };
  RastovaView2 = MakeView(this, 375);

  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setGeometry(726, 0, 166, 344);
  Button1 = new QPushButton(QStringLiteral("Video Input"), Panel1);
  Button1->setGeometry(16, 28, 129, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { Button1Click(); }); });
  CaptureButton = MakeToggle(Panel1, "Capture", 16, 64);
  CaptureButton->resize(129, 25);
  connect(CaptureButton, &QToolButton::clicked, this,
          [this] { RunShowingErrors([this] { CaptureButtonClick(); }); });
  Label4 = MakeLabel(Panel1, "-------------", 16, 96, 52, 13);

  setTabOrder(RastovaView1, Button1);
  setTabOrder(Button1, RastovaView2);
  CentreOnScreen(this);
}

void TMainForm::FormCreate() {
  const std::string path = LocateKXVisionDLL();
  TKXGlobalSettings& settings = *SettingsInstance();
  const TKXPlugIns vision{kxpiKXVision};
  if (!path.empty())
    settings.LoadPlugInsFrom(path, vision);
  else
    settings.LoadPlugIns(vision, true);
  if (!settings.LoadedPlugIns().Contains(kxpiKXVision)) {
    ShowMessage(TMessageKind::Information,
                std::string("This application requires the kxvision.dll plug-in, v10.0.0.0. "
                            "Please download it from: ") +
                    kPlugInDownloadAddress);
    terminationRequested_ = true;
    return;
  }
  RunShowingErrors([this] { CreateVisionObjects(); });
  WarnWithoutDrawingModule();
}

// Said once, now, rather than by the first frame that needs an outline.
void TMainForm::WarnWithoutDrawingModule() {
  const TGdiPlusUse use;
  if (!SettingsInstance()->UseGdiPlus() || GdiPlusRunning()) return;
  ShowMessage(TMessageKind::Warning,
              KXFormat("The drawing module %s was found neither next to the program (%s) nor in %s, or it "
                       "does not start: tracked objects cannot be outlined. Install it there again.",
                       kVectorEngineFileName, win::ExecutableFolder().c_str(),
                       win::InstalledModuleFolder().c_str()));
}

void TMainForm::CreateVisionObjects() { Tracking = std::make_unique<TKXTrackingStep>(); }

TKXDirectShow& TMainForm::CaptureEngine() { return RastovaView1->IO().CaptureEngine(); }

void TMainForm::CaptureButtonClick() {
  if (CaptureButton->isChecked()) {
    try {
      VideoInputForm->ConnectDevice();
    } catch (const std::exception& error) {
      // The engine disconnected itself: no capture runs, so the toggle comes up.
      CaptureButton->setChecked(false);
      ShowException(error);
      return;
    }
    if (!CaptureEngine().Connected()) CaptureButton->setChecked(false);
  }
  if (CaptureButton->isChecked()) {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string formatName;
    CaptureEngine().GetCurrentVideoFormat(width, height, formatName);
    SetStatus(KXFormat("Capturing at %dx%d %s", width, height, formatName.c_str()));
    StartRecording();
    CaptureEngine().Run();
  } else {
    VideoInputForm->DisconnectDevice();
  }
}

void TMainForm::Button1Click() { VideoInputForm->exec(); }

void TMainForm::CaptureStoppedByDialog() {
  if (CaptureButton->isChecked()) StopCapture("Capture stopped: the video source changed");
}

void TMainForm::StopCapture(const std::string& reason) {
  CaptureButton->setChecked(false);
  VideoInputForm->DisconnectDevice();
  SetStatus(reason);
}

// The status texts are longer than the placeholder: the label grows
// downwards within the panel instead of running past its edge.
void TMainForm::SetStatus(const std::string& text) {
  constexpr int kWidth = 145;
  Label4->setWordWrap(true);
  Label4->setText(QString::fromStdString(text));
  Label4->resize(kWidth, Label4->heightForWidth(kWidth));
}
