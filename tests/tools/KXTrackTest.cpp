// kxtrack as a user runs it: the real program on generated videos with known
// ground truth, on declared virtual cameras, and on bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <signal.h>
#include <sys/resource.h>

#include <QProcess>
#include <QThread>
#include <QProcessEnvironment>
#include <QStringList>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "SceneVideo.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/GermanLocale.h"
#include "tests/support/TempFolder.h"
#include "tests/support/SampleData.h"

namespace rastova {
namespace {

// The size and length of the generated clip. StartRectOfSquare, the ground truth and the
// re-rendered scenes must use the same size, or positions no longer compare.
constexpr int kWidth = 320, kHeight = 240, kFrames = 60;
// The scene's green square: the object every tracking test follows.
constexpr int kSquare = 1;
// In milliseconds, for one child process. It is there to turn a hang into a test failure, not to
// measure speed.
constexpr int kRunTimeoutMs = 120'000;

// What one run of the program left behind. The exit code stays -1 when the child timed out or died
// from a signal, so it can match none of the codes the tests expect.
struct TRunResult {
  int exitCode = -1;
  std::string out, err;
};

// One parsed line of the table. A row whose centre_x field is empty keeps zeros for the five
// measurements, so look at the status before trusting them.
struct TRow {
  long frame = -1;
  double time = 0, centreX = 0, centreY = 0, width = 0, height = 0, angle = 0;
  std::string status;
};

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none. Blank
// lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The table's rows after its header; a malformed row fails the test.
std::vector<TRow> ParseTable(const std::string& text) {
  std::vector<TRow> rows;
  const auto lines = Lines(text);
  EXPECT_FALSE(lines.empty());
  // The expectation above does not stop the function, so this return is what keeps lines[0] from
  // being read on an empty table.
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], "frame,time,centre_x,centre_y,width,height,angle,status");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream in(lines[i]);
    // Empty fields between commas are kept, so "7,0.28,,,,,,S" still splits into eight. An empty
    // field at the very end would be dropped, and such a row then fails the count below.
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    EXPECT_EQ(fields.size(), 8u) << lines[i];
    if (fields.size() != 8) continue;
    TRow row;
    row.frame = std::stol(fields[0]);
    row.time = std::stod(fields[1]);
    // centre_x alone decides whether the row has measurements. When it is filled, the next four
    // must be too, since std::stod throws on an empty string.
    if (!fields[2].empty()) {
      row.centreX = std::stod(fields[2]);
      row.centreY = std::stod(fields[3]);
      row.width = std::stod(fields[4]);
      row.height = std::stod(fields[5]);
      row.angle = std::stod(fields[6]);
    }
    row.status = fields[7];
    rows.push_back(row);
  }
  return rows;
}

// A file that cannot be opened reads as an empty string, which ParseTable then reports as a
// failure. It is also used for binary data: on Linux a text-mode stream changes no bytes.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The share of the square's sides that the start rectangle spans.
constexpr double kStartShare = 0.7;

// The rectangle inside the square's outline in frame 0 (the square starts
// unturned), as kxtrack's --rect value.
std::string StartRectOfSquare(int width, int height) {
  const dshow::TSceneObject square = dshow::SceneGroundTruth(width, height, 0)[kSquare];
  // The sizes are cut to whole pixels and halved as integers. A 50 x 50 square centred on 100,80
  // gives a side of 35 and a half of 17, hence "83,63,35,35".
  const int w = int(square.width * kStartShare), h = int(square.height * kStartShare);
  return std::to_string(int(square.centreX) - w / 2) + "," + std::to_string(int(square.centreY) - h / 2) + "," +
         std::to_string(w) + "," + std::to_string(h);
}

// Runs the program in a child process with a folder and an environment that belong to one test.
// Changes to env_ reach only children started afterwards, never the test process itself, so tests
// cannot disturb each other through it.
class KXTrackTest : public ::testing::Test {
protected:
  KXTrackTest() {
    // Only the cameras a test declares, and no user configuration.
    env_.insert("RASTOVA_VIRTUAL_CAMERAS", QString::fromStdString(Write("cameras.conf", "").string()));
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString(folder_.Path().string()));
  }

  // The returned path is absolute as long as the temporary folder is, so it can be handed to a
  // child whatever its working directory.
  std::filesystem::path Write(const std::string& name, const std::string& content) {
    return folder_.Write(name, content);
  }

  std::string SceneClip(const std::string& name, int frames = kFrames) {
    const std::string path = (folder_.Path() / name).string();
    test::WriteSceneVideo(path, kWidth, kHeight, frames);
    return path;
  }

  std::string PathOf(const std::string& name) const { return (folder_.Path() / name).string(); }

  // Prepares the child before it starts.
  virtual void SetUpChild(QProcess&) {}

  TRunResult Run(const std::vector<std::string>& arguments) {
    QProcess process;
    process.setProcessEnvironment(env_);
    // Has to come before start(): a child process modifier set later would not apply to this run.
    SetUpChild(process);
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process.start(KXTRACK_PROGRAM, list);
    TRunResult result;
    // While it waits, QProcess goes on reading both pipes into its buffers, so a child with much
    // to print does not block on a full pipe.
    if (!process.waitForFinished(kRunTimeoutMs)) {
      process.kill();
      // Waits again after the kill so that the child is gone before the QProcess object is
      // destroyed.
      process.waitForFinished();
      ADD_FAILURE() << "kxtrack did not end in time";
      return result;
    }
    // The exit code means something only after a normal exit. A crash or a deadly signal is mapped
    // to -1, so it cannot pass for a deliberate exit status.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
  }

  // Holds the inputs and outputs of one test and is removed with the fixture. Tests that count its
  // entries must reckon with cameras.conf, which the constructor puts there.
  test::TTempFolder folder_;
  QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
};

// Red outline pixels the annotated frame has and the plain scene has not,
// within `margin` pixels of the square's known place.
int OutlinePixelsNearSquare(const cv::Mat& annotated, int frameIndex, int margin) {
  // The plain scene is rendered again for the same frame, with three bytes a pixel and no row
  // padding: 320 x 240 x 3 is 230,400 bytes. The index computation below relies on that layout.
  std::vector<std::uint8_t> plain(std::size_t(kWidth) * kHeight * 3);
  dshow::RenderScene(kWidth, kHeight, frameIndex, 0, plain.data());
  const dshow::TSceneObject square = dshow::SceneGroundTruth(kWidth, kHeight, frameIndex)[kSquare];
  // Half the diagonal plus the margin, so that the circle covers the square however far it has
  // turned. For a 50 x 50 square and a margin of 6 that is about 35.4 + 6 = 41.4 pixels.
  const double reach = std::hypot(square.width, square.height) / 2 + margin;
  // Pixels are in blue, green, red order. The test is for ranges, not one exact colour, because
  // the annotated frame comes back from a lossy codec.
  const auto isRed = [](const std::uint8_t* bgr) { return bgr[2] > 170 && bgr[1] < 90 && bgr[0] < 90; };
  int count = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (std::hypot(x - square.centreX, y - square.centreY) > reach) continue;
      const std::uint8_t* was = plain.data() + (std::size_t(y) * kWidth + x) * 3;
      // A pixel that is red in the plain scene as well is not counted, so only what was drawn on
      // top of the scene adds to the result.
      if (isRed(annotated.ptr<std::uint8_t>(y) + x * 3) && !isRed(was)) ++count;
    }
  return count;
}

TEST_F(KXTrackTest, FollowsTheSquareThroughEveryFrameOfAFile) {
  const std::string clip = SceneClip("scene.avi");
  const std::string csv = PathOf("track.csv"), annotated = PathOf("annotated.avi");
  // With both outputs named, one run checks the table, the summary and the annotated video against
  // the same ground truth.
  const TRunResult run =
      Run({clip, "--rect", StartRectOfSquare(kWidth, kHeight), "--csv", csv, "--output", annotated});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.empty()) << "the table goes to the file";
  EXPECT_NE(run.err.find("kxtrack: 60 frames in "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", 0 lost"), std::string::npos) << run.err;

  const std::vector<TRow> rows = ParseTable(ReadFile(csv));
  // Fatal on purpose: the loop below indexes the rows by frame number and would read past the end
  // of a shorter table.
  ASSERT_EQ(rows.size(), std::size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const TRow& row = rows[std::size_t(i)];
    // Computed from the frame index alone, so an error in one row does not carry over to the check
    // of the next.
    const dshow::TSceneObject truth = dshow::SceneGroundTruth(kWidth, kHeight, i)[kSquare];
    SCOPED_TRACE("frame " + std::to_string(i) + ": centre " + std::to_string(row.centreX) + ", " +
                 std::to_string(row.centreY) + ", size " + std::to_string(row.width) + " x " +
                 std::to_string(row.height) + ", angle " + std::to_string(row.angle));
    EXPECT_EQ(row.frame, i);
    // The tolerance absorbs rounding in the printed time but is far smaller than the step between
    // two frames, so a table shifted by one frame would fail.
    EXPECT_NEAR(row.time, double(i) / test::kSceneVideoRate, 0.002);
    EXPECT_EQ(row.status, "found");
    EXPECT_NEAR(row.centreX, truth.centreX, 4.0);
    EXPECT_NEAR(row.centreY, truth.centreY, 4.0);
    // The box keeps to the share of the square that was selected.
    EXPECT_NEAR(std::sqrt(row.width * row.height), kStartShare * std::sqrt(truth.width * truth.height),
                0.3 * kStartShare * truth.width);
  }

  // The annotated video has every frame, with the red outline around the square.
  cv::VideoCapture video(annotated);
  ASSERT_TRUE(video.isOpened());
  cv::Mat frame;
  int decoded = 0;
  // The counter goes up after the body, so inside the loop it is the index of the frame in hand
  // and after the loop it is the number of frames read.
  for (; video.read(frame); ++decoded) {
    ASSERT_EQ(frame.cols, kWidth);
    // Samples frames 0, 15, 30 and 45. Rendering the scene again for comparison is needed only
    // there; the other frames are just counted and checked for their width.
    if (decoded % 15 == 0) {
      EXPECT_GT(OutlinePixelsNearSquare(frame, decoded, 6), 100) << "frame " << decoded;
    }
  }
  EXPECT_EQ(decoded, kFrames);
}

TEST_F(KXTrackTest, WritesTheTableToStandardOutputByDefault) {
  const std::string clip = SceneClip("short.avi", 8);
  const TRunResult run = Run({clip, "--rect", StartRectOfSquare(kWidth, kHeight)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<TRow> rows = ParseTable(run.out);
  ASSERT_EQ(rows.size(), 8u);
  // Frames are numbered from 0, so eight of them end at 7.
  EXPECT_EQ(rows.back().frame, 7);
  EXPECT_NE(run.err.find("kxtrack: 8 frames in "), std::string::npos) << run.err;
}

// Each stage of the road gets a time per frame, the annotated video's
// encoding only when there is one; without --stats none is told.
TEST_F(KXTrackTest, StatsTellEachStagesTimePerFrame) {
  const std::string clip = SceneClip("short.avi", 8);
  const std::string rect = StartRectOfSquare(kWidth, kHeight);
  const std::string annotated = PathOf("stats.avi");
  // One command line, the stages its report must name, and whether encoding may appear. An empty
  // stage list means that no report at all is expected.
  struct TCase {
    std::vector<std::string> arguments;
    std::vector<std::string> stages;
    bool encodes;
  };
  const std::vector<std::string> road = {"decode", "conversion", "frame copy", "tracker", "drawing"};
  // The encoding stage is added only for the run with --output; the check after the stage loop
  // also makes sure it is missing from the run without one.
  std::vector<std::string> withVideo = road;
  withVideo.push_back("encoding");
  for (const TCase& c : {TCase{{clip, "--rect", rect, "--stats"}, road, false},
                         TCase{{clip, "--rect", rect, "--stats", "--output", annotated}, withVideo, true},
                         TCase{{clip, "--rect", rect}, {}, false}}) {
    const TRunResult run = Run(c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto at = run.err.find("kxtrack: time per frame by stage:");
    if (c.stages.empty()) {
      EXPECT_EQ(at, std::string::npos) << run.err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << run.err;
    // Cuts the report out of the rest of standard error, from its heading to the end of the line,
    // so that words in the summary cannot satisfy the searches below.
    const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
    for (const std::string& stage : c.stages) {
      // The space on each side makes this match the whole stage name and not a part of a longer
      // word.
      const auto named = line.find(" " + stage + " ");
      ASSERT_NE(named, std::string::npos) << stage << " in: " << line;
      // Skips the name and its two spaces: for "decode" the number starts 6 + 2 = 8 characters
      // after the match. std::stod then stops at the first character that is not part of the
      // number.
      const double ms = std::stod(line.substr(named + stage.size() + 2));
      // Zero would mean that the stage was never timed or that its time was rounded away. The
      // upper bound of a second catches a wrong unit without depending on the machine's speed.
      EXPECT_GT(ms, 0.0) << stage << " in: " << line;
      EXPECT_LT(ms, 1000.0) << stage << " in: " << line;
    }
    EXPECT_EQ(line.find("encoding") != std::string::npos, c.encodes) << line;
  }
}

// The application object takes the user's locale; a German one must not
// turn the decimal points into commas, the table's separator.
TEST_F(KXTrackTest, UnderAGermanLocaleTheTableKeepsItsDecimalPoints) {
  // The locale is compiled into the test's own folder, so the system need not have it installed.
  // Where it cannot be built the test is skipped, not failed.
  if (!test::CompileGermanLocale(folder_.Path() / "locales")) GTEST_SKIP() << "localedef or de_DE sources missing";
  env_.insert("LOCPATH", QString::fromStdString((folder_.Path() / "locales").string()));
  env_.insert("LC_ALL", test::kGermanLocale);
  // The C library keeps the names of a locale loaded from LOCPATH until the
  // process ends, past a leak check's reach; not kxtrack's leak.
  env_.insert("LSAN_OPTIONS",
              QString::fromStdString("suppressions=" + Write("leaks.supp", "leak:__argz_add_sep\n").string()));
  const std::string clip = SceneClip("short.avi", 8);
  const TRunResult run = Run({clip, "--rect", StartRectOfSquare(kWidth, kHeight)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<TRow> rows = ParseTable(run.out);
  ASSERT_EQ(rows.size(), 8u) << run.out;
  EXPECT_EQ(rows[1].status, "found");
  // Row 1 is the first whose time has a fraction. Written with a comma, 0.04 would become two
  // fields and the row would already fail ParseTable's count of eight.
  EXPECT_NEAR(rows[1].time, 1.0 / test::kSceneVideoRate, 0.002) << run.out;
  EXPECT_GT(rows[1].width, 5.0) << run.out;
}

TEST_F(KXTrackTest, FollowsTheSquareOfAVirtualSceneCameraByNameOrNumber) {
  // Takes the place of the empty camera list that the fixture's constructor set, so this is the
  // only camera the child is told about.
  env_.insert("RASTOVA_VIRTUAL_CAMERAS", QString::fromStdString(
                                             Write("scene.conf",
                                                   "[VirtualCamera Tool]\nFriendlyName=Tool Scene\n"
                                                   "Source=scene\nCapability1=RGB24 320x240 30fps\n")
                                                 .string()));
  // The same camera is opened once by its friendly name and once by its place in the device list,
  // which counts from 0.
  for (const std::string device : {"Tool Scene", "0"}) {
    SCOPED_TRACE(device);
    // A live camera has no last frame, so --frames is what ends the run.
    const TRunResult run = Run({"--device", device, "--frames", "12", "--rect", StartRectOfSquare(kWidth, kHeight)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<TRow> rows = ParseTable(run.out);
    ASSERT_EQ(rows.size(), 12u);
    // Only the order is checked. Unlike a file's frames, live ones are not held here to exact
    // multiples of the frame interval.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i].time, rows[i - 1].time);
    EXPECT_NE(run.err.find("kxtrack: 12 frames in "), std::string::npos) << run.err;
  }
  // The declaration offers 320x240 only. A size the device does not give must end the run with
  // status 1, and the message has to name both sizes.
  const TRunResult unoffered = Run({"--device", "Tool Scene", "--size", "160x120", "--face"});
  EXPECT_EQ(unoffered.exitCode, 1);
  EXPECT_NE(unoffered.err.find("kxtrack: the device gives 320x240 frames, not the 160x120 asked for with --size"),
            std::string::npos)
      << unoffered.err;
}

TEST_F(KXTrackTest, FindsTheFaceOfARealPhotoAndFollowsIt) {
  const std::filesystem::path photo = test::SampleFile("messi5.jpg");
  // The photo is a download that may be absent, so its absence skips the test and says where it
  // comes from.
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " is missing (scripts/install-deps fetches it)";
  const std::string clip = PathOf("face.avi");
  test::WriteSlidingPictureVideo(clip, photo.string(), 20);
  const TRunResult run = Run({clip, "--face"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<TRow> rows = ParseTable(run.out);
  ASSERT_EQ(rows.size(), 20u);
  // A status of "found" in row 0 shows that no frame was spent on the search before tracking
  // began.
  EXPECT_EQ(rows.front().status, "found") << "the face is found in the first frame and tracked at once";
  EXPECT_EQ(run.err.find("no face"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------- bad input

struct TBadCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores, as GoogleTest requires.
  const char* name;
  std::vector<std::string> arguments;  // "CLIP" stands for a playable video
  // In the table below, 2 goes with a command line that is wrong in itself, and 1 with a
  // well-formed one whose input, device, rectangle or output turns out to be unusable.
  int exitCode;
  // Searched for anywhere in standard error, so a case may leave out the parts that vary, such as
  // the path that follows an opening quote.
  const char* message;
};

// Adds the table's cases to the fixture, so that every case gets a fresh folder and an empty
// camera list.
class KXTrackBadInputTest : public KXTrackTest, public ::testing::WithParamInterface<TBadCase> {};

TEST_P(KXTrackBadInputTest, EndsWithAClearMessageAndItsExitStatus) {
  const TBadCase& bad = GetParam();
  const std::string clip = SceneClip("clip.avi", 3);
  // The three input files are made for every case, whether it uses them or not, so the table can
  // refer to them by name.
  Write("notes.avi", "not a video at all\n");
  // The clip with its codec's tag made one that no decoder knows.
  std::string unknown = ReadFile(clip);
  // Replaces every occurrence. The new tag has the same length, so no size or offset in the file
  // shifts, and since it does not contain the old one the search always moves on.
  for (std::size_t at = unknown.find("FMP4"); at != std::string::npos; at = unknown.find("FMP4", at))
    unknown.replace(at, 4, "QQQQ");
  Write("unknown-codec.avi", unknown);
  std::vector<std::string> arguments;
  // Turns the table's placeholders into real paths, which are not known until the fixture exists.
  // "FOLDER/none.avi" loses its first seven characters and is put below the test's folder;
  // "FOLDER/" alone gives the folder itself.
  for (const std::string& argument : bad.arguments) {
    if (argument == "CLIP") arguments.push_back(clip);
    else if (argument.rfind("FOLDER/", 0) == 0) arguments.push_back(PathOf(argument.substr(7)));
    else arguments.push_back(argument);
  }
  const TRunResult run = Run(arguments);
  EXPECT_EQ(run.exitCode, bad.exitCode) << run.err;
  EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
  // The phrase belongs to the summary of a completed run, so finding it here would mean that the
  // program went on after reporting the error.
  EXPECT_EQ(run.err.find("frames per second"), std::string::npos) << "no summary of a run that never ran";
}

// Two rectangles show the edge rule. 300,200,40,30 ends at x = 340 in a frame 320 wide. 318,10,1,1
// would fit as given, but it is widened to 5 x 5 first and then ends at 323. The message of the
// unknown device case, "there are no capture devices", relies on the fixture's empty camera list.
const TBadCase kBadCases[] = {
    {"MissingFile", {"FOLDER/none.avi", "--rect", "1,1,10,10"}, 1, "kxtrack: no such file: \""},
    {"NotAVideo", {"FOLDER/notes.avi", "--face"}, 1, "kxtrack: not a video file: \""},
    {"NoDecoder", {"FOLDER/unknown-codec.avi", "--face"}, 1, "kxtrack: no decoder for codec QQQQ: \""},
    {"AFolder", {"FOLDER/", "--face"}, 1, "is a folder, not a video file"},
    {"RectOutsideTheFrame", {"CLIP", "--rect", "300,200,40,30"}, 1,
     "kxtrack: the rectangle 300,200,40,30 does not lie inside the 320x240 frame"},
    {"RectWidenedOutsideTheFrame", {"CLIP", "--rect", "318,10,1,1"}, 1,
     "kxtrack: the rectangle 318,10,5,5 does not lie inside the 320x240 frame"},
    {"UnknownDevice", {"--device", "No Such Camera", "--face"}, 1,
     "kxtrack: unknown device \"No Such Camera\"; there are no capture devices"},
    {"DeviceNumberPastTheList", {"--device", "3", "--face"}, 1, "kxtrack: unknown device \"3\""},
    {"CsvOverTheInput", {"CLIP", "--face", "--csv", "CLIP"}, 1, "is an input of this run"},
    {"UnknownOption", {"CLIP", "--face", "--fast"}, 2, "kxtrack: unknown option --fast\nTry 'kxtrack --help'"},
    {"RectOfThreeNumbers", {"CLIP", "--rect", "1,2,3"}, 2, "kxtrack: --rect wants X,Y,W,H"},
    {"RectOfZeroWidth", {"CLIP", "--rect", "1,2,0,3"}, 2, "kxtrack: --rect wants X,Y,W,H"},
    {"NegativeRect", {"CLIP", "--rect", "-1,2,3,4"}, 2, "kxtrack: --rect wants X,Y,W,H"},
    {"NoStart", {"CLIP"}, 2, "kxtrack: give --rect X,Y,W,H or --face"},
    {"BothStarts", {"CLIP", "--face", "--rect", "1,1,9,9"}, 2, "kxtrack: give --rect or --face, not both"},
    {"NoInput", {"--face"}, 2, "kxtrack: give a video file or --device"},
    {"TwoInputs", {"CLIP", "--device", "0", "--face"}, 2, "kxtrack: give a video file or --device, not both"},
    {"OptionWithoutValue", {"CLIP", "--face", "--csv"}, 2, "kxtrack: --csv needs a value"},
    {"ZeroFrames", {"CLIP", "--face", "--frames", "0"}, 2, "kxtrack: --frames wants a whole number from 1"},
    {"OutputNotAVideoName", {"CLIP", "--face", "--output", "FOLDER/out.txt"}, 2,
     "kxtrack: --output wants a file ending in .avi"},
    {"UnknownCodec", {"CLIP", "--face", "--output", "FOLDER/out.mkv", "--codec", "vp9"}, 2,
     "kxtrack: --codec wants one of "},
    {"CodecWithoutOutput", {"CLIP", "--face", "--codec", "mpeg4"}, 2, "--codec and --quality apply to --output only"},
    {"QualityOutOfRange", {"CLIP", "--face", "--output", "FOLDER/out.mkv", "--quality", "101"}, 2,
     "kxtrack: --quality wants a whole number from 1 to 100"},
    {"CodecTheContainerCannotHold", {"CLIP", "--rect", "1,1,9,9", "--output", "FOLDER/out.mp4", "--codec", "ffv1"},
     1, "the mp4 container cannot hold ffv1"},
};

// Names each case after its table entry, so a failure shows the case and not just an index.
INSTANTIATE_TEST_SUITE_P(Cases, KXTrackBadInputTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KXTrackTest, HelpDocumentsEveryOption) {
  const TRunResult run = Run({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  // "Exit status" is no option but a text the help must contain as well. It is all looked for on
  // standard output, since help that was asked for is the result of the run.
  for (const char* option : {"--rect", "--face", "--device", "--size", "--csv", "--output", "--frames",
                             "--progress", "--quiet", "--stats", "--version", "--list-devices", "Exit status"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// One output file, the options that go with it and the codec the summary must report. Without
// options, the codec follows from the file's ending.
struct TCodecCase {
  const char* name;
  const char* file;
  std::vector<std::string> options;
  const char* codec;  // as the summary names it
};

class KXTrackCodecTest : public KXTrackTest, public ::testing::WithParamInterface<TCodecCase> {};

TEST_P(KXTrackCodecTest, WritesTheAnnotatedVideoWithTheCodecAskedFor) {
  const std::string clip = SceneClip("scene.avi", 10);
  const std::string annotated = PathOf(GetParam().file);
  std::vector<std::string> arguments{clip, "--rect", StartRectOfSquare(kWidth, kHeight), "--output", annotated};
  // Put after the fixed arguments, so a case with no options runs exactly the plain command line.
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const TRunResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("annotated video written to " + annotated + " (" + GetParam().codec + ")"),
            std::string::npos)
      << run.err;
  cv::VideoCapture video(annotated);
  ASSERT_TRUE(video.isOpened());
  int frames = 0;
  // Decodes the file to its end instead of believing a frame count in its header, so frames
  // missing at the end are noticed.
  for (cv::Mat frame; video.read(frame);) ++frames;
  EXPECT_EQ(frames, 10);
}

// Two cases write out.mkv. They do not meet, because each test has a folder of its own.
INSTANTIATE_TEST_SUITE_P(Codecs, KXTrackCodecTest,
                         ::testing::Values(TCodecCase{"MatroskaDefault", "out.mkv", {}, "h264"},
                                           TCodecCase{"Mp4Default", "out.mp4", {}, "h264"},
                                           TCodecCase{"AviDefault", "out.avi", {}, "mpeg4"},
                                           TCodecCase{"LosslessInMatroska", "out.mkv", {"--codec", "ffv1"}, "ffv1"},
                                           TCodecCase{"MjpegInAvi", "out.avi", {"--codec", "mjpeg"}, "mjpeg"},
                                           TCodecCase{"Mpeg4InMov", "out.mov", {"--codec", "mpeg4"}, "mpeg4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KXTrackTest, QualityTradesSizeForPicture) {
  const std::string clip = SceneClip("scene.avi", 10);
  const std::string rect = StartRectOfSquare(kWidth, kHeight);
  for (const char* codec : {"mpeg4", "h264", "mjpeg"}) {
    // Index 0 holds the size at quality 5 and index 1 the size at 95, in the same order as the
    // qualities below.
    std::uintmax_t sizes[2] = {};
    const char* qualities[2] = {"5", "95"};
    for (int i = 0; i < 2; ++i) {
      // Quality and codec are both in the name, since the six runs share one folder. Matroska is
      // used throughout so that the container is the same for all three codecs.
      const std::string out = PathOf(std::string("q") + qualities[i] + codec + ".mkv");
      const TRunResult run = Run({clip, "--rect", rect, "--output", out, "--codec", codec, "--quality", qualities[i]});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      sizes[i] = std::filesystem::file_size(out);
    }
    // Asks for more than double, so a small chance difference does not pass: 10,000 bytes at
    // quality 5 need over 20,000 at 95.
    EXPECT_LT(sizes[0] * 2, sizes[1]) << codec << ": quality 5 gives " << sizes[0] << " bytes, 95 gives " << sizes[1];
  }
}

TEST_F(KXTrackTest, ACopyWithoutTheDrawingModuleSaysSoOnceAndStillTracks) {
  // A folder with nothing in it but the two files copied below. The drawing module is left out on
  // purpose, which makes the program look for it in vain.
  const std::filesystem::path bin = folder_.Path() / "copy" / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path program = bin / "kxtrack";
  // copy_file carries the permissions over, so the copy can be executed.
  std::filesystem::copy_file(KXTRACK_PROGRAM, program);
  std::filesystem::copy_file(std::filesystem::path(KXTRACK_PROGRAM).parent_path() / "kxvision.dll",
                             bin / "kxvision.dll");
  const std::string clip = SceneClip("scene.avi", 10);
  // Started by hand because Run always starts KXTRACK_PROGRAM, and here the copy has to run.
  QProcess process;
  process.setProcessEnvironment(env_);
  process.start(QString::fromStdString(program.string()),
                {QString::fromStdString(clip), "--rect", QString::fromStdString(StartRectOfSquare(kWidth, kHeight)),
                 "--output", QString::fromStdString(PathOf("plain.mkv"))});
  ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
  const std::string err = process.readAllStandardError().toStdString();
  ASSERT_EQ(process.exitCode(), 0) << err;
  const std::string warning = "kxtrack: the drawing module kxvector.so was found neither next to kxtrack";
  const auto first = err.find(warning);
  ASSERT_NE(first, std::string::npos) << err;
  // Starts one character past the first match, so it finds only a second warning. With ten frames
  // to draw on, a warning for each frame would show up here.
  EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << "said once";
  const std::vector<TRow> rows = ParseTable(process.readAllStandardOutput().toStdString());
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.back().status, "found");
}

TEST_F(KXTrackTest, VersionIsOneLine) {
  const TRunResult run = Run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // Compares the whole output, including the single newline at its end, so extra text before or
  // after the version fails.
  EXPECT_EQ(run.out, std::string("kxtrack ") + RASTOVA_VERSION + "\n");
}

TEST_F(KXTrackTest, ProgressShowsOnlyWhenAskedOffATerminal) {
  const std::string clip = SceneClip("scene.avi");
  const std::string rect = StartRectOfSquare(kWidth, kHeight);
  // The child's standard error is a pipe to QProcess, so without --progress this run shows the
  // behaviour away from a terminal.
  const TRunResult plain = Run({clip, "--rect", rect});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << "standard error is a pipe here: no progress line";
  EXPECT_EQ(plain.err.find("frame="), std::string::npos) << plain.err;

  const TRunResult shown = Run({clip, "--rect", rect, "--progress"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // Each progress update begins with a carriage return and overwrites the one before, so all of
  // them are in the captured text. rfind picks the final one.
  const std::string last = "\rframe=    60 fps=";
  const auto at = shown.err.rfind(last);
  ASSERT_NE(at, std::string::npos) << shown.err;
  // Leaves out the carriage return in front and the newline behind. Both positions count from the
  // match: the text starts at at + 1 and is (newline - at - 1) characters long.
  const std::string line = shown.err.substr(at + 1, shown.err.find('\n', at) - at - 1);
  // The time is that of the last frame, not the length of the clip: frame 59 at 25 frames a second
  // is 59 / 25 = 2.36 s, where the whole clip would be 2.40 s.
  EXPECT_NE(line.find(" time=00:00:02.36 100%"), std::string::npos) << line;
  EXPECT_NE(shown.err.find("kxtrack: 60 frames in "), std::string::npos);

  const TRunResult quiet = Run({clip, "--rect", rect, "--quiet"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // --quiet silences standard error only; the table still has to arrive in full.
  EXPECT_EQ(ParseTable(quiet.out).size(), std::size_t(kFrames));
}

TEST_F(KXTrackTest, DashReadsTheVideoFromStandardInputAndWritesTheTableToStandardOutput) {
  const std::string clip = SceneClip("scene.avi");
  QProcess process;
  process.setProcessEnvironment(env_);
  // If "-" were taken for a file name, the file would be created in the working directory. Setting
  // that to the test's folder is what gives the check for such a file its meaning.
  process.setWorkingDirectory(QString::fromStdString(folder_.Path().string()));
  process.setStandardInputFile(QString::fromStdString(clip));
  process.start(KXTRACK_PROGRAM, {"-", "--rect", QString::fromStdString(StartRectOfSquare(kWidth, kHeight)),
                                  "--csv", "-"});
  ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
  const std::string err = process.readAllStandardError().toStdString();
  ASSERT_EQ(process.exitCode(), 0) << err;
  const std::vector<TRow> rows = ParseTable(process.readAllStandardOutput().toStdString());
  ASSERT_EQ(rows.size(), std::size_t(kFrames));
  EXPECT_EQ(rows.back().status, "found");
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "-")) << "no file is named \"-\"";
  // That line reports a table file, and here the table went to standard output.
  EXPECT_EQ(err.find("table written to"), std::string::npos) << err;
}

TEST_F(KXTrackTest, StandardInputThatIsNoVideoSaysSo) {
  QProcess process;
  process.setProcessEnvironment(env_);
  process.setStandardInputFile(QString::fromStdString(Write("notes.txt", "no video\n").string()));
  process.start(KXTRACK_PROGRAM, {"-", "--face"});
  ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
  // Status 1, not 2: the command line is well formed and it is the input that is bad.
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_NE(process.readAllStandardError().toStdString().find("kxtrack: not a video file: standard input"),
            std::string::npos);
}

TEST_F(KXTrackTest, InterruptFinishesTheOutputsAndExitsWith130) {
  env_.insert("RASTOVA_VIRTUAL_CAMERAS",
              QString::fromStdString(Write("scene.conf", "[VirtualCamera Demo]\nFriendlyName=Demo\nSource=scene\n"
                                                         "Capability1=RGB24 320x240 30fps\n")
                                         .string()));
  const std::string csv = PathOf("live.csv"), annotated = PathOf("live.mkv");
  QProcess process;
  process.setProcessEnvironment(env_);
  process.start(KXTRACK_PROGRAM, {"--device", "Demo", "--rect", QString::fromStdString(StartRectOfSquare(kWidth, kHeight)),
                                  "--csv", QString::fromStdString(csv), "--output", QString::fromStdString(annotated)});
  ASSERT_TRUE(process.waitForStarted());
  // Some frames first, so that the outputs have something to complete; the
  // table grows in its temporary file beside its name until then.
  const auto rowsSoFar = [&] {
    // The temporary file's name goes on after the prefix with a part the test does not know, so
    // the folder is searched. Zero is returned as long as the file does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      if (entry.path().filename().string().rfind(".live.csv.", 0) == 0) return Lines(ReadFile(entry.path())).size();
    }
    return std::size_t(0);
  };
  // Polls for up to 200 x 50 ms = 10 s. Six lines are the header and five rows, which is where the
  // check for at least five rows further down comes from.
  for (int i = 0; i < 200 && rowsSoFar() < 6; ++i) QThread::msleep(50);
  // A result of 0 shows that the process was still there to receive the signal, so the exit status
  // below is its answer to the interrupt.
  ASSERT_EQ(kill(pid_t(process.processId()), SIGINT), 0);
  ASSERT_TRUE(process.waitForFinished(kRunTimeoutMs));
  const std::string err = process.readAllStandardError().toStdString();
  // A normal exit means that the program dealt with the signal itself; a default SIGINT would be
  // reported as a crash.
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // The shell's convention for an end by signal: 128 plus the signal's number, and SIGINT is 2.
  EXPECT_EQ(process.exitCode(), 130) << err;

  const std::vector<TRow> rows = ParseTable(ReadFile(csv));
  ASSERT_GE(rows.size(), 5u);
  EXPECT_NE(err.find("kxtrack: interrupted after " + std::to_string(rows.size()) + " frames\n"), std::string::npos)
      << err;
  cv::VideoCapture video(annotated);
  ASSERT_TRUE(video.isOpened()) << "the annotated video was completed";
  int frames = 0;
  for (cv::Mat frame; video.read(frame);) ++frames;
  // The message, the table and the video must all tell the same number of frames, so a frame
  // written to one output and not to the other would be caught.
  EXPECT_EQ(frames, int(rows.size()));
}

// ---------------------------------------------------------------- outputs

// Outputs are complete or not there: whatever goes wrong, a file that was
// at an output's name before the run is left as it was, and the run says so.
class KXTrackOutputTest : public KXTrackTest {
protected:
  // Puts a file with known contents at an output's name and returns its path, so a test can tell
  // afterwards whether a run touched it.
  std::string Existing(const std::string& name) { return Write(name, kOld).string(); }
  static constexpr const char* kOld = "what was there before\n";
  // Runs with every file the child writes limited to `bytes`.
  TRunResult RunWithFileSizeLimit(const std::vector<std::string>& arguments, rlim_t bytes) {
    // Passed through a member because Run calls SetUpChild itself and takes no such argument. It
    // goes back to 0 afterwards so that a later run in the same test is not limited.
    fileSizeLimit_ = bytes;
    TRunResult result = Run(arguments);
    fileSizeLimit_ = 0;
    return result;
  }
  void SetUpChild(QProcess& process) override {
    if (fileSizeLimit_ == 0) return;
    // A local copy, so that the lambda carries the number itself and needs nothing from the
    // fixture when it runs in the child.
    const rlim_t bytes = fileSizeLimit_;
    process.setChildProcessModifier([bytes] {
      // By default a write past the limit kills the process with SIGXFSZ. An ignored signal stays
      // ignored across exec, so the program gets an error from the write instead, much as it would
      // on a full disk.
      std::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limit are the same, so the program could not raise its own limit again
      // without privileges.
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
  }

private:
  // 0 stands for no limit, the state in which Run behaves as in the base fixture.
  rlim_t fileSizeLimit_ = 0;
};

TEST_F(KXTrackOutputTest, AnOutputThatIsTheSourceOfAFileCameraIsRefused) {
  const std::string clip = SceneClip("clip.avi", 3);
  const auto size = std::filesystem::file_size(clip);
  // The clip reaches the program only through the camera's declaration and not on the command
  // line, so comparing the arguments with each other would not reveal the clash.
  env_.insert("RASTOVA_VIRTUAL_CAMERAS",
              QString::fromStdString(Write("clip.conf", "[VirtualCamera Clip]\nFriendlyName=Clip\nSource=file\nFile=" +
                                                            clip + "\n")
                                         .string()));
  const TRunResult run = Run({"--device", "Clip", "--frames", "3", "--face", "--output", clip});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("\"" + clip + "\" is an input of this run"), std::string::npos) << run.err;
  // The size is taken before the run and compared after it, which shows that the clip was not cut
  // short or replaced by an encoded video.
  EXPECT_EQ(std::filesystem::file_size(clip), size);
}

TEST_F(KXTrackOutputTest, BothOutputsNamingOneFileAreRefusedBeforeAnythingIsWritten) {
  const std::string clip = SceneClip("clip.avi", 3);
  const std::string same = Existing("same.avi");
  // The two names differ as text, one having "./" in it, yet mean the same file, so a plain string
  // comparison would miss it. The ending .avi keeps --output from being refused for its name
  // instead.
  const TRunResult run = Run({clip, "--face", "--csv", same, "--output", PathOf("./same.avi")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("--csv and --output both name"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("table written to"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(same), kOld);
}

TEST_F(KXTrackOutputTest, AFailedRunLeavesTheOldTableAsItWas) {
  const std::string clip = SceneClip("clip.avi", 3);
  const std::string table = Existing("keep.csv");
  // The rectangle ends at 300 + 40 = 340, outside the 320 pixel frame, so the run fails after its
  // command line has been accepted.
  const TRunResult run = Run({clip, "--rect", "300,200,40,30", "--csv", table});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("nothing was written to \"" + table + "\"; what was there stays as it was"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(table), kOld);
  // The three are cameras.conf from the fixture, clip.avi and keep.csv. A test that writes another
  // file into the folder has to change this number.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 3) << "no temporary file is left";
}

TEST_F(KXTrackOutputTest, ALinkAtAnOutputsNameIsReplacedNotFollowed) {
  const std::string clip = SceneClip("clip.avi", 3);
  const std::string victim = Existing("victim.csv");
  const std::string link = PathOf("planted.csv");
  // If the program opened the link for writing, the table would end up in the victim file. Putting
  // a finished file in the link's place leaves the victim alone.
  std::filesystem::create_symlink(victim, link);
  const TRunResult run = Run({clip, "--rect", StartRectOfSquare(kWidth, kHeight), "--csv", link});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(victim), kOld);
  // The name must now belong to a regular file that holds the table of all three frames.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ParseTable(ReadFile(link)).size(), 3u);
}

TEST_F(KXTrackOutputTest, AFullDiskLeavesTheOldVideoAndSaysNothingWasWritten) {
  const std::string clip = SceneClip("clip.avi");
  const std::string video = Existing("annotated.avi");
  // The limit of 16 KiB applies to each file the child writes, not to their sum. The clip was
  // written before by the test process, which has no such limit.
  const TRunResult run = RunWithFileSizeLimit({clip, "--rect", StartRectOfSquare(kWidth, kHeight), "--output", video,
                                               "--csv", PathOf("table.csv")},
                                              16 * 1024);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write the video"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("annotated video written"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(video), kOld);
  // The outputs stand or fall together: when the video fails, the table is not put in place
  // either.
  EXPECT_FALSE(std::filesystem::exists(PathOf("table.csv")));
}

// A file run stopped half way is no result; the stop ends it at once. The
// clip is long enough to be still running when the signal comes: kxtrack
// runs it at some 400 frames a second.
TEST_F(KXTrackOutputTest, AnInterruptedRunLeavesTheOldFiles) {
  const std::string clip = SceneClip("clip.avi", 1500);
  const std::string table = Existing("keep.csv");
  // Both ways of asking a program to stop are tried: SIGINT, number 2, gives status 130 and
  // SIGTERM, number 15, gives 143.
  for (const int signal : {SIGINT, SIGTERM}) {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start(KXTRACK_PROGRAM, {QString::fromStdString(clip), "--face", "--csv", QString::fromStdString(table)});
    ASSERT_TRUE(process.waitForStarted());
    // Here the wait is expected to time out. It gives the run 1.5 s to get under way; at 400
    // frames a second the 1500 frames take about 3.75 s.
    ASSERT_FALSE(process.waitForFinished(1500)) << "the run ended before it could be interrupted";
    ::kill(pid_t(process.processId()), signal);
    // Much shorter than the usual time limit, as the program is supposed to stop at once and not
    // to work through the rest of the clip.
    ASSERT_TRUE(process.waitForFinished(5000)) << "the stop was not honoured";
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 128 + signal) << err;
    EXPECT_NE(err.find("kxtrack: interrupted after "), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was written to"), std::string::npos) << err;
    EXPECT_EQ(err.find("table written to"), std::string::npos) << err;
    // Checked in both rounds on the same file, so the second signal also starts from an untouched
    // table.
    EXPECT_EQ(ReadFile(table), kOld);
  }
}

// Listing stays linear in the declarations, and a refused one is said on
// standard error, not only in the library's debug log.
TEST_F(KXTrackOutputTest, TenThousandDeclaredCamerasListAndARefusedOneIsSaid) {
  std::string declarations;
  for (int i = 0; i < 10'000; ++i) {
    declarations += "[VirtualCamera " + std::to_string(i) + "]\nFriendlyName=Camera " + std::to_string(i) +
                    "\nCapability1=YUY2 320x240 30fps\n";
  }
  // No new section starts here, so this line belongs to the last camera, number 9999. Its first
  // capability is valid, and the camera must therefore stay in the list although the second is
  // refused.
  declarations += "Capability2=YUY2 99999x480 30fps\n";
  env_.insert("RASTOVA_VIRTUAL_CAMERAS", QString::fromStdString(Write("many.conf", declarations).string()));
  const TRunResult run = Run({"--list-devices"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  // Also makes lines.back() valid below. Warnings go to standard error, so nothing but the cameras
  // is counted here.
  ASSERT_EQ(lines.size(), 10'000u);
  EXPECT_EQ(lines.back(), "9999: Camera 9999");
  EXPECT_NE(run.err.find("kxtrack: Virtual camera \"Camera 9999\": capability \"YUY2 99999x480 30fps\" refused"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace rastova
