#pragma once
// Whether a module file may be trusted with our process before it is loaded.
//
// Loading a module runs its code, so a file is trusted only when nobody but
// the user and root could have put it there or changed it: with its links
// resolved it must be a regular file owned by root or by the user, writable
// by neither its group nor others, and every folder above it must be owned
// by root or the user and writable by no one else (a sticky folder, whose
// entries only their owners may replace, is fine). An ELF file must also
// hold every segment its program headers name: mapping a segment that lies
// past the end of a truncated file would kill the process with SIGBUS.

#include <string>

namespace rastova::win {

// The file's real path when it may be loaded; otherwise empty, with
// `refusal` saying why in plain words ("it is writable by others").
std::string TrustedModulePath(const std::string& fileName, std::string& refusal);

}  // namespace rastova::win
