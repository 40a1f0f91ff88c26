// Crossbars and tuners: a V4L2 card's tuner over the channel table, and a
// virtual card whose inputs and channels each show their own picture.

#include <algorithm>
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "TestVideo.h"
#include "platform/dshow/ChannelTable.h"
#include "platform/win/IniFile.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::TCaptureGraph;
using testing::TFakeNode;
using testing::TFakeV4l2;
using testing::WaitFor;

constexpr std::uint32_t kUnitsPerMhz = 16;  // V4L2 TV frequencies count 62.5 kHz

// Searches through a builder of its own that has no graph set; null category and type leave the
// search unrestricted. The result is empty when nothing is found, so callers assert it before use.
template <class I>
TComPtr<I> FindOnDevice(IBaseFilter* device) {
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<I> found;
  builder->FindInterface(nullptr, nullptr, device, I::iid, found.PutVoid());
  return found;
}

class AnalogFrontEndTest : public ::testing::Test {
protected:
  // Replaces the whole file. The temporary stream closes it at the end of the statement, so the
  // text is on disk before a device is bound.
  void Declare(const std::string& text) { std::ofstream(configFile_) << text; }

  // Puts a one-node fake in place of the empty one that devices_ installed, and returns it so that
  // a test can read back what was tuned. `stations` are in 62.5 kHz units; with none, no frequency
  // has a signal.
  std::shared_ptr<TFakeV4l2> PlugTvCard(std::vector<std::uint32_t> stations) {
    TFakeNode card;
    card.card = "TV Card";
    testing::TFakeFormat format;
    format.sizes = {{16, 8}};
    format.intervals = {{1, 25}};
    card.formats = {format};
    card.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER}, {"Composite", V4L2_INPUT_TYPE_CAMERA}};
    card.tuner.stations = std::move(stations);
    // 1076 / 16 = 67.25 MHz.
    card.tuner.frequency = 1076;  // channel 4 of the broadcast plan
    auto fake = std::make_shared<TFakeV4l2>(std::vector<TFakeNode>{card});
    SetV4l2SystemForTesting(fake);
    return fake;
  }

  // The order matters: each member's initialiser uses the one before it. Destruction runs
  // backwards, so the declared devices are cleared while the folder with their file still exists.
  rastova::test::TTempFolder folder_;
  std::string configFile_ = (folder_.Path() / "cameras.conf").string();
  testing::TDeclaredDevicesOnly devices_{configFile_};
};

TEST_F(AnalogFrontEndTest, AV4l2TunerTunesChannelsToTheirFrequencies) {
  auto fake = PlugTvCard({});
  auto device = BindDevice("TV Card");
  auto tuner = FindOnDevice<IAMTVTuner>(device.Get());
  ASSERT_TRUE(tuner);
  LONG lowest = 0, highest = 0;
  ASSERT_EQ(tuner->ChannelMinMax(&lowest, &highest), S_OK);
  EXPECT_EQ(lowest, 2);
  EXPECT_EQ(highest, 69);
  LONG channel = 0, video = 0, audio = 0;
  ASSERT_EQ(tuner->get_Channel(&channel, &video, &audio), S_OK);
  EXPECT_EQ(channel, 4);  // read from the card's frequency
  EXPECT_EQ(video, -1);
  EXPECT_EQ(audio, -1);
  // 175.25 * 16 = 2804 and 471.25 * 16 = 7540 are whole numbers, so the casts below cut nothing
  // off.
  ASSERT_EQ(tuner->put_Channel(7, -1, -1), S_OK);
  EXPECT_EQ(fake->Frequency(), std::uint32_t(175.25 * kUnitsPerMhz));
  ASSERT_EQ(tuner->put_Channel(14, -1, -1), S_OK);
  EXPECT_EQ(fake->Frequency(), std::uint32_t(471.25 * kUnitsPerMhz));
  tuner->get_Channel(&channel, &video, &audio);
  EXPECT_EQ(channel, 14);
  EXPECT_EQ(tuner->put_Channel(70, -1, -1), E_INVALIDARG);
  EXPECT_EQ(tuner->put_Channel(1, -1, -1), E_INVALIDARG);
  tuner->get_Channel(&channel, &video, &audio);
  EXPECT_EQ(channel, 14);  // a refused channel changes nothing
}

TEST_F(AnalogFrontEndTest, AutoTuneReportsASignalOnlyWhereThereIsOneAndFindsADriftedStation) {
  const std::uint32_t channel5 = std::uint32_t(77.25 * kUnitsPerMhz);
  // Channel 3's station sits 0.2 MHz above its carrier; channel 5 is empty.
  const std::uint32_t drifted = std::uint32_t(61.25 * kUnitsPerMhz) + 3;
  auto fake = PlugTvCard({drifted});
  auto tuner = FindOnDevice<IAMTVTuner>(BindDevice("TV Card").Get());
  ASSERT_TRUE(tuner);
  // Channel 3 is tuned to 980 units while the station sits at 983.
  ASSERT_EQ(tuner->put_Channel(3, -1, -1), S_OK);
  LONG strength = -1;
  tuner->SignalPresent(&strength);
  EXPECT_EQ(strength, AMTUNER_NOSIGNAL);  // the carrier itself is off the station
  LONG found = -1;
  ASSERT_EQ(tuner->AutoTune(3, &found), S_OK);
  EXPECT_EQ(found, AMTUNER_SIGNALPRESENT);
  // Two units are allowed either way, so 981 to 985 pass: the search has to reach the station but
  // need not hit it exactly.
  EXPECT_LE(std::abs(int(fake->Frequency()) - int(drifted)), 2);
  ASSERT_EQ(tuner->AutoTune(5, &found), S_OK);
  EXPECT_EQ(found, AMTUNER_NOSIGNAL);
  EXPECT_EQ(fake->Frequency(), channel5);  // back on the carrier when nothing was found
  EXPECT_EQ(tuner->AutoTune(99, &found), E_INVALIDARG);
  EXPECT_EQ(found, AMTUNER_NOSIGNAL);
}

TEST_F(AnalogFrontEndTest, TheChannelTableComesFromTheConfiguration) {
  // Only 21 and 22 survive: `bad` is no channel number, -5 no usable frequency and `lots` no
  // number at all. The table replaces the broadcast plan rather than adding to it, which is why
  // channel 4 is refused below.
  Declare("[TunerChannels]\n21=471.25\n22=479.25\nbad=1\n23=-5\n24=lots\n");
  auto fake = PlugTvCard({std::uint32_t(479.25 * kUnitsPerMhz)});
  auto tuner = FindOnDevice<IAMTVTuner>(BindDevice("TV Card").Get());
  ASSERT_TRUE(tuner);
  LONG lowest = 0, highest = 0;
  tuner->ChannelMinMax(&lowest, &highest);
  EXPECT_EQ(lowest, 21);
  EXPECT_EQ(highest, 22);
  LONG found = -1;
  ASSERT_EQ(tuner->AutoTune(22, &found), S_OK);
  EXPECT_EQ(found, AMTUNER_SIGNALPRESENT);
  EXPECT_EQ(fake->Frequency(), std::uint32_t(479.25 * kUnitsPerMhz));
  EXPECT_EQ(tuner->put_Channel(4, -1, -1), E_INVALIDARG);  // not in this table
}

TEST(ChannelTableTest, TheBroadcastPlanAndParsedTablesAreOrderedByChannel) {
  const auto plan = BroadcastChannelTable();
  // Channels 2 to 69 make 68 entries, so channel n sits at index n - 2.
  ASSERT_EQ(plan.size(), 68u);
  EXPECT_EQ(plan.front().channel, 2);
  EXPECT_EQ(plan.front().hertz, 55'250'000u);
  EXPECT_EQ(plan[3].hertz, 77'250'000u);  // channel 5, after the gap
  EXPECT_EQ(plan.back().hertz, 801'250'000u);
  // Channel 9 stands first in the text to show the sorting; the empty value and 99999 MHz are
  // dropped, which leaves 3 and 9.
  const auto parsed = ParseChannelTable(win::TIniFile::Parse("[TunerChannels]\n9=203.25\n3=55.25\n4=\n5=99999\n"));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].channel, 3);
  EXPECT_EQ(parsed[1].hertz, 203'250'000u);
}

// Mean absolute difference of two frames of equal size.
double Difference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // No real difference is negative, so -1 fails the comparisons below instead of letting an empty
  // or mismatched frame pass as different.
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// The largest standard deviation of one colour channel of a 24-bit frame.
double Spread(const std::vector<BYTE>& frame) {
  // Each colour is measured by itself: a solid red frame mixes bytes 0 and 255, yet no single
  // colour varies, so the result is 0. Rows must have no padding, which holds for 64 pixels * 3 =
  // 192 bytes, a multiple of four.
  double largest = 0;
  const std::size_t pixels = frame.size() / 3;
  for (std::size_t channel = 0; channel < 3; ++channel) {
    double mean = 0, squares = 0;
    for (std::size_t i = channel; i < frame.size(); i += 3) mean += frame[i];
    mean /= double(pixels);
    for (std::size_t i = channel; i < frame.size(); i += 3) squares += (frame[i] - mean) * (frame[i] - mean);
    largest = std::max(largest, std::sqrt(squares / double(pixels)));
  }
  return largest;
}

// A frame delivered after the call, so that it shows what was routed.
std::vector<BYTE> NextFrame(TCaptureGraph& g) {
  // Waits for two more deliveries, because the first may have been under way when the input
  // changed. A timeout only records a failure, and the latest frame is still returned.
  const LONG seen = g.Delivered();
  EXPECT_TRUE(WaitFor([&] { return g.Delivered() >= seen + 2; }));
  return g.CurrentFrame();
}

TEST_F(AnalogFrontEndTest, EachVirtualInputAndChannelShowsItsOwnPicture) {
  const std::string clip = (folder_.Path() / "red-green-blue.avi").string();
  ASSERT_TRUE(testing::WriteColourCycleVideo(clip, 64, 48, 3, 25));
  Declare("[VirtualCamera]\nFriendlyName=TV\nCapability=RGB24 64x48 100fps\n"
          "CrossbarInput1=1 Video Tuner\nCrossbarInput2=2 Video Composite\nCrossbarInput2File=" + clip +
          "\nCrossbarInput3=3 Video SVideo\nTunerChannel1=4\nTunerChannel2=7 nosignal\n");
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("TV"), MEDIASUBTYPE_RGB24);
  auto crossbar = FindOnDevice<IAMCrossbar>(g.capture.Get());
  auto tuner = FindOnDevice<IAMTVTuner>(g.capture.Get());
  ASSERT_TRUE(crossbar && tuner);
  ASSERT_EQ(g.control->Run(), S_OK);

  // No route or channel has been set yet, so this frame is expected from the first input on its
  // first channel.
  const std::vector<BYTE> channel4 = NextFrame(g);
  ASSERT_EQ(tuner->put_Channel(7, -1, -1), S_OK);
  const std::vector<BYTE> snow = NextFrame(g);
  // Inputs count from 0 here, so 1 is CrossbarInput2, the file, and 2 below is CrossbarInput3.
  ASSERT_EQ(crossbar->Route(0, 1), S_OK);
  const std::vector<BYTE> file = NextFrame(g);
  ASSERT_EQ(crossbar->Route(0, 2), S_OK);
  const std::vector<BYTE> sVideo = NextFrame(g);
  g.control->Stop();

  // The file's frames are one solid colour each; snow is spread wide and
  // changes everywhere; the scenes differ from each other.
  EXPECT_LT(Spread(file), 12.0);
  EXPECT_GT(Spread(snow), 25.0);
  // Difference gives -1 for missing frames, so these checks also prove that frames arrived with
  // equal sizes.
  EXPECT_GT(Difference(channel4, snow), 20.0);
  EXPECT_GT(Difference(channel4, file), 20.0);
  EXPECT_GT(Difference(channel4, sVideo), 10.0);
  EXPECT_GT(Difference(sVideo, file), 20.0);
}

}  // namespace
}  // namespace rastova::dshow
