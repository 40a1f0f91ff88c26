/*
 * Brings messages and file questions to the user through two replaceable functions. Exceptions
 * caught in notify or RunShowingErrors go through ShowException and ShowMessage to whichever
 * presenter is installed. Each setter swaps its function and hands back the previous one, so that
 * a caller can put it back later.
 */
#include "uapplication.h"

#include <utility>

#include <QFileDialog>
#include <QMessageBox>

#include "lib/core/kxException.h"

namespace {

void ShowMessageBox(TMessageKind kind, const std::string& text) {
  const QString title = QString::fromUtf8(kApplicationTitle);
  const QString message = QString::fromStdString(text);
  if (kind == TMessageKind::Error)
    QMessageBox::critical(nullptr, title, message);
  else if (kind == TMessageKind::Warning)
    QMessageBox::warning(nullptr, title, message);
  else
    QMessageBox::information(nullptr, title, message);
}

TMessagePresenter& Presenter() {
  // A function-local static is made on first use, so it is ready however early the first message
  // comes; returning a reference lets SetMessagePresenter replace it in place.
  static TMessagePresenter presenter = ShowMessageBox;
  return presenter;
}

std::string AskWithFileDialog(TFileQuestion question, const std::string& suggested) {
  const QString start = QString::fromStdString(suggested);
  const QString chosen =
      question == TFileQuestion::OpenVideo
          ? QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open a video"), start,
                                         QStringLiteral("Videos (*.avi *.mp4 *.mkv *.mov *.webm *.mpg *.mpeg *.m4v "
                                                        "*.wmv *.ogv);;All files (*)"))
          : QFileDialog::getSaveFileName(nullptr, QStringLiteral("Save the track"), start,
                                         QStringLiteral("Track tables (*.csv)"));
  // A cancelled dialog gives a null QString, which converts to the empty string that callers test
  // for.
  return chosen.toStdString();
}

TFileChooser& Chooser() {
  static TFileChooser chooser = AskWithFileDialog;
  return chooser;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The name is also the window class (StartupWMClass in rastova.desktop);
  // the desktop file's name is the Wayland application id.
  setApplicationName(QString::fromUtf8(kApplicationTitle));
  setDesktopFileName(QStringLiteral("rastova"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    // What arrives here does not derive from std::exception, so there is no what() to show.
    ShowMessage(TMessageKind::Error, rastova::KXMessageText(0));
  }
  // Reached only after an exception: the event counts as not handled, and the event loop carries
  // on.
  return false;
}

void ShowMessage(TMessageKind kind, const std::string& text) { Presenter()(kind, text); }

void ShowException(const std::exception& error) { ShowMessage(TMessageKind::Error, error.what()); }

void RunShowingErrors(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

TMessagePresenter SetMessagePresenter(TMessagePresenter presenter) {
  // Calling an empty std::function throws, so null becomes the default before it is stored.
  if (!presenter) presenter = ShowMessageBox;
  return std::exchange(Presenter(), std::move(presenter));
}

std::string ChooseFile(TFileQuestion question, const std::string& suggested) { return Chooser()(question, suggested); }

TFileChooser SetFileChooser(TFileChooser chooser) {
  if (!chooser) chooser = AskWithFileDialog;
  return std::exchange(Chooser(), std::move(chooser));
}
