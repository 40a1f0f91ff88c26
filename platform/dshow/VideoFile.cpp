/*
 * Plays a video file as an endless run of BGR24 pictures on top of TMediaFileReader. Next moves
 * the reader on one frame and goes back to the start when that yields none.
 */
#include "platform/dshow/VideoFile_p.h"

#include "platform/dshow/MediaFile_p.h"

namespace rastova::dshow {
namespace {

class TLoopingDecoder final : public TVideoFileDecoder {
public:
  explicit TLoopingDecoder(std::unique_ptr<TMediaFileReader> reader) : reader_(std::move(reader)) {}

  int Width() const override { return reader_->Width(); }
  int Height() const override { return reader_->Height(); }
  com::REFERENCE_TIME FrameInterval() const override { return reader_->FrameInterval(); }

  bool Next(int width, int height, std::uint8_t* bgr) override {
    // The first call skips Advance, or the opening frame would be lost. Later, a step other than
    // Frame leads to Seek(0), and only if that fails too does Next give up.
    if (started_ && reader_->Advance() != TMediaFileReader::TStep::Frame && !reader_->Seek(0)) {
      return false;  // nothing decodes from the start either
    }
    started_ = true;
    return reader_->ConvertFrame(width, height, 24, bgr, width * 3);
  }

private:
  std::unique_ptr<TMediaFileReader> reader_;
  bool started_ = false;  // the reader opens on the first frame
};

}  // namespace

std::unique_ptr<TVideoFileDecoder> TVideoFileDecoder::Open(const std::string& path) {
  auto reader = TMediaFileReader::Open(path, nullptr);
  if (!reader) return nullptr;
  return std::make_unique<TLoopingDecoder>(std::move(reader));
}

}  // namespace rastova::dshow
