// The names of the filler records that the listing generator and the scan
// benchmark put around the wanted ones: "d.0010" to "d.9999", close to the
// wanted names but never one of them, or "x00000" to "x99999", unlike them.
#ifndef DIRSPLIT_TOOLS_FILLER_NAMES_H_
#define DIRSPLIT_TOOLS_FILLER_NAMES_H_

#include <cstdint>
#include <cstdio>
#include <cstring>

// The six name bytes of filler number `index` (no terminating zero).
inline void filler_name(std::uint64_t index, bool unlike, unsigned char* name) {
  char text[8];
  // Always a fixed number of digits: the name fills the six bytes exactly.
  if (unlike) {
    (void)std::snprintf(text, sizeof text, "x%05u",
                        static_cast<unsigned>(index % 100000));
  } else {
    (void)std::snprintf(text, sizeof text, "d.%04u",
                        static_cast<unsigned>(10 + (index % 9990)));
  }
  std::memcpy(name, text, 6);
}

#endif  // DIRSPLIT_TOOLS_FILLER_NAMES_H_
