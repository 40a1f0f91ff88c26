// Options the sanitizer runtimes read at start-up, built into every test
// program so that a sanitizer build reports the same way under CTest, from
// a shell or in a debugger. Without a sanitizer nothing calls them.
// An environment variable of the same runtime still adds to them.

#define RASTOVA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

RASTOVA_SANITIZER_HOOK const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
         ":strict_string_checks=1:check_initialization_order=1";
}

RASTOVA_SANITIZER_HOOK const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

// Qt and the font libraries keep caches for the life of the process and
// free them only at exit, after the leak check; they are not our leaks.
RASTOVA_SANITIZER_HOOK const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n";
}

RASTOVA_SANITIZER_HOOK const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:history_size=4";
}

// Qt is not built for the thread sanitizer: its own thread pool (image
// conversion, font loading) hands memory between threads through futexes the
// sanitizer cannot see, so the allocations Qt makes itself look like races.
// Our code and our threads stay checked.
// FFmpeg is not built for it either: its decoder and encoder threads hand
// frames over through atomics the sanitizer cannot see, so the buffers
// they pass look raced inside libavcodec and libavutil.
// Nor are OpenCV's worker threads (TBB, run through OpenCV's parallel
// loops) and GLib, in which each Qt thread keeps its event loop: what they
// hand between threads through their own futexes and atomics looks raced,
// in our code run on those workers too.
// With Qt's own locks out of view, a window message posted from a streaming
// thread looks raced with the user-interface thread that takes it from
// Qt's event queue.
// GDAL, which OpenCV's image reader loads, takes two of its own mutexes in
// either order inside its own calls; we cannot change that.
RASTOVA_SANITIZER_HOOK const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:libopencv_core.so\n"
         "race:libopencv_objdetect.so\n"
         "race:libtbb.so.12\n"
         "race:rastova::win::PostMessage\n"
         "race:rastova::win::TWindowMessageEvent\n"
         "race:rastova::TKXCaptureWindow::event\n"
         "deadlock:libgdal.so\n";
}
