#pragma once
// Internal to the capture-graph layer: the file source that
// IGraphBuilder::AddSourceFilter adds.
//
// It decodes the file's video with FFmpeg and delivers bottom-up RGB24 or
// RGB32 frames on its "Video" pin; a file with sound also has an "Audio" pin
// that offers 16-bit PCM. The sound is read only while that pin is
// connected, on a streaming thread of its own. Pausing from stopped starts
// the streaming threads; the video one delivers the current frame at once
// (so a paused graph shows it); running delivers the following frames and
// the sound when the graph clock reaches their time stamps, or as fast as
// downstream takes them when the graph has no clock. After the last frame
// and the last sound the source raises EC_COMPLETE, or EC_ERRORABORT when
// the file fails to read. Stopping keeps the position.
// IMediaSeeking works in media time and in frames; a seek restarts the
// stream at the frame showing at the new position.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/AudioFile_p.h"
#include "platform/dshow/FilterBase_p.h"
#include "platform/dshow/MediaFile_p.h"

namespace rastova::dshow {

class TFileSource final : public TFilterBase, public IMediaSeeking {
public:
  // The source of a file, or null with the reason's failure code.
  static TComPtr<IBaseFilter> Open(const std::string& path, HRESULT* error);

  HRESULT QueryInterface(REFIID iid, void** object) override { return TFilterBase::QueryInterface(iid, object); }
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT Run(REFERENCE_TIME start) override;

  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetCurrentPosition(LONGLONG* position) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                       DWORD stopFlags) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;
  void OnConnected(TPin& pin) override;
  void OnDisconnected(TPin& pin) override;

  explicit TFileSource(std::unique_ptr<TMediaFileReader> reader);

private:
  ~TFileSource() override;

  void* QueryExtraInterface(REFIID iid) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
  void StartStreaming();
  void StopStreaming();
  void Stream(std::stop_token stop);
  void StreamAudio(std::stop_token stop);
  // One stream has ended: the last one to end completes the graph's
  // playback, a failed one aborts it.
  void EndStream(bool failed);
  // Waits until the frame at stream time `time` is due; false when stopped.
  bool WaitUntilDue(REFERENCE_TIME time, std::stop_token& stop);
  bool WaitUntilRunning(std::stop_token& stop);
  void DeliverCurrentFrame();
  // Positions in the current time format and back.
  LONGLONG FromMediaTime(REFERENCE_TIME time) const;
  REFERENCE_TIME ToMediaTime(LONGLONG value) const;

  std::unique_ptr<TMediaFileReader> reader_;
  TPin* video_ = nullptr;  // owned by the filter's pin list; null for a file without video
  TPin* audio_ = nullptr;  // likewise; null for a file without sound
  TLendableSamples samples_;  // converted frames of the connection's type
  int bits_ = 24;
  GUID timeFormat_ = TIME_FORMAT_MEDIA_TIME;

  // Streaming state: touched by the main thread only while no thread runs.
  REFERENCE_TIME segmentStart_ = 0;  // media time of stream time 0
  bool atEnd_ = false;
  bool failed_ = false;
  std::atomic<REFERENCE_TIME> position_{0};  // media time of the last frame shown
  // The sound, while the audio pin is connected; only its thread reads it.
  std::unique_ptr<TAudioFileReader> audioReader_;
  TComPtr<TSample> audioSample_;
  bool audioAtEnd_ = false;
  bool audioFailed_ = false;
  std::atomic<int> streamsLeft_{0};  // streaming threads yet to reach their end

  // Between the main thread and the streaming thread.
  std::mutex lock_;
  std::condition_variable_any wake_;
  bool running_ = false;
  REFERENCE_TIME start_ = 0;  // clock time of stream time 0
  TComPtr<IReferenceClock> clock_;

  // Declared last: joined before the rest goes.
  std::jthread thread_;
  std::jthread audioThread_;
};

}  // namespace rastova::dshow
