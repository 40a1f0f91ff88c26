// Recording through a compressor of the video compressor category: the
// category lists what this FFmpeg can encode, and a file recorded through
// each compressor holds that codec's stream, with its key frames marked,
// and plays back frame for frame.

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/capture/kxDS.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::Camera;
using test::Capability;
using test::PumpUntil;

struct TCodecCase {
  const char* test;
  const char* name;  // the compressor's friendly name
  AVCodecID codec;
  const char* extension;
  bool intraOnly;  // every frame a key frame
};

// MPEG-4 and H.264 have two rows because a row is one pairing of codec and container. The order
// matters as well: the category test takes the names in order of first appearance and expects the
// enumerator to give the same order, so a row for a new compressor belongs where the category
// lists it.
const TCodecCase kCodecs[] = {
    {"MjpegAvi", "MJPEG Compressor", AV_CODEC_ID_MJPEG, ".avi", true},
    {"Mpeg4Avi", "MPEG-4 Part 2 Compressor", AV_CODEC_ID_MPEG4, ".avi", false},
    {"Ffv1Avi", "FFV1 Lossless Compressor", AV_CODEC_ID_FFV1, ".avi", false},
    {"H264Avi", "H.264 Compressor", AV_CODEC_ID_H264, ".avi", false},
    {"Mpeg4Asf", "MPEG-4 Part 2 Compressor", AV_CODEC_ID_MPEG4, ".asf", false},
    {"H264Asf", "H.264 Compressor", AV_CODEC_ID_H264, ".asf", false},
};

// The friendly names the video compressor category lists, in order.
std::vector<std::string> ListedCompressors() {
  std::vector<std::string> names;
  TComPtr<IEnumMoniker> monikers;
  auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  // An empty category answers S_FALSE, which is a success code, and gives no enumerator. The
  // comparison is therefore with S_OK, as SUCCEEDED would let the loop below call through an empty
  // pointer.
  if (devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, monikers.Put(), 0) != S_OK) return names;
  IMoniker* next = nullptr;
  while (monikers->Next(1, &next, nullptr) == S_OK) {
    // Next hands out a reference that is already counted. Attach adopts it, so the moniker is
    // released at the end of each pass.
    auto moniker = TComPtr<IMoniker>::Attach(next);
    TComPtr<IPropertyBag> bag;
    VARIANT value;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) &&
        SUCCEEDED(bag->Read("FriendlyName", &value, nullptr))) {
      names.push_back(value.bstrVal);
    }
  }
  return names;
}

// The compressor the category lists under `name`, bound as an embedding
// program binds it; empty when there is none.
TComPtr<IBaseFilter> BindCompressor(const std::string& name) {
  TComPtr<IEnumMoniker> monikers;
  auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  if (devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, monikers.Put(), 0) != S_OK) return {};
  const std::vector<std::string> names = ListedCompressors();
  // Names and monikers are walked in step, so the position in the list selects the moniker. Next
  // comes before the name comparison because an entry that is passed over must be consumed too: to
  // reach the third name, Next is called three times.
  for (const std::string& listed : names) {
    IMoniker* next = nullptr;
    if (monikers->Next(1, &next, nullptr) != S_OK) break;
    auto moniker = TComPtr<IMoniker>::Attach(next);
    if (listed != name) continue;
    TComPtr<IBaseFilter> filter;
    moniker->BindToObject(nullptr, nullptr, IBaseFilter::iid, filter.PutVoid());
    return filter;
  }
  return {};
}

// What a file's first video stream holds, read with FFmpeg.
struct TStreamFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int packets = 0;
  int keyPackets = 0;
  bool startsWithKey = false;
};

TStreamFacts ReadStream(const std::string& file) {
  TStreamFacts facts;
  AVFormatContext* format = nullptr;
  // A file that does not open gives the default facts, no codec and no packets, so the caller's
  // codec comparison fails instead of this helper.
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return facts;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream >= 0) {
    facts.codec = format->streams[stream]->codecpar->codec_id;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream) {
        // The flag test is narrowed to a bool so that adding it to keyPackets below counts 0 or 1,
        // whatever bit the flag occupies.
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        // This must run before the packet count is raised, since a count of zero is what
        // identifies the first packet.
        if (facts.packets == 0) facts.startsWithKey = key;
        facts.keyPackets += key;
        ++facts.packets;
      }
      // av_read_frame gives a new reference on each call, so packets of other streams have to be
      // released here as well.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return facts;
}

constexpr int kWidth = 160, kHeight = 120;

class EngineCodecTest : public test::CaptureTest {
protected:
  void SetUp() override {
    // The camera has to be registered before the engine binds device 0. It offers one format, YUY2
    // at 50 frames a second, so the compressors are fed from a known source.
    AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_YUY2, kWidth, kHeight, 50)}));
    engine_.SetVideoInput(0, 0, kWidth, kHeight, "", 0);
    ASSERT_TRUE(engine_.VideoInputFilter());
  }

  // The device's own count of frames passed on, which the recording tests use as the expected
  // number of frames in the file. It needs a bound device, because the interface is taken from the
  // video input filter.
  LONG Delivered() {
    LONG count = 0;
    engine_.VideoInputFilter().As<IAMDroppedFrames>()->GetNumNotDropped(&count);
    return count;
  }

  // Members are destroyed in reverse order, so the engine goes first, while the folder it records
  // into still exists.
  test::TTempFolder folder_;
  TKXDirectShow engine_;
};

TEST_F(EngineCodecTest, TheCategoryListsTheCompressorsFfmpegCanEncodeWith) {
  std::vector<std::string> expected;
  for (const TCodecCase& row : kCodecs) {
    const bool present = avcodec_find_encoder(row.codec) != nullptr;
    // Repeated names are dropped: with all the encoders present, the six rows give four names,
    // MJPEG, MPEG-4, FFV1 and H.264.
    if (present && std::find(expected.begin(), expected.end(), row.name) == expected.end()) {
      expected.push_back(row.name);
    }
  }
  // Comparing whole vectors checks length and order too, so an additional compressor in the
  // category fails the test as surely as an absent one.
  EXPECT_EQ(ListedCompressors(), expected);
  EXPECT_FALSE(BindCompressor("No Such Compressor"));
}

class EngineCodecRecordingTest : public EngineCodecTest, public ::testing::WithParamInterface<TCodecCase> {};

TEST_P(EngineCodecRecordingTest, TheFileHoldsTheChosenCodecAndPlaysBack) {
  const TCodecCase& row = GetParam();
  if (!avcodec_find_encoder(row.codec)) GTEST_SKIP() << "this FFmpeg has no " << avcodec_get_name(row.codec);
  const std::string file = (folder_.Path() / (std::string("capture") + row.extension)).string();
  auto compressor = BindCompressor(row.name);
  ASSERT_TRUE(compressor);
  engine_.SetVideoCodec(compressor);
  engine_.SetFileOutput(file);
  engine_.Connect();
  ASSERT_EQ(engine_.Run(), kxcrRunning);
  // Past the default key-frame distance (12), so inter codecs show both kinds.
  EXPECT_TRUE(PumpUntil([&] { return Delivered() >= 30; }, 20.0));
  engine_.Stop();
  // The count is read after Stop, when it no longer moves, and before Disconnect. The file is
  // opened after Disconnect, once the engine has let go of the graph that wrote it.
  const LONG recorded = Delivered();
  engine_.Disconnect();

  const TStreamFacts facts = ReadStream(file);
  EXPECT_EQ(facts.codec, row.codec) << avcodec_get_name(facts.codec);
  // Equality is intended: a frame that was dropped, or left inside an encoder that holds frames
  // back, would make the file shorter than the count.
  EXPECT_EQ(facts.packets, recorded);
  EXPECT_TRUE(facts.startsWithKey);
  if (row.intraOnly) {
    EXPECT_EQ(facts.keyPackets, facts.packets);
  } else {
    EXPECT_GE(facts.keyPackets, 1);
    EXPECT_LT(facts.keyPackets, facts.packets) << "only the key frames are marked";
  }
  EXPECT_EQ(dshow::testing::FramesPlayedBack(file), recorded);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EngineCodecRecordingTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.test); });

// The input type of the writer that `file`'s extension makes, or empty.
TComPtr<IPin> WriterInput(const std::string& file, const GUID& type) {
  // The graph is a private one, separate from the engine's, so the pin returned is unconnected and
  // can be asked with QueryAccept what it would take.
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(graph.Get());
  TComPtr<IBaseFilter> writer;
  TComPtr<IPin> input;
  if (SUCCEEDED(builder->SetOutputFileName(&type, file.c_str(), writer.Put(), nullptr))) {
    writer->FindPin("Video", input.Put());
  }
  return input;
}

// ASF files take MJPEG only re-encoded as Windows Media Video: the writer
// refuses the MJPEG compressor's output, so the graph decodes it on the way
// and the file is still complete and readable.
TEST_F(EngineCodecTest, AFormatTheContainerDoesNotStoreIsReencoded) {
  if (!avcodec_find_encoder(AV_CODEC_ID_MJPEG)) GTEST_SKIP();
  const std::string file = (folder_.Path() / "capture.asf").string();
  auto compressor = BindCompressor("MJPEG Compressor");
  engine_.SetVideoCodec(compressor);
  engine_.SetFileOutput(file);
  engine_.Connect();
  TComPtr<IPin> output;
  compressor->FindPin("Output", output.Put());
  AM_MEDIA_TYPE delivered;
  ASSERT_EQ(output->ConnectionMediaType(&delivered), S_OK);
  EXPECT_EQ(delivered.subtype, MEDIASUBTYPE_MJPG);
  // The same media type is offered to both writers. The AVI writer's acceptance is the control: it
  // shows that the refusal comes from the container and not from a malformed type.
  EXPECT_NE(WriterInput((folder_.Path() / "probe.asf").string(), MEDIASUBTYPE_Asf)->QueryAccept(&delivered), S_OK);
  EXPECT_EQ(WriterInput((folder_.Path() / "probe.avi").string(), MEDIASUBTYPE_Avi)->QueryAccept(&delivered), S_OK);
  // ConnectionMediaType allocates the format block that the type points to, so it is freed here,
  // after the last QueryAccept that reads it.
  FreeMediaType(delivered);

  ASSERT_EQ(engine_.Run(), kxcrRunning);
  EXPECT_TRUE(PumpUntil([&] { return Delivered() >= 10; }, 20.0));
  engine_.Stop();
  const LONG recorded = Delivered();
  engine_.Disconnect();
  EXPECT_EQ(ReadStream(file).codec, AV_CODEC_ID_WMV2);
  // The count must still match after the detour through the decoder and the second encoder.
  EXPECT_EQ(dshow::testing::FramesPlayedBack(file), recorded);
}

}  // namespace
}  // namespace rastova
