#pragma once
// The application object and the one place where errors meet the user.
//
// An exception that reaches the event loop is shown in a message box and the
// loop goes on. Message boxes go through a presenter that a test can
// replace, because a modal box would otherwise wait for a click forever.

#include <exception>
#include <functional>
#include <string>

#include <QApplication>

// The application's title: message box captions and the task bar.
inline constexpr char kApplicationTitle[] = "KXVision Object Tracking Demo";

class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

enum class TMessageKind { Error, Warning, Information };

// Shows `text` in a modal message box captioned with the application's title.
using TMessagePresenter = std::function<void(TMessageKind kind, const std::string& text)>;

void ShowMessage(TMessageKind kind, const std::string& text);
// The exception's text in an error box.
void ShowException(const std::exception& error);
// Runs `handler`; an exception it raises is shown instead of travelling on.
// For handlers that Qt calls from signals, which must not carry exceptions.
void RunShowingErrors(const std::function<void()>& handler);

// Replaces the presenter (null restores the message box); returns the old one.
TMessagePresenter SetMessagePresenter(TMessagePresenter presenter);

// Asks for a video to open, or for the name to save a track under (the
// standard file dialog, which asks before overwriting); empty when the user
// cancels. `suggested` is where the dialog starts. A test replaces it, as
// it replaces the message presenter.
enum class TFileQuestion { OpenVideo, SaveTrack };
using TFileChooser = std::function<std::string(TFileQuestion question, const std::string& suggested)>;
std::string ChooseFile(TFileQuestion question, const std::string& suggested);
// Null restores the file dialog; returns the old chooser.
TFileChooser SetFileChooser(TFileChooser chooser);
