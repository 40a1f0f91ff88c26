/*
 * Adds the closing slash to a folder text that lacks one.
 */
#include "platform/win/Paths.h"

namespace rastova::win {

std::string IncludeTrailingPathDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace rastova::win
