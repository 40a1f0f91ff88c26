#pragma once
// Internal to the capture-graph layer: the multiplexer and file writer that
// ICaptureGraphBuilder2::SetOutputFileName adds.
//
// One "Video" input takes uncompressed frames (RGB bottom-up, the packed and
// planar YUV layouts), which are encoded with FFmpeg on the streaming thread
// (an AVI file gets MJPEG video, an ASF file Windows Media Video 8), or a
// compressed format of the compressor filters that the container can hold
// (MJPEG only in AVI), which is stored as it comes with its key frames
// marked. A format the container cannot hold refuses the connection. Naming
// the file checks that its folder can take it (a missing or read-only
// folder fails there) and leaves an existing file alone; pausing from
// stopped starts the recording in a temporary file beside it (see
// platform/win/ReplacingFile.h), stopping finishes it (the encoder drained,
// the index written) and only then puts it in the target's place, so a
// stopped recording is complete. When writing fails while running (a full
// disk), the writer raises EC_ERRORABORT once and drops the following
// frames; on Stop the failed recording is thrown away and the file that
// was there before stays as it was.

#include <memory>
#include <mutex>
#include <string>

#include "platform/dshow/FilterBase_p.h"

namespace rastova::win {
class TReplacingFile;
}

namespace rastova::dshow {

class TFileWriter final : public TFilterBase, public IFileSinkFilter {
public:
  enum class TContainer { Avi, Asf };

  // The writer of a new file, or null with the reason's failure code.
  static TComPtr<IBaseFilter> Create(TContainer container, const std::string& path, HRESULT* error);

  explicit TFileWriter(TContainer container);

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT SetFileName(const char* fileName, const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  HRESULT OnReceive(TPin& pin, IMediaSample* sample) override;

private:
  class TEncoder;

  ~TFileWriter() override;

  void* QueryExtraInterface(REFIID iid) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
  void Fail(HRESULT code);
  HRESULT StartFile();
  void FinishFile();

  TContainer container_;
  TPin* input_;  // owned by the filter's pin list
  std::string path_;

  std::mutex lock_;  // the encoder between the streaming thread and state changes
  std::unique_ptr<win::TReplacingFile> output_;
  std::unique_ptr<TEncoder> encoder_;
  bool failed_ = false;  // a write failed in this run; later frames are dropped
};

}  // namespace rastova::dshow
