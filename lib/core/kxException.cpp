/*
 * Builds the library's error texts and the exceptions that carry them. A numbered exception gets
 * its text from KXMessageText, which picks a table entry and formats it through KXFormat and
 * VFormat. An exception made from a string keeps that text unformatted.
 */
#include "lib/core/kxException.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace rastova {
namespace {

// Entry i serves number i + 1, so inserting a text in the middle renumbers those after it. The
// array size must match the list: with fewer texts the last entries would be null formats.
constexpr std::array<const char*, 22> kMessages = {
    "Read Error",
    "Write Error",
    "Invalid Size",
    "Invalid Source",
    "Invalid Destination",
    "Index out of bounds (%d)",
    "Bitmap is invalid",
    "Bitmap is unavailable",
    "Method only supported for image layers",
    "File stream is corrupt",
    "Error creating GDI+ object (#%d)",
    "Unable to reposition table (%d)",
    "Unsupported pixel format",
    "KXVect is Unavailable",
    "Pixel format not supported for operation",
    "Dest not a TRastovaView",
    "Source not a TRastovaView",
    "Layer exceeds maximum size",
    "Maximum point count exceeded",
    "Insufficient images have been specified",
    "Invalid point count (Expected >%d)",
    "Invalid point count (Expected %d)",
};

std::string VFormat(const char* format, std::va_list args) {
  std::va_list measure;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // An empty result and a formatting error both give an empty string.
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  // The extra byte is for the terminating zero, which lands on the string's own terminator.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

std::string KXFormat(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

std::string KXMessageText(std::int32_t number, std::int32_t value) {
  if (number >= 1 && number <= static_cast<std::int32_t>(kMessages.size())) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    // Number 6 with value 12 picks index 5 and gives "Index out of bounds (12)"; a text without %d
    // ignores the value.
    return KXFormat(kMessages[static_cast<std::size_t>(number - 1)], value);
#pragma GCC diagnostic pop
  }
  return KXFormat("Unexpected Error (#%d)", number);
}

EKXException::EKXException(const std::string& message) : std::runtime_error(message) {}

EKXException::EKXException(std::int32_t number, std::int32_t value)
    : std::runtime_error(KXMessageText(number, value)) {}

}  // namespace rastova
