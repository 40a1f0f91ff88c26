/*
 * Decodes and encodes whole JPEG images in memory through libjpeg. Each public function owns the
 * library's struct and error manager, leaves the work to a helper and destroys the struct whether
 * or not that succeeded. The helper sets the jump target first, so a fatal library error comes
 * back as false. Encoded bytes go through destination callbacks straight into the caller's vector.
 */
#include "platform/dshow/JpegCodec.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace rastova::dshow {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return:
// it jumps back to the call that started the work. Nothing with a destructor
// lives between that call and the jump.
struct TJpegError {
  // Must stay first: JumpOnError casts the library's pointer to this member back to the whole
  // struct.
  jpeg_error_mgr manager;
  std::jmp_buf resume;
};

void JumpOnError(j_common_ptr info) {
  auto* error = reinterpret_cast<TJpegError*>(info->err);
  std::longjmp(error->resume, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

// The library's error manager with the two hooks above.
jpeg_error_mgr* QuietJumpingErrors(TJpegError& error) {
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = JumpOnError;
  manager->emit_message = IgnoreMessage;
  return manager;
}

bool DecodeInto(jpeg_decompress_struct& info, TJpegError& error, const std::uint8_t* data,
                std::size_t size, int width, int height, std::uint8_t* target,
                int bitsPerPixel) {
  // Returns 0 when set and 1 after a jump, so a fatal error below resumes here and leaves with
  // false.
  if (setjmp(error.resume)) return false;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Set after the header is read, which fills in defaults, and before decompression starts, which
  // uses it.
  info.out_color_space = bitsPerPixel == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  // The output size is known only after the start; checking it here rejects a wrong size before
  // any row is written.
  if (int(info.output_width) != width || int(info.output_height) != height) return false;
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, giving 16 bytes for 15
  // used.
  const int stride = (width * bitsPerPixel + 31) / 32 * 4;
  while (info.output_scanline < info.output_height) {
    // Flips the picture: with height 4, scanline 0 goes to row 3. Reading a line advances
    // output_scanline.
    JSAMPROW row = target + std::ptrdiff_t(height - 1 - int(info.output_scanline)) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// Destination that writes into a growing std::vector.
struct TVectorDestination {
  // First for the same reason as in TJpegError: the callbacks cast info->dest back to this struct.
  jpeg_destination_mgr manager;
  std::vector<std::uint8_t>* jpeg;
};

void StartVector(j_compress_ptr info) {
  auto* dest = reinterpret_cast<TVectorDestination*>(info->dest);
  // A reused vector offers its full size at once; an empty one would give the library no room.
  if (dest->jpeg->size() < 4096) dest->jpeg->resize(4096);
  dest->manager.next_output_byte = dest->jpeg->data();
  dest->manager.free_in_buffer = dest->jpeg->size();
}

// Called when the buffer is full, so its whole old size is data: 4096 bytes become 8192 with 4096
// free. Resizing may move the block, hence the new pointer.
boolean GrowVector(j_compress_ptr info) {
  auto* dest = reinterpret_cast<TVectorDestination*>(info->dest);
  const std::size_t used = dest->jpeg->size();
  dest->jpeg->resize(used * 2);
  dest->manager.next_output_byte = dest->jpeg->data() + used;
  dest->manager.free_in_buffer = dest->jpeg->size() - used;
  return TRUE;
}

// Nothing to flush; the caller works out the length from free_in_buffer.
void EndVector(j_compress_ptr) {}

bool EncodeInto(jpeg_compress_struct& info, TJpegError& error, TVectorDestination& dest,
                const std::uint8_t* bgr, int width, int height, int quality) {
  if (setjmp(error.resume)) return false;
  info.dest = &dest.manager;
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  // The defaults depend on in_color_space, so it is set before this call.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Source rows are packed, width * 3 bytes each without padding. The cast only satisfies the
    // library's non-const row type.
    JSAMPROW row = const_cast<std::uint8_t*>(bgr) + std::ptrdiff_t(info.next_scanline) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

bool DecodeJpegToBgr(const std::uint8_t* data, std::size_t size, int width, int height,
                     std::uint8_t* target, int bitsPerPixel) {
  if (!data || size < 4 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return false;
  jpeg_decompress_struct info;
  TJpegError error;
  // Set before the struct is created, as creation can already report errors.
  info.err = QuietJumpingErrors(error);
  jpeg_create_decompress(&info);
  const bool decoded = DecodeInto(info, error, data, size, width, height, target, bitsPerPixel);
  jpeg_destroy_decompress(&info);
  return decoded;
}

std::size_t EncodeBgrToJpeg(const std::uint8_t* bgr, int width, int height, int quality,
                            std::vector<std::uint8_t>& jpeg) {
  jpeg_compress_struct info;
  TJpegError error;
  info.err = QuietJumpingErrors(error);
  jpeg_create_compress(&info);
  TVectorDestination dest{{}, &jpeg};
  dest.manager.init_destination = StartVector;
  dest.manager.empty_output_buffer = GrowVector;
  dest.manager.term_destination = EndVector;
  const bool encoded = EncodeInto(info, error, dest, bgr, width, height, quality);
  // The vector keeps its grown size, so only this count tells where the image ends: 8192 bytes
  // with 3000 free give 5192.
  const std::size_t size = encoded ? jpeg.size() - dest.manager.free_in_buffer : 0;
  jpeg_destroy_compress(&info);
  return size;
}

}  // namespace rastova::dshow
