// Tokens of a .x file. The text and the binary encodings yield the same tokens, so one
// parser reads both: the binary integer and float lists come out one number at a time.
#ifndef MESHGLOW_XFILE_TOKENIZER_H
#define MESHGLOW_XFILE_TOKENIZER_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "xfile_error.h"

namespace xfile {

enum class Tok : uint8_t {
  End,
  Name,
  String,
  Integer,
  Float,
  Guid,
  LBrace,
  RBrace,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LAngle,
  RAngle,
  Dot,
  Comma,
  Semicolon,
  Template,
  Array,
  // Primitive types of template members.
  Word,
  Dword,
  FloatType,
  DoubleType,
  Char,
  Uchar,
  Sword,
  Sdword,
  Ulonglong,
  StringType,  // STRING, LPSTR, CSTRING, UNICODE
  Void,
  Binary,
  BinaryResource,
};

struct GuidValue {
  uint32_t data1 = 0;
  uint16_t data2 = 0, data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const GuidValue &o) const;
};

struct Token {
  Tok kind = Tok::End;
  Location where;
  std::string_view text;  // Name and String: the characters, pointing into the input
  int64_t integer = 0;    // Integer
  double number = 0;      // Float (and Integer, converted)
  GuidValue guid;         // Guid
};

const char *TokName(Tok kind);

// Yields the tokens of the body of a .x file (after its 16-byte header).
class Tokenizer {
 public:
  // `base` is the offset of data[0] in the file, for binary locations; text starts on
  // line 1 after the header.
  Tokenizer(const uint8_t *data, size_t size, bool binary, bool doubles, size_t base);

  Token Next();
  bool binary() const { return binary_; }
  // An upper bound on how many more numbers the input can hold, for checking counts.
  size_t MaxValuesLeft() const;

 private:
  Token NextText();
  Token NextBinary();
  Location Here() const;
  void SkipSpaceAndComments();

  const uint8_t *data_;
  size_t size_, pos_ = 0, base_;
  bool binary_, doubles_;
  uint32_t line_ = 1, column_ = 17;
  // The binary list being handed out one number at a time.
  Tok listKind_ = Tok::End;
  uint32_t listLeft_ = 0;
};

}  // namespace xfile

#endif
