#pragma once
// TMainForm: the main window. Two image views (the live frame with the
// tracked outline, the tracker's back projection), the "Video Input" button,
// the "Capture" toggle with its status label and the "Auto detect face"
// toggle; and the tracking step that runs for every captured frame.
//
// Around them: a state line under the status label (frames per second,
// Found or Lost, and why nothing plays); video files played by the capture
// engine (Ctrl+O, a dropped file, or the command line) with pause (Space),
// frame steps (Left, Right) and a return to the start (Home); the track
// saved as a table with its plot beside it (Ctrl+S); the centre's recent
// path over the video (T); full screen (F11) and Ctrl+Q. The window opens
// at its form's size and layout; made larger, the two views share the room.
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

#include <QImage>
#include <QStringList>
#include <QWidget>

class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QResizeEvent;
class QPushButton;
class QTimer;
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
  // Makes the plug-in objects anew from the plug-in file `path`, which
  // replaces the one loaded (the benchmarks swap in a stand-in tracker).
  // Raises when the file is no accepted plug-in; tracking starts afresh.
  void ReplaceVisionPlugIn(const std::string& path);

  // The first view's capture engine, reached through its IO component.
  rastova::TKXDirectShow& CaptureEngine();

  void FormCreate();
  void CaptureButtonClick();
  // Plays a video file through the capture engine and starts at once; a
  // file that cannot be played says why on the state line.
  void OpenVideoFile(const std::string& path);
  // `rastova FILE`: the program's arguments (the program first) play FILE.
  void OpenFromArguments(const QStringList& arguments);
  void OpenFileClick();
  void SaveTrackClick();
  // Writes the track recorded since capture started to `csvPath` and its
  // plot beside it (the same name ending in .png). Raises on failure.
  void SaveTrack(const std::string& csvPath);
  void TogglePause();
  // Steps `delta` frames while a file is paused.
  void StepFrames(int delta);
  void GoToStart();
  void ToggleTrackPath();
  void ToggleFullScreen();
  bool PlayingFile() const { return !filePath_.empty(); }
  // A lost camera is being watched for; capture resumes when it returns.
  bool AwaitingDevice() const { return !awaitedDevice_.empty(); }
  bool Paused() const { return paused_; }
  bool ShowsTrackPath() const { return showPath_; }
  void Button1Click();
  void RastovaView1DShowNewFrame(rastova::TObject* Sender);
  void RastovaView1SelectionChange(rastova::TObject* Sender);
  void RastovaView1DShowEvent(rastova::TObject* Sender);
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
  QLabel* StateLine;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void CreateComponents();
  void CreateShortcuts();
  void LayOut();
  void StartCapture(const std::string& status, bool keepRecord = false);
  std::string CapturingStatus();
  void ApplyChosenInput();
  void NoteFrameShown(bool tracking, bool found);
  void ShowState(const std::string& text);
  void CloseFile();
  void AwaitReturnOf(const std::string& device);
  void StopAwaitingDevice();
  void ReconnectIfBack();
  void CreateVisionObjects();
  void WarnWithoutDrawingModule();
  void ProcessFrame();
  void NextFrameTime(std::int64_t& frameIndex, double& seconds);
  void TakeFileFrame(rastova::TKXBitmap& frame, std::int64_t& frameIndex, double& seconds);
  void StartRecording();
  void StartTrackingAtSelection();
  void StopCapture(const std::string& reason);
  void SetStatus(const std::string& text);
  void StopCaptureAfterFrameError(const std::exception& error);

  std::unique_ptr<rastova::TKXTrackingStep> Tracking;
  std::int64_t framesSinceStart_ = 0;
  std::chrono::steady_clock::time_point firstFrameAt_;
  // The video file playing; empty for a device.
  std::string filePath_;
  std::int64_t frameInterval_ = 0;  // 100 ns units; 0 when the file does not say
  bool paused_ = false;
  bool showPath_ = false;
  // The first frame since capture started, as grabbed: the plot's picture.
  QImage firstFrame_;
  // The lost camera waited for, and the poll for it.
  std::string awaitedDevice_;
  QTimer* devicePoll_ = nullptr;
  // The frame rate shown: frames counted since rateSince_, turned into a
  // rate every half second (a text that changes on every frame would cost
  // a relayout of the label on every frame, and nobody can read it).
  std::int64_t framesCounted_ = 0;
  std::chrono::steady_clock::time_point rateSince_;
  double rateShown_ = 0;
  // The state line's text, so that an unchanged text is not set again.
  std::string stateShown_;
  bool terminationRequested_ = false;
};

// The single main window; null outside its lifetime.
extern TMainForm* MainForm;
