/*
 * Builds the tracking window, loads the vision plug-in and switches capture on and off. The
 * constructor makes the widgets first and then runs FormCreate, which either creates the tracking
 * step or requests termination when the plug-in did not load. The Capture button's checked state
 * stands for a capture in progress, so the code that ends or fails to start one also brings the
 * button up. Device capture passes from the dialog's connection through the chosen input to
 * StartCapture, which resets the counters and runs the first view's engine.
 */
#include "umain.h"

#include <cstdint>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include "lib/canvas/kxGdiPlus.h"
#include "lib/view/RastovaIO.h"
#include "lib/capture/kxDS.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/vision/KXVision.h"
#include "lib/view/RastovaView.h"
#include "platform/win/System.h"
#include "uFormStyle.h"
#include "uKXVisionPath.h"
#include "uSourceErrors.h"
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

// The form's size, which is also the smallest the window may be made.
constexpr int kFormWidth = 892;
constexpr int kFormHeight = 344;
// Room the views leave: their left margin, the gap between them and the
// panel's width plus its gap; above them the captions, below the face row.
constexpr int kViewsLeft = 12;
constexpr int kViewsGap = 13;
constexpr int kPanelWidth = 166;
constexpr int kViewsTop = 28;
constexpr int kBelowViews = 36;

// A speed button used as a toggle: down on one click, up on the next. It
// takes focus from Tab (and clicks), so that the keyboard reaches it too.
QToolButton* MakeToggle(QWidget* parent, const char* caption, int left, int top) {
  auto* button = new QToolButton(parent);
  button->setText(QString::fromUtf8(caption));
  button->setCheckable(true);
  button->setFocusPolicy(Qt::StrongFocus);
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
  // Clears only its own registration, so a window created later keeps the pointer it set.
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateComponents() {
  setWindowTitle(QString::fromUtf8("Objects Tracking Demo - ") + QString::fromUtf8(kMakerAddress));
  // With CustomizeWindowHint the title bar gets only the parts named here, so there is no minimise
  // or maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(FormFont());
  setMinimumSize(kFormWidth, kFormHeight);
  resize(kFormWidth, kFormHeight);
  setAcceptDrops(true);

  Label1 = MakeLabel(this, "Original image", 12, 8, 81, 13);
  Label1->setFont(BoldFormFont());
  FitToText(Label1);
  Label2 = MakeLabel(this, "Select the object to track or click here:", 8, 320, 185, 13);
  SetTextColor(Label2, kGreen);
  Label3 = MakeLabel(this, "Back projection image", 375, 8, 126, 13);
  Label3->setFont(BoldFormFont());
  FitToText(Label3);
  AutoDetectFace = MakeToggle(this, "&Auto detect face", 199, 315);
  AutoDetectFace->resize(113, 22);

  RastovaView1 = MakeView(this, 12);
  RastovaView1->SetMouseInteractGeneral(TKXMouseInteractItems{miSelect});
  RastovaView1->SetSelectionBase(kxsbBitmap);
  RastovaView1->OnSelectionChange = [this](TObject* sender) { RastovaView1SelectionChange(sender); };
  RastovaView1->OnDShowNewFrame = [this](TObject* sender) { RastovaView1DShowNewFrame(sender); };
  RastovaView1->OnDShowEvent = [this](TObject* sender) { RastovaView1DShowEvent(sender); };
  RastovaView2 = MakeView(this, 375);

  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setGeometry(726, 0, 166, 344);
  Button1 = new QPushButton(QStringLiteral("&Video Input"), Panel1);
  Button1->setGeometry(16, 28, 129, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { RunShowingErrors([this] { Button1Click(); }); });
  CaptureButton = MakeToggle(Panel1, "&Capture", 16, 64);
  CaptureButton->resize(129, 25);
  // A checkable button has already flipped when clicked arrives, so the handler reads isChecked as
  // the state the user wants. Calling setChecked from code does not emit clicked and so does not
  // run the handler again.
  connect(CaptureButton, &QToolButton::clicked, this,
          [this] { RunShowingErrors([this] { CaptureButtonClick(); }); });
  Label4 = MakeLabel(Panel1, "-------------", 16, 96, 52, 13);
  // Below the status label's room, which it fills downwards.
  StateLine = new QLabel(Panel1);
  StateLine->setWordWrap(true);
  StateLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  StateLine->setGeometry(16, 170, 145, 150);

  QWidget* const tabOrder[] = {RastovaView1, Button1, CaptureButton, AutoDetectFace, RastovaView2};
  // Qt links the tab order pair by pair, so the chain has to be built from front to back.
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  CreateShortcuts();
  CentreOnScreen(this);
}

void TMainForm::CreateShortcuts() {
  const auto shortcut = [this](const QKeySequence& keys, void (TMainForm::*handler)()) {
    auto* made = new QShortcut(keys, this);
    // The member pointer is captured by value because the parameter is gone by the time a key is
    // pressed.
    connect(made, &QShortcut::activated, this, [this, handler] { RunShowingErrors([this, handler] { (this->*handler)(); }); });
    return made;
  };
  shortcut(QKeySequence::Open, &TMainForm::OpenFileClick);
  shortcut(QKeySequence::Save, &TMainForm::SaveTrackClick);
  connect(new QShortcut(Qt::CTRL | Qt::Key_Q, this), &QShortcut::activated, this, &QWidget::close);
  shortcut(Qt::Key_F11, &TMainForm::ToggleFullScreen);
  shortcut(Qt::Key_T, &TMainForm::ToggleTrackPath);
  shortcut(Qt::Key_Space, &TMainForm::TogglePause);
  shortcut(Qt::Key_Home, &TMainForm::GoToStart);
  // StepFrames takes an argument, which the helper's member pointer type does not allow, so the
  // two arrow keys are connected by hand.
  connect(new QShortcut(Qt::Key_Left, this), &QShortcut::activated, this,
          [this] { RunShowingErrors([this] { StepFrames(-1); }); });
  connect(new QShortcut(Qt::Key_Right, this), &QShortcut::activated, this,
          [this] { RunShowingErrors([this] { StepFrames(1); }); });
}

// At the form's size this is the form's own layout; larger, the views share
// the room left of the panel, which keeps to the right edge.
void TMainForm::LayOut() {
  // At the form's width this is (892 - 12 - 13 - 166 - 1) / 2 = 350, and the height below is 344 -
  // 28 - 36 = 280, the size MakeView gives.
  const int viewWidth = (width() - kViewsLeft - kViewsGap - kPanelWidth - 1) / 2;
  const int viewHeight = height() - kViewsTop - kBelowViews;
  RastovaView1->setGeometry(kViewsLeft, kViewsTop, viewWidth, viewHeight);
  const int secondLeft = kViewsLeft + viewWidth + kViewsGap;
  RastovaView2->setGeometry(secondLeft, kViewsTop, viewWidth, viewHeight);
  Label3->move(secondLeft, Label3->y());
  // Keeps the form's distance from the bottom edge, 344 - 320 = 24 pixels here and 29 for the
  // toggle below.
  Label2->move(Label2->x(), height() - (kFormHeight - 320));
  AutoDetectFace->move(AutoDetectFace->x(), height() - (kFormHeight - 315));
  Panel1->setGeometry(width() - kPanelWidth, 0, kPanelWidth, height());
  // Ends 24 pixels above the bottom: 344 - 170 - 24 = 150, the height set at creation.
  StateLine->resize(StateLine->width(), height() - StateLine->y() - 24);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  // Qt holds back a hidden widget's resize event until it is shown, so the resize in
  // CreateComponents does not reach LayOut before the widgets it moves exist.
  QWidget::resizeEvent(event);
  LayOut();
}

void TMainForm::ToggleFullScreen() {
  if (isFullScreen())
    showNormal();
  else
    showFullScreen();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // The empty test must come first, since front() needs an element. Only the first URL decides,
  // and a web link is refused because it has no local path.
  if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  const std::string path = urls.front().toLocalFile().toStdString();
  RunShowingErrors([this, &path] { OpenVideoFile(path); });
}

void TMainForm::FormCreate() {
  const std::string path = LocateKXVisionDLL();
  TKXGlobalSettings& settings = *SettingsInstance();
  const TKXPlugIns vision{kxpiKXVision};
  if (!path.empty())
    settings.LoadPlugInsFrom(path, vision);
  else
    settings.LoadPlugIns(vision, true);
  // Tests the outcome rather than the route, as either load call above may leave the plug-in out.
  if (!settings.LoadedPlugIns().Contains(kxpiKXVision)) {
    ShowMessage(TMessageKind::Information,
                std::string("This application requires the kxvision.dll plug-in, v10.0.0.0. "
                            "Please download it from: ") +
                    kPlugInDownloadAddress);
    terminationRequested_ = true;
    // Leaves before CreateVisionObjects, so Tracking stays null and HasTracker reports false.
    return;
  }
  // A failure here is shown and the window stays open, but without a tracking step.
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

void TMainForm::ReplaceVisionPlugIn(const std::string& path) {
  // The objects go before the code they run on is unloaded.
  Tracking.reset();
  KXVisionUnload();
  // If this raises, the next line is not reached and Tracking stays null, so the window is left
  // without a tracker rather than with one from the unloaded plug-in.
  KXVisionInitialize(path, true);
  CreateVisionObjects();
}

TKXDirectShow& TMainForm::CaptureEngine() { return RastovaView1->IO().CaptureEngine(); }

void TMainForm::CaptureButtonClick() {
  // The user's own click replaces any wait for a lost camera.
  StopAwaitingDevice();
  if (CaptureButton->isChecked()) {
    // Caught here and not left to RunShowingErrors, because the button must come up and the state
    // line must give the reason as well.
    try {
      VideoInputForm->ConnectDevice();
    } catch (const std::exception& error) {
      // The engine disconnected itself: no capture runs, so the toggle comes up.
      CaptureButton->setChecked(false);
      ShowState(WhyTheDeviceFailed(error));
      ShowException(error);
      return;
    }
    // ConnectDevice can also return without raising and without a connection, for example when no
    // device is chosen.
    if (!CaptureEngine().Connected()) {
      CaptureButton->setChecked(false);
      if (!VideoInputForm->DeviceChosen()) ShowState(kNoVideoSource);
    }
  }
  // Read again because the block above may have unchecked the button; the else branch therefore
  // serves a connection that was not made as well as a click that switches capture off.
  if (CaptureButton->isChecked()) {
    ApplyChosenInput();
    VideoInputForm->RememberChoices();
    StartCapture(CapturingStatus());
  } else {
    VideoInputForm->DisconnectDevice();
    // Comes after the disconnection because it clears the engine's file input; for a device it
    // does nothing.
    CloseFile();
  }
}

// The crossbar input the dialog shows (remembered from the last run, or
// changed while the device was disconnected) is the one captured from.
void TMainForm::ApplyChosenInput() {
  const int input = VideoInputForm->cmbSource->currentIndex();
  // The index is -1 while the list has no selection, and an input already in use is not set again.
  if (input >= 0 && input != CaptureEngine().VideoInputSource()) CaptureEngine().SetVideoInputSource(input);
}

std::string TMainForm::CapturingStatus() {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string formatName;
  CaptureEngine().GetCurrentVideoFormat(width, height, formatName);
  return KXFormat("Capturing at %dx%d %s", width, height, formatName.c_str());
}

// Needs a connected engine. keepRecord is true when a lost camera has come back, so that its track
// goes on; the other starts begin a new record. Run comes last, so that the pause flag and
// counters are reset before frames of this capture are counted.
void TMainForm::StartCapture(const std::string& status, bool keepRecord) {
  SetStatus(status);
  if (!keepRecord) StartRecording();
  paused_ = false;
  framesCounted_ = 0;
  rateShown_ = 0;
  ShowState("");
  CaptureEngine().Run();
}

void TMainForm::Button1Click() { VideoInputForm->exec(); }

void TMainForm::CaptureStoppedByDialog() {
  // Without this test the dialog would report a stopped capture when none was running.
  if (CaptureButton->isChecked()) StopCapture("Capture stopped: the video source changed");
}

// The common end for a changed source, a newly opened file, a lost or failed camera and a finished
// file. The reason is written last and replaces the capturing or playing text.
void TMainForm::StopCapture(const std::string& reason) {
  CaptureButton->setChecked(false);
  VideoInputForm->DisconnectDevice();
  CloseFile();
  SetStatus(reason);
}

void TMainForm::ShowState(const std::string& text) {
  // Kept in step with the label: setting StateLine directly would leave stateShown_ out of date
  // for the comparison it serves.
  stateShown_ = text;
  StateLine->setText(QString::fromStdString(text));
}

// The status texts are longer than the placeholder: the label grows
// downwards within the panel instead of running past its edge.
void TMainForm::SetStatus(const std::string& text) {
  constexpr int kWidth = 145;
  // Wrapping goes on first, so that heightForWidth counts the lines the text needs within 145
  // pixels.
  Label4->setWordWrap(true);
  Label4->setText(QString::fromStdString(text));
  Label4->resize(kWidth, Label4->heightForWidth(kWidth));
}
