#pragma once
// TMainForm: the main window. Two image views (the live frame with the
// tracked outline, the tracker's back projection), the "Video Input" button,
// the "Capture" toggle with its status label and the "Auto detect face"
// toggle; and the tracking step that runs for every captured frame.
//
// Creating the window locates and loads the vision plug-in and makes the
// tracker and the face finder. Without the plug-in it shows one message and
// asks the application to end (TerminationRequested).
//
// The components keep their form names and are public, as a form's fields
// are; the window owns them through Qt's parent chain.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <QWidget>


class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace rastova {
class TKXBitmap;
class TKXDirectShow;
class TKXTrackingStep;
class TObject;
class TRastovaView;
}  // namespace rastova

// The maker's web address (window caption) and its download page (the
// message shown when the plug-in is missing).
inline constexpr char kMakerAddress[] = "https://rastova.org";
inline constexpr char kPlugInDownloadAddress[] = "https://rastova.org/download";

class TMainForm : public QWidget {
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // Start-up finished without the vision plug-in: the application ends.
  bool TerminationRequested() const { return terminationRequested_; }
  // The plug-in objects made at start-up (empty without the plug-in).
  bool HasTracker() const { return Tracking != nullptr; }
  bool HasObjectsFinder() const { return Tracking != nullptr; }
  // The tracking step, with the record of the frames since capture started;
  // null without the plug-in.
  rastova::TKXTrackingStep* TrackingStep() const { return Tracking.get(); }

  // The first view's capture engine, reached through its IO component.
  rastova::TKXDirectShow& CaptureEngine();

  void FormCreate();
  void CaptureButtonClick();
  void Button1Click();
  void RastovaView1DShowNewFrame(rastova::TObject* Sender);
  void RastovaView1SelectionChange(rastova::TObject* Sender);
  // The video source dialog stopped the running capture.
  void CaptureStoppedByDialog();

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QToolButton* AutoDetectFace;
  rastova::TRastovaView* RastovaView1;
  rastova::TRastovaView* RastovaView2;
  QFrame* Panel1;
  QPushButton* Button1;
  QToolButton* CaptureButton;
  QLabel* Label4;

private:
  void CreateComponents();
  void CreateVisionObjects();
  void WarnWithoutDrawingModule();
  void ProcessFrame();
  void NextFrameTime(std::int64_t& frameIndex, double& seconds);
  void StartRecording();
  void StartTrackingAtSelection();
  void StopCapture(const std::string& reason);
  void SetStatus(const std::string& text);
  void StopCaptureAfterFrameError(const std::exception& error);

  std::unique_ptr<rastova::TKXTrackingStep> Tracking;
  std::int64_t framesSinceStart_ = 0;
  std::chrono::steady_clock::time_point firstFrameAt_;
  bool terminationRequested_ = false;
};

// The single main window; null outside its lifetime.
extern TMainForm* MainForm;
