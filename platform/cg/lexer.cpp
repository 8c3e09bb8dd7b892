// Tokens with file, line and column, and the little of the preprocessor that Cg programs use:
// comments, object-like #define, #undef, and #if/#ifdef/#ifndef/#else/#endif on constants.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "compiler.h"

namespace cgc {

namespace {

constexpr size_t MaxTokens = 200000;
constexpr int MaxExpansionDepth = 16;

struct Lexer {
  Lexer(const std::string &src, const std::string *file) : src(src), file(file) {}
  const std::string &src;
  const std::string *file;
  size_t pos = 0;
  int line = 1;
  int col = 1;
  bool line_start = true;
  std::map<std::string, std::vector<Token>> macros;
  std::vector<bool> skipping;  // #if stack: true where the branch is being skipped
  std::vector<bool> taken;     // #if stack: whether some branch of this #if was taken
  std::vector<Token> out;

  Token here() const {
    Token t;
    t.file = file;
    t.line = line;
    t.column = col;
    return t;
  }
  [[noreturn]] void fail(const std::string &msg) { error_at(here(), msg); }

  char peek(size_t k = 0) const { return pos + k < src.size() ? src[pos + k] : '\0'; }
  void advance() {
    if (src[pos] == '\n') {
      line++;
      col = 1;
      line_start = true;
    } else {
      col++;
    }
    pos++;
  }
  bool skipped() const {
    for (bool s : skipping)
      if (s) return true;
    return false;
  }

  // Skips spaces and comments; stops at a newline when `stop_at_newline`.
  void skip_space(bool stop_at_newline) {
    while (pos < src.size()) {
      char c = peek();
      if (c == '\\' && peek(1) == '\n') {
        advance();
        advance();
      } else if (c == '\n' && stop_at_newline) {
        return;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '/' && peek(1) == '/') {
        while (pos < src.size() && peek() != '\n') advance();
      } else if (c == '/' && peek(1) == '*') {
        Token start = here();
        advance();
        advance();
        while (pos < src.size() && !(peek() == '*' && peek(1) == '/')) advance();
        if (pos >= src.size()) error_at(start, "unterminated comment");
        advance();
        advance();
      } else {
        return;
      }
    }
  }

  // Reads one token at pos (no spaces before it).
  Token read_token() {
    Token t = here();
    char c = peek();
    if (std::isalpha((unsigned char)c) || c == '_') {
      size_t b = pos;
      while (std::isalnum((unsigned char)peek()) || peek() == '_') advance();
      t.kind = TokKind::Ident;
      t.text = src.substr(b, pos - b);
      return t;
    }
    if (std::isdigit((unsigned char)c) || (c == '.' && std::isdigit((unsigned char)peek(1)))) return read_number(t);
    static const char *puncts[] = {"<<=", ">>=", "++", "--", "+=", "-=", "*=", "/=", "%=", "==", "!=", "<=", ">=",
                                   "&&", "||", "<<", ">>", "&=", "|=", "^=", "::"};
    for (const char *p : puncts) {
      size_t n = std::char_traits<char>::length(p);
      if (src.compare(pos, n, p) == 0) {
        t.kind = TokKind::Punct;
        t.text = p;
        for (size_t i = 0; i < n; i++) advance();
        return t;
      }
    }
    if (std::strchr("+-*/%<>=!&|^~?:;,.(){}[]", c) && c != '\0') {
      t.kind = TokKind::Punct;
      t.text = std::string(1, c);
      advance();
      return t;
    }
    if (std::isprint((unsigned char)c))
      fail(std::string("unexpected character '") + c + "'");
    char buf[32];
    std::snprintf(buf, sizeof buf, "unexpected byte 0x%02x", (unsigned char)c);
    fail(buf);
  }

  Token read_number(Token t) {
    size_t b = pos;
    bool is_float = false;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      advance();
      advance();
      while (std::isxdigit((unsigned char)peek())) advance();
    } else {
      while (std::isdigit((unsigned char)peek())) advance();
      if (peek() == '.') {
        is_float = true;
        advance();
        while (std::isdigit((unsigned char)peek())) advance();
      }
      if ((peek() == 'e' || peek() == 'E') &&
          (std::isdigit((unsigned char)peek(1)) ||
           ((peek(1) == '+' || peek(1) == '-') && std::isdigit((unsigned char)peek(2))))) {
        is_float = true;
        advance();
        if (peek() == '+' || peek() == '-') advance();
        while (std::isdigit((unsigned char)peek())) advance();
      }
    }
    std::string text = src.substr(b, pos - b);
    char suffix = peek();
    if (suffix == 'f' || suffix == 'F' || suffix == 'h' || suffix == 'H' || suffix == 'x' || suffix == 'X') {
      is_float = true;
      advance();
    } else if (suffix == 'u' || suffix == 'U' || suffix == 'l' || suffix == 'L') {
      advance();
    }
    if (std::isalnum((unsigned char)peek()) || peek() == '_') fail("invalid number '" + text + peek() + "'");
    t.kind = TokKind::Number;
    t.text = text;
    t.is_float = is_float;
    t.number = is_float ? std::strtod(text.c_str(), nullptr) : (double)std::strtoull(text.c_str(), nullptr, 0);
    return t;
  }

  // Emits a token, expanding object-like macros.
  void emit(const Token &t, int depth) {
    if (t.kind == TokKind::Ident) {
      auto it = macros.find(t.text);
      if (it != macros.end()) {
        if (depth >= MaxExpansionDepth) error_at(t, "macro '" + t.text + "' expands too deeply");
        for (Token m : it->second) {
          m.file = t.file;
          m.line = t.line;
          m.column = t.column;
          emit(m, depth + 1);
        }
        return;
      }
    }
    if (out.size() >= MaxTokens) error_at(t, "program is too long");
    out.push_back(t);
  }

  // The tokens of the rest of the directive line.
  std::vector<Token> line_tokens() {
    std::vector<Token> v;
    for (;;) {
      skip_space(true);
      if (pos >= src.size() || peek() == '\n') return v;
      v.push_back(read_token());
      if (v.size() > 4096) fail("directive is too long");
    }
  }

  // Value of a #if condition: a number, a macro that is one, defined(X), or !of them.
  bool condition(const std::vector<Token> &v, const Token &at) {
    size_t i = 0;
    bool negate = false;
    while (i < v.size() && v[i].text == "!") {
      negate = !negate;
      i++;
    }
    bool value = false;
    if (i < v.size() && v[i].text == "defined") {
      i++;
      bool paren = i < v.size() && v[i].text == "(";
      if (paren) i++;
      if (i >= v.size() || v[i].kind != TokKind::Ident) error_at(at, "expected a macro name after 'defined'");
      value = macros.count(v[i].text) != 0;
      i++;
      if (paren) {
        if (i >= v.size() || v[i].text != ")") error_at(at, "expected ')' after 'defined'");
        i++;
      }
    } else if (i < v.size() && v[i].kind == TokKind::Number) {
      value = v[i].number != 0;
      i++;
    } else if (i < v.size() && v[i].kind == TokKind::Ident) {
      auto it = macros.find(v[i].text);
      value = it != macros.end() && it->second.size() == 1 && it->second[0].kind == TokKind::Number &&
              it->second[0].number != 0;
      i++;
    } else {
      error_at(at, "#if needs a constant condition");
    }
    if (i != v.size()) error_at(v[i], "#if condition is too complex");
    return value != negate;
  }

  void directive() {
    Token hash = here();
    advance();  // '#'
    skip_space(true);
    if (pos >= src.size() || peek() == '\n') return;  // null directive
    Token name = read_token();
    const std::string &d = name.text;
    static const char *known[] = {"if", "ifdef", "ifndef", "elif", "else", "endif", "define", "undef"};
    bool is_known = false;
    for (const char *k : known) is_known |= d == k;
    if (!is_known) {
      // The rest of the line is not read as tokens: #pragma and #line may hold anything.
      while (pos < src.size() && peek() != '\n') advance();
      if (skipped() || d == "pragma" || d == "line") return;
      if (d == "error") error_at(hash, "#error");
      error_at(name, "unsupported preprocessor directive '#" + d + "'");
    }
    std::vector<Token> rest = line_tokens();
    if (d == "if" || d == "ifdef" || d == "ifndef") {
      if (skipping.size() >= 64) error_at(name, "#if nested too deeply");
      bool value;
      if (skipped()) {
        value = false;
      } else if (d == "if") {
        value = condition(rest, name);
      } else {
        if (rest.size() != 1 || rest[0].kind != TokKind::Ident) error_at(name, "#" + d + " needs one macro name");
        value = macros.count(rest[0].text) != 0;
        if (d == "ifndef") value = !value;
      }
      skipping.push_back(!value);
      taken.push_back(value);
    } else if (d == "elif") {
      if (skipping.empty()) error_at(name, "#elif without #if");
      skipping.back() = true;
      bool outer = false;
      for (size_t i = 0; i + 1 < skipping.size(); i++) outer |= skipping[i];
      if (!taken.back() && !outer && condition(rest, name)) {
        skipping.back() = false;
        taken.back() = true;
      }
    } else if (d == "else") {
      if (skipping.empty()) error_at(name, "#else without #if");
      skipping.back() = taken.back();
      taken.back() = true;
    } else if (d == "endif") {
      if (skipping.empty()) error_at(name, "#endif without #if");
      skipping.pop_back();
      taken.pop_back();
    } else if (skipped()) {
      return;
    } else if (d == "define") {
      if (rest.empty() || rest[0].kind != TokKind::Ident) error_at(name, "#define needs a macro name");
      if (rest.size() > 1 && rest[1].text == "(" && rest[1].column == rest[0].column + (int)rest[0].text.size())
        error_at(rest[0], "function-like macros are not supported");
      macros[rest[0].text] = std::vector<Token>(rest.begin() + 1, rest.end());
    } else if (d == "undef") {
      if (rest.size() != 1 || rest[0].kind != TokKind::Ident) error_at(name, "#undef needs one macro name");
      macros.erase(rest[0].text);
    }
  }

  void run() {
    for (;;) {
      skip_space(false);
      if (pos >= src.size()) break;
      if (peek() == '#' && line_start) {
        directive();
        continue;
      }
      line_start = false;
      if (skipped()) {
        // Skip to the end of the line; comments still count so a '#' inside one is not seen.
        while (pos < src.size() && peek() != '\n') {
          if (peek() == '/' && (peek(1) == '/' || peek(1) == '*')) break;
          advance();
        }
        continue;
      }
      Token t = read_token();
      emit(t, 0);
    }
    if (!skipping.empty()) fail("#if without #endif");
    Token end = here();
    end.kind = TokKind::End;
    end.text = "end of file";
    out.push_back(end);
  }
};

}  // namespace

std::vector<Token> tokenize(const std::string &source, const std::string *file) {
  Lexer lx(source, file);
  lx.run();
  return std::move(lx.out);
}

}  // namespace cgc
