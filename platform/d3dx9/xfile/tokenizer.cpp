// The text tokenizer (names, numbers, strings, GUIDs, punctuation, // and # comments,
// with line and column) and the binary one (token records, with byte offsets).
#include "tokenizer.h"

#include <string.h>

#include <charconv>
#include <string>

namespace xfile {

bool GuidValue::operator==(const GuidValue &o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && memcmp(data4, o.data4, 8) == 0;
}

const char *TokName(Tok kind) {
  switch (kind) {
    case Tok::End: return "end of file";
    case Tok::Name: return "name";
    case Tok::String: return "string";
    case Tok::Integer: return "integer";
    case Tok::Float: return "float";
    case Tok::Guid: return "GUID";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::LAngle: return "'<'";
    case Tok::RAngle: return "'>'";
    case Tok::Dot: return "'.'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Template: return "'template'";
    case Tok::Array: return "'array'";
    default: return "type keyword";
  }
}

namespace {

struct Keyword {
  const char *text;
  Tok kind;
};
const Keyword kKeywords[] = {
    {"template", Tok::Template},   {"array", Tok::Array},       {"WORD", Tok::Word},
    {"DWORD", Tok::Dword},         {"FLOAT", Tok::FloatType},   {"DOUBLE", Tok::DoubleType},
    {"CHAR", Tok::Char},           {"UCHAR", Tok::Uchar},       {"BYTE", Tok::Uchar},
    {"SWORD", Tok::Sword},         {"SDWORD", Tok::Sdword},     {"ULONGLONG", Tok::Ulonglong},
    {"STRING", Tok::StringType},   {"LPSTR", Tok::StringType},  {"CSTRING", Tok::StringType},
    {"UNICODE", Tok::StringType},  {"VOID", Tok::Void},         {"BINARY", Tok::Binary},
    {"BINARY_RESOURCE", Tok::BinaryResource},
};

bool SameWord(std::string_view a, const char *b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool IsNameStart(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(uint8_t c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at p into v; false if any is not a hex digit.
bool ReadHex(const uint8_t *p, int digits, uint64_t *v) {
  *v = 0;
  for (int i = 0; i < digits; i++) {
    int h = HexValue(p[i]);
    if (h < 0) return false;
    *v = (*v << 4) | uint64_t(h);
  }
  return true;
}

// Binary token numbers.
enum : uint16_t {
  kName = 1, kString = 2, kInteger = 3, kGuid = 5, kIntegerList = 6, kFloatList = 7,
  kOBrace = 0x0a, kCBrace = 0x0b, kOParen = 0x0c, kCParen = 0x0d, kOBracket = 0x0e,
  kCBracket = 0x0f, kOAngle = 0x10, kCAngle = 0x11, kDot = 0x12, kComma = 0x13,
  kSemicolon = 0x14, kTemplate = 0x1f, kWord = 0x28, kDword = 0x29, kFloat = 0x2a,
  kDouble = 0x2b, kChar = 0x2c, kUchar = 0x2d, kSword = 0x2e, kSdword = 0x2f, kVoid = 0x30,
  kLpstr = 0x31, kUnicode = 0x32, kCstring = 0x33, kArray = 0x34,
};


}  // namespace

Tokenizer::Tokenizer(const uint8_t *data, size_t size, bool binary, bool doubles, size_t base)
    : data_(data), size_(size), base_(base), binary_(binary), doubles_(doubles) {}

Location Tokenizer::Here() const {
  Location l;
  l.known = true;
  l.text = !binary_;
  l.line = line_;
  l.column = column_;
  l.offset = base_ + pos_;
  return l;
}

size_t Tokenizer::MaxValuesLeft() const {
  size_t bytes = size_ - pos_;
  if (!binary_) return bytes;  // every number takes at least one character
  return listLeft_ + bytes / 4;  // every other number takes at least four bytes
}

Token Tokenizer::Next() { return binary_ ? NextBinary() : NextText(); }

void Tokenizer::SkipSpaceAndComments() {
  while (pos_ < size_) {
    uint8_t c = data_[pos_];
    if (c == '\n') {
      pos_++;
      line_++;
      column_ = 1;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0x1a) {
      pos_++;
      column_++;
    } else if (c == '#' || (c == '/' && pos_ + 1 < size_ && data_[pos_ + 1] == '/')) {
      while (pos_ < size_ && data_[pos_] != '\n') pos_++;
    } else {
      return;
    }
  }
}

Token Tokenizer::NextText() {
  SkipSpaceAndComments();
  Token t;
  t.where = Here();
  if (pos_ >= size_) return t;
  const uint8_t *p = data_ + pos_;
  size_t left = size_ - pos_;
  size_t len = 1;
  uint8_t c = p[0];
  switch (c) {
    case '{': t.kind = Tok::LBrace; break;
    case '}': t.kind = Tok::RBrace; break;
    case '(': t.kind = Tok::LParen; break;
    case ')': t.kind = Tok::RParen; break;
    case '[': t.kind = Tok::LBracket; break;
    case ']': t.kind = Tok::RBracket; break;
    case ',': t.kind = Tok::Comma; break;
    case ';': t.kind = Tok::Semicolon; break;
    case '.':
      if (left < 2 || !IsDigit(p[1])) t.kind = Tok::Dot;
      break;
    case '<': {
      // <xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx>, with blanks allowed inside the brackets.
      size_t i = 1;
      while (i < left && (p[i] == ' ' || p[i] == '\t')) i++;
      uint64_t a, b, cc, d, e;
      if (left - i < 36 || !ReadHex(p + i, 8, &a) || p[i + 8] != '-' || !ReadHex(p + i + 9, 4, &b) ||
          p[i + 13] != '-' || !ReadHex(p + i + 14, 4, &cc) || p[i + 18] != '-' ||
          !ReadHex(p + i + 19, 4, &d) || p[i + 23] != '-' || !ReadHex(p + i + 24, 12, &e))
        Fail(t.where, "bad GUID");
      i += 36;
      while (i < left && (p[i] == ' ' || p[i] == '\t')) i++;
      if (i >= left || p[i] != '>') Fail(t.where, "bad GUID: expected '>'");
      t.kind = Tok::Guid;
      t.guid.data1 = uint32_t(a);
      t.guid.data2 = uint16_t(b);
      t.guid.data3 = uint16_t(cc);
      t.guid.data4[0] = uint8_t(d >> 8);
      t.guid.data4[1] = uint8_t(d);
      for (int k = 0; k < 6; k++) t.guid.data4[2 + k] = uint8_t(e >> (40 - 8 * k));
      len = i + 1;
      break;
    }
    case '"': {
      size_t i = 1;
      while (i < left && p[i] != '"' && p[i] != '\n') i++;
      if (i >= left || p[i] != '"') Fail(t.where, "unterminated string");
      t.kind = Tok::String;
      t.text = std::string_view(reinterpret_cast<const char *>(p + 1), i - 1);
      len = i + 1;
      break;
    }
    default: break;
  }
  if (t.kind == Tok::End) {
    if (IsNameStart(c)) {
      while (len < left && IsNameChar(p[len])) len++;
    } else if (IsDigit(c) || c == '-' || c == '+' || c == '.') {
      size_t i = (c == '-' || c == '+') ? 1 : 0;
      size_t digitsStart = i;
      while (i < left && IsDigit(p[i])) i++;
      bool isFloat = false;
      if (i < left && p[i] == '.') {
        isFloat = true;
        i++;
        while (i < left && IsDigit(p[i])) i++;
      }
      if (i == digitsStart || (i == digitsStart + 1 && isFloat)) Fail(t.where, "bad number");
      if (i < left && (p[i] == 'e' || p[i] == 'E')) {
        size_t j = i + 1;
        if (j < left && (p[j] == '-' || p[j] == '+')) j++;
        if (j < left && IsDigit(p[j])) {
          isFloat = true;
          i = j;
          while (i < left && IsDigit(p[i])) i++;
        }
      }
      if (i < left && IsNameStart(p[i])) {
        // A name that starts with digits, such as "01_Default".
        if (digitsStart != 0 || isFloat) Fail(t.where, "bad number");
        while (i < left && IsNameChar(p[i])) i++;
        len = i;
      } else {
        const char *first = reinterpret_cast<const char *>(p) + (c == '+' ? 1 : 0);
        const char *last = reinterpret_cast<const char *>(p) + i;
        if (isFloat) {
          t.kind = Tok::Float;
          std::from_chars(first, last, t.number);
        } else {
          t.kind = Tok::Integer;
          auto r = std::from_chars(first, last, t.integer);
          if (r.ec != std::errc() || t.integer > int64_t(0xffffffffLL) || t.integer < -int64_t(0x80000000LL))
            Fail(t.where, "integer out of range");
          t.number = double(t.integer);
        }
        len = i;
      }
    } else {
      Fail(t.where, std::string("unexpected character '") + (c >= 32 && c < 127 ? std::string(1, char(c)) : "?") + "'");
    }
    if (t.kind == Tok::End) {
      t.text = std::string_view(reinterpret_cast<const char *>(p), len);
      t.kind = Tok::Name;
      for (const Keyword &k : kKeywords)
        if (SameWord(t.text, k.text)) t.kind = k.kind;
    }
  }
  pos_ += len;
  column_ += uint32_t(len);
  return t;
}

Token Tokenizer::NextBinary() {
  Token t;
  t.where = Here();
  if (listLeft_ > 0) {
    // The next number of the current list.
    listLeft_--;
    t.kind = listKind_;
    if (listKind_ == Tok::Integer) {
      t.integer = Load32(data_ + pos_);
      t.number = double(t.integer);
      pos_ += 4;
    } else if (doubles_) {
      uint64_t bits = uint64_t(Load32(data_ + pos_)) | uint64_t(Load32(data_ + pos_ + 4)) << 32;
      memcpy(&t.number, &bits, 8);
      pos_ += 8;
    } else {
      uint32_t bits = Load32(data_ + pos_);
      float f;
      memcpy(&f, &bits, 4);
      t.number = f;
      pos_ += 4;
    }
    return t;
  }
  if (pos_ >= size_) return t;
  if (size_ - pos_ < 2) Fail(t.where, "truncated token");
  uint32_t id = Load16(data_ + pos_);
  pos_ += 2;
  size_t left = size_ - pos_;
  auto need = [&](size_t n, const char *what) {
    if (left < n) Fail(t.where, std::string("truncated ") + what);
  };
  switch (id) {
    case kName:
    case kString: {
      need(4, id == kName ? "name" : "string");
      uint32_t n = Load32(data_ + pos_);
      if (n > left - 4) Fail(t.where, id == kName ? "truncated name" : "truncated string");
      t.kind = id == kName ? Tok::Name : Tok::String;
      t.text = std::string_view(reinterpret_cast<const char *>(data_ + pos_ + 4), n);
      pos_ += 4 + size_t(n);
      // A string's terminator follows as an ordinary ';' or ',' token.
      break;
    }
    case kInteger:
      need(4, "integer");
      t.kind = Tok::Integer;
      t.integer = Load32(data_ + pos_);
      t.number = double(t.integer);
      pos_ += 4;
      break;
    case kGuid:
      need(16, "GUID");
      t.kind = Tok::Guid;
      t.guid.data1 = Load32(data_ + pos_);
      t.guid.data2 = uint16_t(Load16(data_ + pos_ + 4));
      t.guid.data3 = uint16_t(Load16(data_ + pos_ + 6));
      memcpy(t.guid.data4, data_ + pos_ + 8, 8);
      pos_ += 16;
      break;
    case kIntegerList:
    case kFloatList: {
      const char *what = id == kIntegerList ? "integer list" : "float list";
      need(4, what);
      uint32_t n = Load32(data_ + pos_);
      size_t each = id == kIntegerList ? 4 : doubles_ ? 8 : 4;
      if (n > (left - 4) / each) Fail(t.where, std::string("truncated ") + what);
      pos_ += 4;
      listKind_ = id == kIntegerList ? Tok::Integer : Tok::Float;
      listLeft_ = n;
      return NextBinary();
    }
    case kOBrace: t.kind = Tok::LBrace; break;
    case kCBrace: t.kind = Tok::RBrace; break;
    case kOParen: t.kind = Tok::LParen; break;
    case kCParen: t.kind = Tok::RParen; break;
    case kOBracket: t.kind = Tok::LBracket; break;
    case kCBracket: t.kind = Tok::RBracket; break;
    case kOAngle: t.kind = Tok::LAngle; break;
    case kCAngle: t.kind = Tok::RAngle; break;
    case kDot: t.kind = Tok::Dot; break;
    case kComma: t.kind = Tok::Comma; break;
    case kSemicolon: t.kind = Tok::Semicolon; break;
    case kTemplate: t.kind = Tok::Template; break;
    case kWord: t.kind = Tok::Word; break;
    case kDword: t.kind = Tok::Dword; break;
    case kFloat: t.kind = Tok::FloatType; break;
    case kDouble: t.kind = Tok::DoubleType; break;
    case kChar: t.kind = Tok::Char; break;
    case kUchar: t.kind = Tok::Uchar; break;
    case kSword: t.kind = Tok::Sword; break;
    case kSdword: t.kind = Tok::Sdword; break;
    case kVoid: t.kind = Tok::Void; break;
    case kLpstr:
    case kUnicode:
    case kCstring: t.kind = Tok::StringType; break;
    case kArray: t.kind = Tok::Array; break;
    default: Fail(t.where, "unknown binary token " + std::to_string(id));
  }
  return t;
}

}  // namespace xfile
