#pragma once
// Why a video source does not play, in words a user can act on, for the
// main window's state line. The engine's own texts (with their HRESULTs)
// still go to the error box where the form says so.

#include <exception>
#include <string>

inline constexpr char kNoVideoSource[] = "No video source: connect a camera or open a file (Ctrl+O)";

// What keeps a file from being read, found before any decoder is asked:
// "the file does not exist", "it is a folder, not a video", "you may not
// read it"; empty when nothing does.
std::string FileProblem(const std::string& path);

// "Cannot play "name": <reason>" for a file that failed to open or play.
std::string WhyTheFileFailed(const std::string& path, const std::exception& error);

// "Cannot capture from "device": <reason>" for a device that failed to
// connect. A file camera whose video is missing says so.
std::string WhyTheDeviceFailed(const std::exception& error);
