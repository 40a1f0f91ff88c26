#pragma once
// What the fuzz targets share: a scratch file for readers that take a file
// name, and the library started once per process.

#include <cstddef>
#include <cstdint>
#include <string>

namespace rastova::fuzz {

// Replaces the process's scratch file (in a private folder under the system's
// temporary folder, named "input" + `extension`) with `data`; its name.
std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const std::string& extension);

// Starts the library once; with `withPlugIn` also loads the vision plug-in
// that stands beside the executable, and ends the process if it cannot.
void StartLibrary(bool withPlugIn);

// Reads the input front to back: small numbers for the geometry, the rest
// as pixel bytes.
class TInput {
public:
  TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A number in [low, high] from the next byte (low when none is left).
  int Pick(int low, int high);
  const std::uint8_t* Rest() const { return data_ + used_; }
  std::size_t RestSize() const { return size_ - used_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace rastova::fuzz
