// The one place where audio files are opened.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/AudioLibrary.h"

namespace tonmeld {

// An opening failure: the user-facing text followed by the layer's error code
// in parentheses, for example "Can't open file. Unsupported format.(41)".
class EStreamError : public std::runtime_error {
 public:
  EStreamError(const std::string& message, int code) : std::runtime_error(message), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// The user-facing text for a layer error code, without the code.
std::string StreamErrorText(int code);

// The extension of the name part (after the last path delimiter or drive
// colon), dot included, ASCII lower-cased; empty when there is none.
std::string LowerFileExtension(std::string_view fileName);

// Opens FileName with the given stream flags. ".wma" goes to the WMA opener;
// everything else tries the general, APE, FLAC and tracker openers in that
// order. Never returns 0: throws EStreamError instead. The caller owns the
// handle and frees it with BASS_StreamFree.
HSTREAM OpenStream(const std::string& FileName, DWORD Flags);

}  // namespace tonmeld
