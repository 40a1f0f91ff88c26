/*
 * Wraps the plug-in's operations, which answer with a status and an out-parameter, as functions
 * that return the result or raise EKXException. Most wrappers hand a lambda to Made, for
 * interfaces, or Number, for 32-bit integers; these supply the out-parameter and pass the status
 * to Check, while the others call Check directly. On failure Check asks the given object for its
 * error text, so that object must be the one whose operation ran. No state is kept between calls
 * and no lock is taken.
 */
#include "lib/vision/KXVisionCalls.h"

#include "lib/core/kxException.h"

namespace rastova::kxv {
namespace {

// The object's own account of its last failure; never raises.
std::string LastError(TKXVisionBase& object) {
  // Statuses are tested by hand here because Check itself calls this function: a failing
  // getLastError would otherwise recurse.
  TKXVisionRef<TKXVisionText> text;
  const char* chars = nullptr;
  if (KXVisionFailed(object.getLastError(text.Receive())) || !text) return {};
  if (KXVisionFailed(text->getText(&chars)) || !chars) return {};
  // The characters live only as long as the text object, so they are copied into the returned
  // string before `text` releases it.
  return chars;
}

// The reference owns whatever the call leaves in it, so it is released even when Check throws.
// Success with a null interface passes through as an empty reference.
template <typename T, typename Object, typename Call>
TKXVisionRef<T> Made(Object& object, const char* operation, Call call) {
  TKXVisionRef<T> result;
  Check(call(result.Receive()), object, operation);
  return result;
}

// Starting from 0 gives a defined result even if a successful call writes nothing.
template <typename Object, typename Call>
std::int32_t Number(Object& object, const char* operation, Call call) {
  std::int32_t value = 0;
  Check(call(&value), object, operation);
  return value;
}

}  // namespace

void Check(TKXVisionStatus status, TKXVisionBase& object, const char* operation) {
  if (!KXVisionFailed(status)) return;
  // The cast shows the negative status as its bit pattern: kxvsInvalidArgument appears as
  // $80070057.
  std::string message = KXFormat("KXVision %s failed (status $%.8X)", operation, static_cast<unsigned>(status));
  const std::string detail = LastError(object);
  if (!detail.empty()) message += ": " + detail;
  throw EKXException(message);
}

std::string Text(TKXVisionText& text) {
  const char* chars = nullptr;
  Check(text.getText(&chars), text, "getText");
  // Building a std::string from a null pointer is undefined, so null becomes an empty text.
  return chars ? chars : "";
}

TKXVisionRef<TKXVisionImage> CreateImage(TKXVisionLibrary& library, std::int32_t width, std::int32_t height,
                                         std::int32_t depth, std::int32_t channels) {
  return Made<TKXVisionImage>(library, "createImage", [&](TKXVisionImage** out) {
    return library.createImage(width, height, depth, channels, out);
  });
}

// The pixels stay the caller's: the memory at `row0` must outlive every copy of the returned
// reference.
TKXVisionRef<TKXVisionImage> CreateImageOverBuffer(TKXVisionLibrary& library, std::int32_t width,
                                                   std::int32_t height, std::int32_t depth, std::int32_t channels,
                                                   std::int32_t rowLength, void* row0) {
  return Made<TKXVisionImage>(library, "createImageOverBuffer", [&](TKXVisionImage** out) {
    return library.createImageOverBuffer(width, height, depth, channels, rowLength, row0, out);
  });
}

TKXVisionRef<TKXVisionClassifier> LoadClassifier(TKXVisionLibrary& library, const std::string& name) {
  return Made<TKXVisionClassifier>(library, "loadClassifier", [&](TKXVisionClassifier** out) {
    return library.loadClassifier(name.c_str(), out);
  });
}

TKXVisionRef<TKXVisionObjectTracker> CreateObjectTracker(TKXVisionLibrary& library) {
  return Made<TKXVisionObjectTracker>(library, "createObjectTracker",
                                      [&](TKXVisionObjectTracker** out) { return library.createObjectTracker(out); });
}

TKXVisionRef<TKXVisionObjectsFinder> CreateObjectsFinder(TKXVisionLibrary& library) {
  return Made<TKXVisionObjectsFinder>(library, "createObjectsFinder",
                                      [&](TKXVisionObjectsFinder** out) { return library.createObjectsFinder(out); });
}

std::string GetInfo(TKXVisionLibrary& library, std::int32_t kind) {
  auto text = Made<TKXVisionText>(library, "getInfo", [&](TKXVisionText** out) { return library.getInfo(kind, out); });
  return text ? Text(*text) : std::string();
}

// The two roots share only TKXVisionBase, and getInfo sits at position 7 here but 67 in the vision
// root, so each needs its own overload.
std::string GetInfo(TKXLibLibrary& library, std::int32_t kind) {
  auto text = Made<TKXVisionText>(library, "getInfo", [&](TKXVisionText** out) { return library.getInfo(kind, out); });
  return text ? Text(*text) : std::string();
}

std::int32_t Width(TKXVisionImage& image) {
  return Number(image, "getWidth", [&](std::int32_t* v) { return image.getWidth(v); });
}

std::int32_t Height(TKXVisionImage& image) {
  return Number(image, "getHeight", [&](std::int32_t* v) { return image.getHeight(v); });
}

std::int32_t Channels(TKXVisionImage& image) {
  return Number(image, "getChannels", [&](std::int32_t* v) { return image.getChannels(v); });
}

std::int32_t Depth(TKXVisionImage& image) {
  return Number(image, "getDepth", [&](std::int32_t* v) { return image.getDepth(v); });
}

std::int32_t RowLength(TKXVisionImage& image) {
  return Number(image, "getRowLength", [&](std::int32_t* v) { return image.getRowLength(v); });
}

void SetResolution(TKXVisionImage& image, std::int32_t dotsPerInch) {
  Check(image.setResolution(dotsPerInch), image, "setResolution");
}

// Points into the image's own memory, so it must not be used after the image is freed.
std::uint8_t* RowPointer(TKXVisionImage& image, std::int32_t row) {
  std::uint8_t* address = nullptr;
  Check(image.getRowPointer(row, &address), image, "getRowPointer");
  return address;
}

// The first request creates the alpha image, after which HasAlphaChannel answers true; ask that
// first if the difference matters.
TKXVisionRef<TKXVisionImage> AlphaChannel(TKXVisionImage& image) {
  return Made<TKXVisionImage>(image, "getAlphaChannel",
                              [&](TKXVisionImage** out) { return image.getAlphaChannel(out); });
}

bool HasAlphaChannel(TKXVisionImage& image) {
  return Number(image, "hasAlphaChannel", [&](std::int32_t* v) { return image.hasAlphaChannel(v); }) != 0;
}

TKXVisionRef<TKXVisionImage> Convert(TKXVisionImage& image, std::int32_t kind) {
  return Made<TKXVisionImage>(image, "convert", [&](TKXVisionImage** out) { return image.convert(kind, out); });
}

// `address` is the lowest address either way. With three rows of 100 bytes and topDown false, row
// 0 is read from address + 200.
void CopyFromMemory(TKXVisionImage& image, std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                    const void* address, bool topDown) {
  Check(image.copyFromMemory(depth, channels, rowLength, address, topDown ? -1 : 0), image, "copyFromMemory");
}

void Initialize(TKXVisionObjectTracker& tracker, TKXVisionImage& image, const TKXVisionRect& rect) {
  Check(tracker.initialize(&image, rect), tracker, "initialize");
}

// Before Initialize this returns an empty reference and a zero box without raising, so test the
// reference before using it.
TKXVisionRef<TKXVisionImage> Track(TKXVisionObjectTracker& tracker, TKXVisionImage& image,
                                   TKXVisionRotatedRect& box) {
  return Made<TKXVisionImage>(tracker, "track",
                              [&](TKXVisionImage** out) { return tracker.track(&image, out, &box); });
}

void AddClassifier(TKXVisionObjectsFinder& finder, const std::string& name, TKXVisionClassifier& classifier) {
  Check(finder.addClassifier(name.c_str(), &classifier), finder, "addClassifier");
}

void FindObjects(TKXVisionObjectsFinder& finder, TKXVisionImage& image) {
  Check(finder.findObjects(&image), finder, "findObjects");
}

std::int32_t Count(TKXVisionObjectsFinder& finder, const std::string& name) {
  return Number(finder, "getCount", [&](std::int32_t* v) { return finder.getCount(name.c_str(), v); });
}

// With a Count of 3, indices 0 to 2 are valid and 3 raises. Another FindObjects replaces the
// results, so read Count again after it.
TKXVisionRect Rect(TKXVisionObjectsFinder& finder, const std::string& name, std::int32_t index) {
  TKXVisionRect rect;
  Check(finder.getRect(name.c_str(), index, &rect), finder, "getRect");
  return rect;
}

}  // namespace rastova::kxv
