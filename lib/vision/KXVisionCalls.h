#pragma once
// Library-side calls of the vision plug-in's operations: each turns a failure
// status into EKXException and returns the operation's result.

#include <cstdint>
#include <string>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::kxv {

// Raises EKXException "KXVision <operation> failed (status $XXXXXXXX)",
// followed by ": " and the object's own error text when it has one.
void Check(TKXVisionStatus status, TKXVisionBase& object, const char* operation);

// Copies a text object's text.
std::string Text(TKXVisionText& text);

TKXVisionRef<TKXVisionImage> CreateImage(TKXVisionLibrary& library, std::int32_t width, std::int32_t height,
                                         std::int32_t depth, std::int32_t channels);
TKXVisionRef<TKXVisionImage> CreateImageOverBuffer(TKXVisionLibrary& library, std::int32_t width,
                                                   std::int32_t height, std::int32_t depth, std::int32_t channels,
                                                   std::int32_t rowLength, void* row0);
TKXVisionRef<TKXVisionClassifier> LoadClassifier(TKXVisionLibrary& library, const std::string& name);
TKXVisionRef<TKXVisionObjectTracker> CreateObjectTracker(TKXVisionLibrary& library);
TKXVisionRef<TKXVisionObjectsFinder> CreateObjectsFinder(TKXVisionLibrary& library);
std::string GetInfo(TKXVisionLibrary& library, std::int32_t kind);
std::string GetInfo(TKXLibLibrary& library, std::int32_t kind);

std::int32_t Width(TKXVisionImage& image);
std::int32_t Height(TKXVisionImage& image);
std::int32_t Channels(TKXVisionImage& image);
std::int32_t Depth(TKXVisionImage& image);
std::int32_t RowLength(TKXVisionImage& image);
void SetResolution(TKXVisionImage& image, std::int32_t dotsPerInch);
std::uint8_t* RowPointer(TKXVisionImage& image, std::int32_t row);
TKXVisionRef<TKXVisionImage> AlphaChannel(TKXVisionImage& image);
bool HasAlphaChannel(TKXVisionImage& image);
TKXVisionRef<TKXVisionImage> Convert(TKXVisionImage& image, std::int32_t kind);
void CopyFromMemory(TKXVisionImage& image, std::int32_t depth, std::int32_t channels, std::int32_t rowLength,
                    const void* address, bool topDown);

void Initialize(TKXVisionObjectTracker& tracker, TKXVisionImage& image, const TKXVisionRect& rect);
// Tracks into `image`; the back projection may come back empty.
TKXVisionRef<TKXVisionImage> Track(TKXVisionObjectTracker& tracker, TKXVisionImage& image,
                                   TKXVisionRotatedRect& box);

void AddClassifier(TKXVisionObjectsFinder& finder, const std::string& name, TKXVisionClassifier& classifier);
void FindObjects(TKXVisionObjectsFinder& finder, TKXVisionImage& image);
std::int32_t Count(TKXVisionObjectsFinder& finder, const std::string& name);
TKXVisionRect Rect(TKXVisionObjectsFinder& finder, const std::string& name, std::int32_t index);

}  // namespace rastova::kxv
