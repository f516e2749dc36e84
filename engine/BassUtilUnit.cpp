#include "engine/BassUtilUnit.h"

#include "common/Paths.h"
#include "common/Text.h"

namespace tonmeld {

std::string StreamErrorText(int code) {
  switch (code) {
    case BASS_ERROR_INIT:
      return "Initialization failed. Please check whether the sound card works normally.";
    case BASS_ERROR_FILEFORM:
      return "Can't open file. Unsupported format.";
    case BASS_ERROR_WMA_DRM:
      return "Can't open wma file. This file is DRM protected.";
    case BASS_ERROR_WMA:
      return "Can't open wma file. Please check whether Windows Media Player's version is not "
             "less than 9.0 ";
    case TONMELD_ERROR_TAGS:
      return "Can't open file. Its tags hold too many entries.";
    default:
      return "Can't open file.";
  }
}

std::string LowerFileExtension(std::string_view fileName) {
  return AsciiLower(FileExtension(fileName));
}

HSTREAM OpenStream(const std::string& FileName, DWORD Flags) {
  const char* path = FileName.c_str();
  HSTREAM handle = 0;
  if (LowerFileExtension(FileName) == ".wma") {
    handle = BASS_WMA_StreamCreateFile(FALSE, path, 0, 0, Flags);
  } else {
    handle = BASS_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_APE_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_FLAC_StreamCreateFile(FALSE, path, 0, 0, Flags);
    if (!handle) handle = BASS_MusicLoad(FALSE, path, 0, 0, Flags, 0);
  }
  if (handle) return handle;
  const int code = BASS_ErrorGetCode();
  throw EStreamError(StreamErrorText(code) + "(" + std::to_string(code) + ")", code);
}

}  // namespace tonmeld
