// The Cg compiler's front and back end on any text: an error listing or a program, never a
// crash or a hang. The first byte picks the profile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  static const cgc::Profile profiles[] = {cgc::Profile::VS_2_0, cgc::Profile::VS_3_0, cgc::Profile::PS_2_0,
                                          cgc::Profile::PS_3_0};
  cgc::Profile profile = profiles[data[0] & 3];
  std::string source(reinterpret_cast<const char *>(data + 1), size - 1);
  cgc::Compiled out;
  std::string listing;
  if (cgc::compile(source, "fuzz.cg", profile, "main", out, listing)) {
    // A program ends in the end token and every listed parameter has its slots.
    if (out.tokens.empty() || out.tokens.back() != 0x0000FFFF) __builtin_trap();
    for (auto &p : out.params)
      if ((int)p.slot_reg.size() < p.floats) __builtin_trap();
  } else if (listing.empty()) {
    __builtin_trap();
  }
  return 0;
}
