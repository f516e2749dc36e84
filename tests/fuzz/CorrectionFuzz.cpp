// Correction text of any shape, read as a small set of files: the input cut
// at each form feed, the first part the file given ("/fuzz/0.txt"), part k
// the file "/fuzz/k.txt" that Include lines may name, so that the include
// rules are fuzzed with the rest. It is read or refused with the reader's
// own error, and what is read has a finite response everywhere the fit
// looks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "equalizer/CorrectionFile.h"

namespace {

void CheckFinite(const tonmeld::TCorrection& correction) {
  for (const double hz : {1.0, 20.0, 1000.0, 19999.0, 22049.0, 100000.0})
    if (!std::isfinite(correction.ResponseDb(hz))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    CheckFinite(tonmeld::ParseCorrection(text));
  } catch (const tonmeld::ECorrectionFileError&) {
  }

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\f', start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const tonmeld::TCorrectionReader reader = [&](const std::filesystem::path& file, bool) {
    const std::string name = file.lexically_normal().string();
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (name == "/fuzz/" + std::to_string(k) + ".txt")
        return tonmeld::TCorrectionSource{name, std::string(parts[k])};
    throw tonmeld::ECorrectionFileError("cannot be opened");
  };
  try {
    CheckFinite(tonmeld::ReadCorrection("/fuzz/0.txt", reader));
  } catch (const tonmeld::ECorrectionFileError&) {
  }
  return 0;
}
