#pragma once
// Internal to the capture-graph layer: one FFmpeg video encoder fed with
// the layer's uncompressed frames, shared by the file writer and the
// compressor filters.
//
// Frames come in any layout IsEncodableLayout accepts (RGB bottom-up unless
// the height says top-down); they are converted with libswscale to what the
// codec takes. Encoders are set up without B-frames or look-ahead, so every
// frame gives its packet at once, in presentation order.

#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/DShow.h"
#include "platform/dshow/FfmpegDeleters.h"

namespace rastova::dshow {

// A compressed video format the layer can make: the subtype its samples
// carry, FFmpeg's codec, and the name its compressor filter is listed by.
struct TVideoCodec {
  GUID subtype;
  AVCodecID id;
  const char* friendlyName;
};

// The compressed formats whose encoder this FFmpeg has, MJPEG first.
std::vector<TVideoCodec> AvailableVideoCodecs();
// The known format of a subtype (encoder present or not), or null.
const TVideoCodec* VideoCodecOf(const GUID& subtype);

// Whether frames of the subtype can be fed to a TVideoEncoder.
bool IsEncodableLayout(const GUID& subtype);

class TVideoEncoder {
public:
  struct TFrames {
    GUID subtype;
    int width = 0;
    int height = 0;  // negative: RGB rows top-down
  };
  // Receives each encoded packet (its pts in the encoder's time base).
  using TSink = std::function<HRESULT(AVPacket&)>;

  // A started encoder, or null with the failure's code (logged under `name`).
  // `globalHeader`: the stream headers go into the codec's extradata.
  // `quality` from 1 (smallest file) to 100 (best picture) sets the codec's
  // fixed quantiser or rate factor; 0 keeps the layer's own choice.
  static std::unique_ptr<TVideoEncoder> Open(AVCodecID codec, const TFrames& frames, AVRational timeBase,
                                             bool globalHeader, const std::string& name, HRESULT* error,
                                             int quality = 0);

  // Encodes one frame; a frame shorter than its layout needs is dropped.
  HRESULT Encode(const BYTE* data, std::size_t length, std::int64_t pts, const TSink& sink);
  // Drains what the encoder still holds.
  HRESULT Finish(const TSink& sink);

  const AVCodecContext& Context() const { return *codec_; }

private:
  explicit TVideoEncoder(std::string name) : name_(std::move(name)) {}
  HRESULT Start(AVCodecID id, const TFrames& frames, AVRational timeBase, bool globalHeader, int quality);
  bool Convert(const BYTE* data, std::size_t length);
  HRESULT Drain(const TSink& sink);
  HRESULT Report(const char* what, int error) const;

  std::string name_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwsContext, TScalerFreer> scaler_;
  GUID subtype_;
  int width_ = 0, height_ = 0;
  bool bottomUp_ = true;
};

}  // namespace rastova::dshow
