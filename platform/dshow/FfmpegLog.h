#pragma once
// FFmpeg's own messages, routed into the system log's notes (the library's
// log and the journal) instead of straight to standard error: those at
// FFmpeg's warning level and above, one line each, prefixed "FFmpeg: ".

namespace rastova::dshow {

// Installs the route for the whole process; call once at start-up.
void RouteFfmpegLog();

}  // namespace rastova::dshow
