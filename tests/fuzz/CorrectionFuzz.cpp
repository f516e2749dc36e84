// Correction text of any shape: it is read or refused with the reader's own
// error, and what is read has a finite response everywhere the fit looks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "equalizer/CorrectionFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tonmeld::TCorrection correction = tonmeld::ParseCorrection(text);
    for (const double hz : {1.0, 20.0, 1000.0, 19999.0, 22049.0, 100000.0})
      if (!std::isfinite(correction.ResponseDb(hz))) std::abort();
  } catch (const tonmeld::ECorrectionFileError&) {
  }
  return 0;
}
