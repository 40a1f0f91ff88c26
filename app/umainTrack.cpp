// The track in the main window: saved as a table with its plot beside it,
// and the recent path of the centre drawn over the video.

#include <filesystem>
#include <sstream>

#include <QBuffer>
#include <QSaveFile>

#include "lib/core/kxException.h"
#include "lib/tracking/KXTrackingStep.h"
#include "uTrackPlot.h"
#include "uapplication.h"
#include "umain.h"

using namespace rastova;

namespace {

// Written whole or not at all: a failed save leaves an older file as it was.
void WriteWhole(const std::filesystem::path& path, const QByteArray& bytes) {
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw EKXException("Cannot save \"" + path.string() + "\": " + file.errorString().toStdString());
}

QByteArray PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

void TMainForm::SaveTrackClick() {
  if (!Tracking || Tracking->Record().Empty()) {
    ShowState("No track to save yet: capture or open a video first");
    return;
  }
  std::filesystem::path suggested = PlayingFile() ? std::filesystem::path(filePath_).replace_extension(".csv")
                                                  : std::filesystem::current_path() / "track.csv";
  const std::string path = ChooseFile(TFileQuestion::SaveTrack, suggested.string());
  if (path.empty()) return;
  SaveTrack(path);
}

void TMainForm::SaveTrack(const std::string& csvPath) {
  std::ostringstream table;
  if (Tracking) Tracking->Record().WriteTable(table);
  const std::string text = table.str();
  WriteWhole(csvPath, QByteArray(text.data(), qsizetype(text.size())));
  const std::filesystem::path plotPath = std::filesystem::path(csvPath).replace_extension(".png");
  static const std::vector<TKXTrackRow> kNoRows;
  WriteWhole(plotPath, PngOf(TrackPlot(Tracking ? Tracking->Record().Rows() : kNoRows, firstFrame_)));
  ShowState("Saved the track to " + std::filesystem::path(csvPath).filename().string() + " and its plot to " +
            plotPath.filename().string());
}

void TMainForm::ToggleTrackPath() {
  showPath_ = !showPath_;
  ShowState(showPath_ ? "Showing the path of the last 3 seconds (T hides it)" : "Path hidden (T shows it)");
}
