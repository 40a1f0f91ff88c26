#include "tools/kxtrack/KXTrackRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <unistd.h>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/tracking/KXTrackingStep.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/StageTimes.h"
#include "platform/win/System.h"
#include "tools/kxtrack/KXTrackProgress.h"
#include "tools/kxtrack/KXTrackSource.h"
#include "tools/kxtrack/KXTrackVideoWriter.h"

namespace rastova::kxtrack {
namespace {

using Clock = std::chrono::steady_clock;


// A failure that ends the run; what() says why.
class TRunError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Next to kxtrack and on the library search path, as the application's
// loader looks, then in the installed layout's module folder.
void LoadVisionPlugIn() {
  TKXGlobalSettings& settings = *SettingsInstance();
  const TKXPlugIns vision{kxpiKXVision};
  settings.LoadPlugIns(vision, true);
  if (!settings.LoadedPlugIns().Contains(kxpiKXVision)) settings.LoadPlugInsFrom(win::InstalledModuleFolder(), vision);
  if (!settings.LoadedPlugIns().Contains(kxpiKXVision))
    throw TRunError("the vision plug-in kxvision.dll, v10.0.0.0, was found neither next to kxtrack (" +
                    win::ExecutableFolder() + "), nor on the library search path, nor in " +
                    win::InstalledModuleFolder());
}

constexpr char kStandardStream[] = "-";

bool ShowsProgress(TProgressMode mode) {
  return mode == TProgressMode::Always || (mode == TProgressMode::OnTerminal && isatty(STDERR_FILENO));
}

// Whether two names reach one file: the same file through any link, or
// the same path for a file not there yet.
bool SameFile(const std::string& a, const std::string& b) {
  if (win::NamesSameFile(a, b)) return true;
  std::error_code errorA, errorB;
  const auto pathA = std::filesystem::weakly_canonical(a, errorA);
  const auto pathB = std::filesystem::weakly_canonical(b, errorB);
  return !errorA && !errorB && pathA == pathB;
}

// The outputs that are files ("-" is standard output).
std::vector<std::string> OutputsOf(const TKXTrackOptions& options) {
  std::vector<std::string> outputs;
  for (const std::string* output : {&options.csvFile, &options.outputVideo}) {
    if (!output->empty() && *output != kStandardStream) outputs.push_back(*output);
  }
  return outputs;
}

// An output that is an input of the run, or both outputs in one file, would
// destroy data: refused before any output is opened.
void CheckOutputs(const TKXTrackOptions& options, const std::vector<std::string>& inputs) {
  const std::vector<std::string> outputs = OutputsOf(options);
  if (outputs.size() == 2 && SameFile(outputs[0], outputs[1]))
    throw TRunError("--csv and --output both name \"" + options.csvFile + "\"; choose two files");
  for (const std::string& output : outputs) {
    for (const std::string& input : inputs) {
      if (input != kStandardStream && SameFile(output, input))
        throw TRunError("\"" + output + "\" is an input of this run (\"" + input + "\"); choose another output file");
    }
  }
}

// Outputs are only ever complete or not there: a failed run says which
// files it left alone.
void SayOutputsStayed(const TKXTrackOptions& options, std::ostream& errors) {
  for (const std::string& output : OutputsOf(options))
    errors << "kxtrack: nothing was written to \"" << output << "\"; what was there stays as it was\n";
}

// The table's file: written beside its name, in its place once complete.
class TTableFile {
public:
  explicit TTableFile(const std::string& path) : path_(path) {
    std::string error;
    output_ = win::TReplacingFile::Create(path, &error);
    if (!output_) throw TRunError("cannot write the table \"" + path + "\": " + error);
    stream_.open(output_->OpenName(), std::ios::out | std::ios::trunc);
    if (!stream_) throw TRunError("cannot write the table \"" + path + "\"");
  }
  std::ostream& Stream() { return stream_; }
  void Commit() {
    stream_.close();
    std::string error;
    if (stream_.fail() || !output_->Commit(&error))
      throw TRunError("writing the table \"" + path_ + "\" failed" + (error.empty() ? "" : ": " + error));
  }

private:
  std::string path_;
  std::unique_ptr<win::TReplacingFile> output_;
  std::ofstream stream_;
};

// The work of one run between opening the input and the summary.
class TKXTrackRun {
public:
  TKXTrackRun(const TKXTrackOptions& options, std::ostream& table, std::ostream& errors)
      : options_(options), table_(&table), errors_(errors) {}

  int Run(const std::atomic<bool>& stop) {
    CheckOutputs(options_, {options_.videoFile});
    win::SetStageTimesEnabled(options_.stats);
    source_ = options_.device ? TKXTrackSource::OpenDevice(*options_.device, options_.captureWidth,
                                                           options_.captureHeight)
            : options_.videoFile == kStandardStream ? TKXTrackSource::OpenStandardInput()
                                                      : TKXTrackSource::OpenFile(options_.videoFile);
    CheckOutputs(options_, source_->InputFiles());
    LoadVisionPlugIn();
    if (!options_.outputVideo.empty()) WarnWithoutDrawingModule();
    step_ = std::make_unique<TKXTrackingStep>();
    step_->SetKeepsRecord(false);  // rows are written as they come
    OpenTable();
    if (ShowsProgress(options_.progress))
      progress_ = std::make_unique<TKXTrackProgress>(
          errors_, source_->LengthSeconds(), double(source_->RateDenominator()) / source_->RateNumerator());
    const Clock::time_point started = Clock::now();
    try {
      FollowFrames(stop);
    } catch (...) {
      if (progress_) progress_->Finish();
      if (frames_ > 0) Summarise(Clock::now() - started);
      SayStageTimes();
      throw;
    }
    if (progress_) progress_->Finish();
    // A file stopped half way is no result: its outputs go, the old files
    // stay. A camera runs until stopped, so there the stop is its end.
    const bool halfAFile = stop.load() && source_->IsFile();
    if (!halfAFile) {
      if (writer_) writer_->Finish();
      if (csvFile_) csvFile_->Commit();
    }
    Summarise(Clock::now() - started);
    SayStageTimes();
    if (!halfAFile) SayWritten();
    if (!stop.load()) return kExitDone;
    errors_ << "kxtrack: interrupted after " << frames_ << (frames_ == 1 ? " frame\n" : " frames\n");
    if (halfAFile) SayOutputsStayed(options_, errors_);
    return kExitInterrupted;
  }

private:
  // Said once, now, rather than found missing in the video afterwards.
  void WarnWithoutDrawingModule() {
    const TGdiPlusUse use;
    if (!SettingsInstance()->UseGdiPlus() || GdiPlusRunning()) return;
    errors_ << "kxtrack: the drawing module " << kVectorEngineFileName << " was found neither next to kxtrack ("
            << win::ExecutableFolder() << ") nor in " << win::InstalledModuleFolder()
            << ": the annotated video shows no outline\n";
  }

  void OpenTable() {
    if (!options_.csvFile.empty() && options_.csvFile != kStandardStream) {
      csvFile_ = std::make_unique<TTableFile>(options_.csvFile);
      table_ = &csvFile_->Stream();
    }
    *table_ << TrackTableHeader();
  }

  void FollowFrames(const std::atomic<bool>& stop) {
    source_->onWaiting = [this](const std::string& note) { errors_ << "kxtrack: " << note << '\n'; };
    while (options_.frameLimit == 0 || frames_ < options_.frameLimit) {
      TKXTrackFrameLease frame = source_->Next(stop);
      if (!frame) break;
      const double seconds = frame->seconds;
      RecordMissedFrames(seconds);
      if (frames_ == 0) StartOutputs(frame->bitmap);
      FollowFrame(frame->bitmap, seconds);
      WriteAnnotated(std::move(frame));
      ++frames_;
      if (progress_) progress_->FrameDone(frames_, seconds);
    }
    table_->flush();
    if (!*table_) throw TRunError("writing the table failed");
  }

  // A lost device's gap: one lost row for each frame it would have given,
  // timed evenly up to the frame that came back.
  void RecordMissedFrames(double resumedAt) {
    const std::int64_t missed = source_->TakeMissedFrames();
    const double from = lastSeconds_;
    for (std::int64_t i = 1; i <= missed; ++i) {
      WriteTrackTableLine(*table_, step_->Skip(frames_, from + (resumedAt - from) * double(i) / double(missed + 1)));
      ++frames_;
      ++lost_;
    }
    lastSeconds_ = resumedAt;
  }

  void StartOutputs(TKXBitmap& frame) {
    CheckCaptureSize(frame);
    if (options_.startRect) CheckStartRect(frame);
    if (!options_.outputVideo.empty())
      writer_ = std::make_unique<TKXTrackVideoWriter>(
          options_.outputVideo, dshow::TVideoFileWriter::TSettings{options_.codec, options_.quality}, frame.Width(),
          frame.Height(), source_->RateNumerator(), source_->RateDenominator());
  }

  // A device without the size asked for keeps its own; say so rather than
  // track at a size the user did not ask for.
  void CheckCaptureSize(const TKXBitmap& frame) {
    if (options_.captureWidth == 0 ||
        (frame.Width() == options_.captureWidth && frame.Height() == options_.captureHeight))
      return;
    throw TRunError("the device gives " + std::to_string(frame.Width()) + "x" + std::to_string(frame.Height()) +
                    " frames, not the " + std::to_string(options_.captureWidth) + "x" +
                    std::to_string(options_.captureHeight) + " asked for with --size");
  }

  void CheckStartRect(const TKXBitmap& frame) {
    const TKXVisionRect rect = WidenedToSmallest(*options_.startRect);
    if (std::int64_t(rect.x) + rect.width > frame.Width() || std::int64_t(rect.y) + rect.height > frame.Height()) {
      throw TRunError("the rectangle " + std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                      std::to_string(rect.width) + "," + std::to_string(rect.height) + " does not lie inside the " +
                      std::to_string(frame.Width()) + "x" + std::to_string(frame.Height()) + " frame");
    }
    startRect_ = rect;
  }

  void FollowFrame(TKXBitmap& frame, double seconds) {
    if (!step_->Started()) {
      if (startRect_)
        step_->StartOn(frame, *startRect_);
      else
        step_->StartOnFace(frame);
    }
    const TKXTrackRow row = step_->Track(frame, frames_, seconds);
    if (!row.Found()) ++lost_;
    WriteTrackTableLine(*table_, row);
  }

  // The frame, outline drawn, goes to the writer, which lets it go once encoded.
  void WriteAnnotated(TKXTrackFrameLease frame) {
    if (!writer_) return;
    if (frame->bitmap.Width() != writer_->Width() || frame->bitmap.Height() != writer_->Height())
      throw TRunError("the frame size changed during the run; the annotated video keeps the first size");
    writer_->WriteFrame(std::move(frame));
  }

  void Summarise(Clock::duration elapsed) {
    if (options_.progress == TProgressMode::Quiet) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char text[160];
    std::snprintf(text, sizeof text, "kxtrack: %lld frames in %.2f s, %.1f frames per second, %lld lost\n",
                  static_cast<long long>(frames_), seconds, seconds > 0 ? double(frames_) / seconds : 0.0,
                  static_cast<long long>(lost_));
    errors_ << text;
    if (options_.findFace && !step_->Started()) errors_ << "kxtrack: no face was found\n";
  }

  // Each stage's time over the frames of the run; stages that did not run
  // (no annotated video, a device's own decoding) are left out.
  void SayStageTimes() {
    if (!options_.stats) return;
    std::string line = "kxtrack: time per frame by stage:";
    const double frames = double(std::max<std::int64_t>(frames_, 1));
    for (int i = 0; i < win::kStageCount; ++i) {
      const win::TStageTotal total = win::StageTotal(win::TStage(i));
      if (total.count == 0) continue;
      char text[64];
      std::snprintf(text, sizeof text, " %s %.3f ms,", win::StageName(win::TStage(i)),
                    std::chrono::duration<double, std::milli>(total.time).count() / frames);
      line += text;
    }
    if (line.back() == ',') line.pop_back();
    errors_ << line << '\n';
  }

  // Only once the outputs are in place.
  void SayWritten() {
    if (options_.progress == TProgressMode::Quiet) return;
    if (csvFile_) errors_ << "kxtrack: table written to " << options_.csvFile << '\n';
    if (writer_)
      errors_ << "kxtrack: annotated video written to " << options_.outputVideo << " (" << writer_->Codec() << ")\n";
  }

  const TKXTrackOptions& options_;
  std::ostream* table_;
  std::ostream& errors_;
  std::unique_ptr<TTableFile> csvFile_;
  std::unique_ptr<TKXTrackSource> source_;
  std::unique_ptr<TKXTrackingStep> step_;
  std::unique_ptr<TKXTrackVideoWriter> writer_;
  std::unique_ptr<TKXTrackProgress> progress_;
  std::optional<TKXVisionRect> startRect_;
  std::int64_t frames_ = 0;
  std::int64_t lost_ = 0;
  double lastSeconds_ = 0;
};

int ListDevices(std::ostream& out, std::ostream& errors, const std::atomic<bool>& stop) {
  const std::vector<std::string> names = TKXTrackSource::DeviceNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (stop.load()) {
      errors << "kxtrack: interrupted\n";
      return kExitInterrupted;
    }
    out << i << ": " << names[i] << '\n';
  }
  return kExitDone;
}


}  // namespace

int RunKXTrack(const TKXTrackOptions& options, std::ostream& table, std::ostream& errors,
               const std::atomic<bool>& stop) {
  if (options.help) {
    table << KXTrackHelpText();
    return kExitDone;
  }
  if (options.version) {
    table << "kxtrack " << RASTOVA_VERSION << '\n';
    return kExitDone;
  }
  try {
    if (options.listDevices) return ListDevices(table, errors, stop);
    TKXTrackRun run(options, table, errors);
    return run.Run(stop);
  } catch (const std::exception& e) {
    errors << "kxtrack: " << e.what() << '\n';
    if (!options.listDevices) SayOutputsStayed(options, errors);
    return kExitFailed;
  }
}

}  // namespace rastova::kxtrack
