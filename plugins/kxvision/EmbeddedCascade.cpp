#include "plugins/kxvision/EmbeddedCascade.h"

#include <cstddef>

// KXV_FRONTAL_FACE_FILE (a string) names the frontal-face cascade the build
// embeds; the assembler copies the file's bytes into read-only data.
__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        ".globl kxv_frontal_face\n"
        ".hidden kxv_frontal_face\n"
        "kxv_frontal_face:\n"
        ".incbin \"" KXV_FRONTAL_FACE_FILE "\"\n"
        ".globl kxv_frontal_face_end\n"
        ".hidden kxv_frontal_face_end\n"
        "kxv_frontal_face_end:\n"
        ".popsection\n");

extern "C" __attribute__((visibility("hidden"))) const char kxv_frontal_face[];
extern "C" __attribute__((visibility("hidden"))) const char kxv_frontal_face_end[];

namespace kxvision {

std::string_view EmbeddedCascade(std::string_view name) {
  if (name == "FRONTALFACEDEFAULT")
    return {kxv_frontal_face, static_cast<std::size_t>(kxv_frontal_face_end - kxv_frontal_face)};
  return {};
}

}  // namespace kxvision
