// How the process's heap treats large blocks.
#pragma once

namespace tonmeld {

// Keeps large freed blocks (decoded audio, encoder pipes, cover art) in the
// heap for the next file instead of handing them back to the system after
// each one: a run of many short files otherwise spends much of its time in
// page faults. Call once at the start of main; a no-op where the C library
// offers no such setting.
void ReuseLargeBlocks();

}  // namespace tonmeld
