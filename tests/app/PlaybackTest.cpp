// Video files in the real main window: opened by Ctrl+O, by a dropped file
// and by the command line, paused, stepped both ways, returned to the start
// and played to the end; the track saved as a table and a plot that match
// the frames; the state line's Found and Lost; a file that cannot play.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <opencv2/imgproc.hpp>

#include "AppTestSupport.h"
#include "lib/tracking/KXTrackingStep.h"
#include "platform/dshow/Scene.h"
#include "platform/dshow/VideoFileWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/SceneVideo.h"

namespace rastova::test {
namespace {

// Plays small generated clips in the main window and checks the playback keys, the recorded track,
// the saved files and the state texts. The clips are drawn with objects at known positions, so a
// tracked centre can be compared with the true one. The fixture replaces the file chooser with one
// that returns a path stored by the test, which must therefore be set before the key that asks for
// it. Stepping tests open a clip, pause at the first frame, mark the object and then step, using
// the count of handled frames to know when each step is done.
constexpr int kWidth = 320, kHeight = 240;
// This is an index into the list SceneGroundTruth returns for a frame.
constexpr int kSquare = 1;  // the scene's green square

struct TCsvRow {
  long frame = -1;
  double time = 0, centreX = 0, centreY = 0;
  std::string status;
};

// A plain CSV reader: split on commas, numbers read as the C locale reads them.
std::vector<TCsvRow> ReadTable(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // The columns below are read by number, so a changed header must fail here first.
  EXPECT_EQ(line, "frame,time,centre_x,centre_y,width,height,angle,status");
  std::vector<TCsvRow> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream fieldsIn(line);
    // getline drops an empty last field but keeps empty ones in the middle. Status comes last and
    // is filled in, so a row without a centre still yields eight fields.
    for (std::string field; std::getline(fieldsIn, field, ',');) fields.push_back(field);
    EXPECT_EQ(fields.size(), 8u) << line;
    // EXPECT does not stop the function, so a short row is skipped before fields[7] would read
    // past the end.
    if (fields.size() != 8) continue;
    TCsvRow row;
    row.frame = std::stol(fields[0]);
    row.time = std::stod(fields[1]);
    // Without a position the fields are empty, and stod would throw on them; the centre then stays
    // at 0 and only the status is meaningful.
    if (!fields[2].empty()) {
      row.centreX = std::stod(fields[2]);
      row.centreY = std::stod(fields[3]);
    }
    row.status = fields[7];
    rows.push_back(row);
  }
  return rows;
}

class PlaybackTest : public AppTest {
protected:
  PlaybackTest() {
    // The lambda reads the two paths when it is called, not when it is installed, so a test may
    // set them at any time before the key press.
    previousChooser_ = SetFileChooser([this](TFileQuestion question, const std::string&) {
      return question == TFileQuestion::OpenVideo ? chosenVideo : chosenTable;
    });
  }
  // The installed chooser points into this object, so it must not outlive it. This body runs
  // before the base class destroys the windows.
  ~PlaybackTest() override { SetFileChooser(previousChooser_); }

  std::string SceneClip(int frames) {
    const std::string path = (folder.Path() / "scene.avi").string();
    WriteSceneVideo(path, kWidth, kHeight, frames);
    return path;
  }

  std::string State() const { return form->StateLine->text().toStdString(); }
  std::string Status() const { return form->Label4->text().toStdString(); }

  // Presses keys on the window as a user does.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (!form->isActiveWindow()) {
      form->activateWindow();
      // A failed ASSERT leaves only Press, not the calling test, though the failure is still
      // recorded.
      ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    QTest::keyClick(form.get(), key, modifiers);
  }

  // Pauses and goes to the first frame, which is then shown.
  void PauseAtStart() {
    Press(Qt::Key_Space);
    ASSERT_TRUE(form->Paused());
    // Counted after the pause and before Home, so the wait below is for a frame that arrives after
    // playback was stopped.
    const std::int64_t before = framesHandled;
    Press(Qt::Key_Home);
    ASSERT_TRUE(WaitUntil([&] { return framesHandled > before; }));
    QTest::qWait(100);  // a frame that was on its way before the pause
  }

  // Steps and waits for the stepped frame to pass the tracking step.
  bool Step(Qt::Key key) {
    // Read before the key is sent, since the stepped frame may already be counted by the time
    // Press returns.
    const std::int64_t before = framesHandled;
    Press(key);
    return WaitUntil([&] { return framesHandled > before; });
  }

  void DragOverSquare(int frame) {
    const dshow::TSceneObject square = dshow::SceneGroundTruth(kWidth, kHeight, frame)[kSquare];
    // Half-extents of 0.35 select the middle 70 per cent of the square, which keeps the background
    // out. A side of 40 gives 14 each way.
    const int w = int(square.width * 0.35), h = int(square.height * 0.35);
    DragOverFrame(int(square.centreX) - w, int(square.centreY) - h, int(square.centreX) + w, int(square.centreY) + h);
  }

  TTempFolder folder;
  std::string chosenVideo, chosenTable;

private:
  TFileChooser previousChooser_;
};

TEST_F(PlaybackTest, CtrlOPlaysTheFileStepsBothWaysAndTheSavedTrackMatchesTheFrames) {
  chosenVideo = SceneClip(50);
  Start();
  Press(Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(form->PlayingFile()) << State();
  EXPECT_TRUE(form->CaptureButton->isChecked());
  EXPECT_EQ(Status(), "Playing scene.avi at 320x240");
  ASSERT_TRUE(RunFrames(2));
  PauseAtStart();
  DragOverSquare(0);
  ASSERT_TRUE(messages.empty()) << messages.front();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Step(Qt::Key_Right)) << "step " << i;
  EXPECT_NE(State().find("Found"), std::string::npos) << State();
  ASSERT_TRUE(Step(Qt::Key_Left));
  // Frames 0 to 4 were tracked and then 3 again. The record stays in frame order with one row for
  // 3, so it ends 3, 4; plain appending would end 4, 3.
  const auto& rows = form->TrackingStep()->Record().Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().frame, 4) << "four steps on and one back";
  EXPECT_EQ(rows[rows.size() - 2].frame, 3) << "the stepped-back frame replaced its row";

  const auto yellowPixels = [this] {
    TKXBitmap& frame = *form->RastovaView1->Bitmap();
    int count = 0;
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        const TRGB pixel = frame.GetPixelRGB(x, y);
        // The comparison adds 1 for each pixel that is nearly pure yellow: strong red and green
        // with little blue.
        count += pixel.r > 230 && pixel.g > 230 && pixel.b < 40;
      }
    return count;
  };
  // The count before T is the baseline, so any yellow already in the picture does not pass for the
  // path.
  const int withoutPath = yellowPixels();
  Press(Qt::Key_T);
  ASSERT_TRUE(form->ShowsTrackPath());

  Press(Qt::Key_Space);
  EXPECT_FALSE(form->Paused());
  ASSERT_TRUE(RunFrames(15));
  EXPECT_GT(yellowPixels(), withoutPath + 30) << "T draws the path of the last seconds";
  ASSERT_TRUE(WaitUntil([&] { return !form->CaptureButton->isChecked(); }, 30000)) << State();
  EXPECT_EQ(Status(), "Capture stopped: the end of the file was reached");
  EXPECT_FALSE(form->PlayingFile());

  chosenTable = (folder.Path() / "track.csv").string();
  Press(Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(messages.empty()) << messages.front();
  const std::vector<TCsvRow> table = ReadTable(chosenTable);
  ASSERT_GT(table.size(), 10u);
  EXPECT_EQ(table.front().frame, 0);
  // The clip has frames 0 to 49, so a last row of 45 or later leaves room for a few frames missing
  // at the end.
  EXPECT_GE(table.back().frame, 45) << "played on to the end";
  int found = 0;
  for (const TCsvRow& row : table) {
    SCOPED_TRACE("frame " + std::to_string(row.frame));
    // The time column must follow from the frame number and the clip's rate, to within two
    // milliseconds.
    EXPECT_NEAR(row.time, double(row.frame) / kSceneVideoRate, 0.002);
    if (row.status != "found") continue;
    ++found;
    // Stepped frames are numbered exactly; while playing, the engine's
    // position may already name the next frame when the sample is taken.
    const long slack = row.frame <= 5 ? 0 : 1;
    double nearest = 1e9;
    // The closest of the allowed frames counts: row 10 is compared with frames 9 to 11, row 3 with
    // frame 3 alone.
    for (long frame = std::max(0L, row.frame - slack); frame <= row.frame + slack; ++frame) {
      const dshow::TSceneObject truth = dshow::SceneGroundTruth(kWidth, kHeight, frame)[kSquare];
      nearest = std::min(nearest, std::hypot(row.centreX - truth.centreX, row.centreY - truth.centreY));
    }
    EXPECT_LT(nearest, 6.0);
  }
  EXPECT_GE(found, int(table.size()) - 2);
  // One Ctrl+S writes both files; the plot takes the table's name with a png ending.
  const QImage plot(QString::fromStdString((folder.Path() / "track.png").string()));
  ASSERT_FALSE(plot.isNull()) << "the plot is a PNG beside the table";
  EXPECT_GT(plot.width(), 500);
}

TEST_F(PlaybackTest, AFileGivenOnTheCommandLineOrDroppedPlaysAtOnce) {
  const std::string clip = SceneClip(30);
  Start();
  // The first entry is the program's own name, as in argv, and the clip follows it.
  form->OpenFromArguments({"rastova", QString::fromStdString(clip)});
  ASSERT_TRUE(form->PlayingFile()) << State();
  ASSERT_TRUE(RunFrames(3));
  EXPECT_NE(State().find("fps"), std::string::npos) << State();
  Press(Qt::Key_C, Qt::AltModifier);  // the Capture toggle's mnemonic stops it
  EXPECT_TRUE(WaitUntil([&] { return !form->CaptureButton->isChecked(); }, 3000));
  EXPECT_FALSE(form->PlayingFile());

  // The events keep only a pointer to this object, so it has to live until both have been sent.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(clip))});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  EXPECT_TRUE(form->PlayingFile()) << State();
  EXPECT_TRUE(RunFrames(2));
}

struct TBadFileCase {
  const char* name;
  const char* content;  // null: the file is not made
  const char* reason;
};

// PlaybackTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadFileTest : public PlaybackTest, public ::testing::WithParamInterface<TBadFileCase> {};

TEST_P(BadFileTest, SaysWhyInPlainWordsAndCaptureStaysOff) {
  const TBadFileCase& c = GetParam();
  const std::filesystem::path path = folder.Path() / "clip.avi";
  // A null content leaves the file absent, while an empty string creates one of zero length; the
  // two must give different reasons.
  if (c.content) folder.Write("clip.avi", c.content);
  Start();
  form->OpenVideoFile(path.string());
  EXPECT_FALSE(form->PlayingFile());
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_EQ(State(), std::string("Cannot play \"clip.avi\": ") + c.reason);
  EXPECT_EQ(State().find("HRESULT"), std::string::npos);
  // The reason goes to the state line only, so no message box may have been asked for.
  EXPECT_TRUE(messages.empty()) << messages.front();
}

const TBadFileCase kBadFiles[] = {
    {"Missing", nullptr, "the file does not exist"},
    {"Empty", "", "the file is empty"},
    {"NotAVideo", "this is a shopping list, not a film\n", "it is not a video"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackTest, WithNoVideoSourceCaptureSaysWhereToFindOne) {
  Start();
  ClickCapture();
  EXPECT_FALSE(form->CaptureButton->isChecked());
  EXPECT_EQ(State(), "No video source: connect a camera or open a file (Ctrl+O)");
  EXPECT_TRUE(messages.empty());
}

// A red square crosses to the right and leaves the frame; the rest is empty.
std::string WriteLeavingTargetClip(const std::filesystem::path& path, int frames) {
  dshow::TVideoFileWriter writer(path.string(), {"mpeg4", 97}, kWidth, kHeight, kSceneVideoRate, 1);
  cv::Mat frame(kHeight, kWidth, CV_8UC3);
  for (int i = 0; i < frames; ++i) {
    // The same matrix serves all frames, so it is repainted first; otherwise the earlier squares
    // would remain as a trail.
    frame.setTo(cv::Scalar(120, 110, 100));
    cv::rectangle(frame, cv::Rect(0, 0, kWidth, kHeight / 2), cv::Scalar(90, 140, 90), cv::FILLED);
    // The left edge is at 60 + 14i: frame 18 puts it at 312, still partly inside the width of 320,
    // and frame 19 at 326, wholly outside.
    const int x = 60 + i * 14;
    // OpenCV colours are in blue, green, red order, so this is red.
    cv::rectangle(frame, cv::Rect(x, 100, 40, 40), cv::Scalar(30, 40, 220), cv::FILLED);
    writer.WriteFrame(frame.data, std::ptrdiff_t(frame.step));
  }
  // The file is finished before its path is returned, so the player opens a complete clip.
  writer.Finish();
  return path.string();
}

TEST_F(PlaybackTest, WhenTheTargetLeavesTheStateSaysLostAndNothingIsDrawn) {
  const std::string clip = WriteLeavingTargetClip(folder.Path() / "leaves.avi", 40);
  Start();
  form->OpenVideoFile(clip);
  ASSERT_TRUE(RunFrames(1));
  PauseAtStart();
  // At frame 0 the square covers 60 to 100 across and 100 to 140 down, so this drag stays five
  // pixels inside it.
  DragOverFrame(65, 105, 95, 135);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Step(Qt::Key_Right));
  EXPECT_NE(State().find("Found"), std::string::npos) << State();
  // Frame 30: the square left the frame at frame 19.
  for (int i = 0; i < 27; ++i) ASSERT_TRUE(Step(Qt::Key_Right));
  // 3 steps and 27 more reach frame 30, well after the square has gone.
  EXPECT_NE(State().find("Lost"), std::string::npos) << State();
  const auto& rows = form->TrackingStep()->Record().Rows();
  ASSERT_FALSE(rows.empty());
  // A frame without the object still gets its row, marked as not found, so the record has no gap
  // there.
  EXPECT_FALSE(rows.back().Found());
  EXPECT_TRUE(form->CaptureButton->isChecked()) << "a lost object does not stop the capture";
  EXPECT_TRUE(messages.empty()) << messages.front();
}

}  // namespace
}  // namespace rastova::test
