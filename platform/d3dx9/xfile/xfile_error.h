// Where in a .x file something is, and the one error the reader reports about it.
#ifndef MESHGLOW_XFILE_ERROR_H
#define MESHGLOW_XFILE_ERROR_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace xfile {

// Text input is located by line and column, binary input by byte offset.
struct Location {
  bool known = false;  // false for faults of the file as a whole
  bool text = false;
  uint32_t line = 0, column = 0;
  size_t offset = 0;
};

// Thrown inside the reader, caught once at its door and turned into the error line.
struct Error {
  Location where;
  std::string message;
};

inline Location AtByte(size_t offset) {
  Location l;
  l.known = true;
  l.offset = offset;
  return l;
}

// Little-endian reads of the binary encoding and of MSZIP.
inline uint32_t Load16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Load32(const uint8_t *p) { return Load16(p) | Load16(p + 2) << 16; }

[[noreturn]] inline void Fail(const Location &where, std::string message) {
  throw Error{where, std::move(message)};
}

}  // namespace xfile

#endif
