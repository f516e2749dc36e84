// The files of a run from paths of files and folders, as the file list
// takes them: folders are searched with their sub-folders, and every file is
// opened once to be measured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "conversion/ConversionUnit.h"
#include "engine/BassUtilUnit.h"

namespace tonmeld {

// Why a path gives no file: Named when it was given itself (not found by a
// folder search).
using TSourceRefused =
    std::function<void(const std::string& Path, const EStreamError& Error, bool Named)>;

// Appends, in the order given, every file of Inputs that opens with Flags to
// Request.Files with its byte length, a folder's files in search order.
// Files that do not open go to OnRefused instead. ListEmpty tells whether
// the request ends up without files.
void AddSourceFiles(const std::vector<std::string>& Inputs, DWORD Flags,
                    TConversionRequest& Request, const TSourceRefused& OnRefused);

}  // namespace tonmeld
