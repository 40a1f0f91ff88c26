// Pictures decoded into our pool are the pictures FFmpeg's own pool gives,
// every one and in order, with the decoder on one thread or on its frame
// threads, and each lies in one buffer.

#include "platform/dshow/FfmpegPicturePool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/FfmpegDeleters.h"
#include "tests/support/SampleData.h"

namespace rastova::dshow {
namespace {

struct TPictures {
  std::vector<std::uint64_t> pictures;  // a hash of each picture's visible bytes
  bool eachInOneBuffer = true;
};

// Goes plane by plane and row by row, xoring each byte in before the multiplication, so that the
// order of the bytes counts as well as their values.
std::uint64_t HashOf(const AVFrame& frame) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
  std::uint64_t hash = 1469598103934665603ull;
  for (int plane = 0; plane < 3 && frame.data[plane]; ++plane) {
    // Chroma planes are smaller by the format's shifts, rounded up: with a shift of 1, a width of
    // 5 leaves 3 columns.
    const int shiftX = plane == 0 ? 0 : format->log2_chroma_w, shiftY = plane == 0 ? 0 : format->log2_chroma_h;
    const int width = AV_CEIL_RSHIFT(frame.width, shiftX), height = AV_CEIL_RSHIFT(frame.height, shiftY);
    for (int y = 0; y < height; ++y) {
      // Rows lie linesize bytes apart, which may be more than the width; the padding is left out
      // because two pools may size or fill it differently.
      const std::uint8_t* row = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane];
      for (int x = 0; x < width; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
  }
  return hash;
}

// Decodes the whole video stream and returns one hash per picture in output order; a null pool
// leaves the allocation to FFmpeg.
TPictures Decode(const std::string& path, int threads, TFfmpegPicturePool* pool) {
  AVFormatContext* opened = nullptr;
  EXPECT_GE(OpenLocalInput(path, &opened), 0);
  const std::unique_ptr<AVFormatContext, TInputCloser> format(opened);
  EXPECT_GE(avformat_find_stream_info(format.get(), nullptr), 0);
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  EXPECT_GE(stream, 0);
  const std::unique_ptr<AVCodecContext, TCodecFreer> codec(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar);
  codec->thread_count = threads;
  codec->thread_type = FF_THREAD_FRAME;
  // Attached before avcodec_open2, because frame threads get their copies of the context's
  // settings when the codec opens.
  if (pool) pool->AttachTo(*codec);
  EXPECT_EQ(avcodec_open2(codec.get(), decoder, nullptr), 0);
  const std::unique_ptr<AVPacket, TPacketFreer> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, TFrameFreer> frame(av_frame_alloc());
  TPictures decoded;
  bool draining = false;
  while (DecodeNextFrame(*format, *codec, *packet, stream, *frame, draining, path) == TDecoded::Frame) {
    decoded.pictures.push_back(HashOf(*frame));
    // A picture in one buffer fills buf[0] and leaves buf[1] null; a single picture that does not
    // turns the flag false for good.
    decoded.eachInOneBuffer = decoded.eachInOneBuffer && frame->buf[0] && !frame->buf[1];
    av_frame_unref(frame.get());
  }
  return decoded;
}

class FfmpegPicturePoolTest : public ::testing::TestWithParam<int> {};

TEST_P(FfmpegPicturePoolTest, GivesFfmpegsOwnPicturesEachInOneBuffer) {
  const std::string path = test::SampleFile("Megamind.avi").string();
  const TPictures theirs = Decode(path, GetParam(), nullptr);
  // Declared outside Decode so that it outlives the codec and the frame, which are freed when
  // Decode returns.
  TFfmpegPicturePool pool;
  const TPictures ours = Decode(path, GetParam(), &pool);
  // Keeps the comparison from passing on two empty or very short runs.
  ASSERT_GT(theirs.pictures.size(), 200u);
  EXPECT_FALSE(theirs.eachInOneBuffer) << "FFmpeg's own pool gives each plane a buffer";
  EXPECT_TRUE(ours.eachInOneBuffer);
  ASSERT_EQ(ours.pictures.size(), theirs.pictures.size());
  for (std::size_t i = 0; i < ours.pictures.size(); ++i) ASSERT_EQ(ours.pictures[i], theirs.pictures[i]) << "picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Threads, FfmpegPicturePoolTest, ::testing::Values(1, 4),
                         [](const auto& info) { return info.param == 1 ? "OneThread" : "FrameThreads"; });

}  // namespace
}  // namespace rastova::dshow
