// The tag-reading add-on: one call that answers a tag text of an open
// channel's source, found by a format string.
#pragma once

#include "platform/AudioLibraryTypes.h"

// The text of one tag of the channel's source, in UTF-8. `fmt` is one of
//   "%TITL" title          "%ARTI" artist        "%ALBM" album
//   "%GNRE" genre          "%YEAR" year          "%CMNT" comment
//   "%TRCK" track          "%COMP" composer      "%COPY" copyright
//   "%SUBT" subtitle       "%AART" album artist
// Absent tags, unknown handles and any other format string give "". Never
// returns nullptr. The text stays valid on the calling thread until that
// thread's next TAGS_Read call.
const char* TAGS_Read(DWORD handle, const char* fmt);
