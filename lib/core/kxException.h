#pragma once
// The library's exception and its numbered message table.
//
// Numbered texts 1..22 hold at most one "%d", filled with the caller's value;
// any other number reads "Unexpected Error (#n)".

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rastova {

class EKXException : public std::runtime_error {
public:
  explicit EKXException(const std::string& message);
  // The message of the table entry `number`, with `value` put in for %d.
  explicit EKXException(std::int32_t number, std::int32_t value = 0);
};

// Text of a message table entry, formatted with `value`.
std::string KXMessageText(std::int32_t number, std::int32_t value = 0);

// printf-style formatting into a std::string, for the library's texts.
std::string KXFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rastova
