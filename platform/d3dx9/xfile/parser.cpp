// The parser: template declarations and data objects, read by their templates, over the
// tokens of either encoding.
//
//   file       = (template | object)*
//   template   = "template" name "{" guid? member* restriction? "}"
//   member     = "array" type name ("[" (integer | name) "]")+ ";"  |  type name? ";"
//   restriction= "[" ("..." | name guid? ("," name guid?)*) "]"
//   object     = name name? guid? "{" values child* "}"
//   child      = object | "{" name? guid? "}"
#include <string.h>

#include <string>

#include "document.h"

namespace xfile {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

const Template *TemplateSet::Find(std::string_view name) const {
  auto it = byName_.find(LowerCase(name));
  return it == byName_.end() ? nullptr : it->second;
}

void TemplateSet::Add(Template t) {
  templates_.push_back(std::move(t));
  byName_[LowerCase(templates_.back().name)] = &templates_.back();
}

const Template *Document::FindTemplate(std::string_view name) {
  if (const Template *t = templates.Find(name)) return t;
  const Template *standard = TemplateSet::Standard().Find(name);
  if (!standard) return nullptr;
  templates.Add(*standard);
  return templates.Find(name);
}

const Object *Document::FindNamed(std::string_view name) const {
  if (!indexed_) {
    for (const Object &o : objects) {
      if (o.isReference || o.name.empty()) continue;
      exact_.emplace(o.name, &o);
      folded_.emplace(LowerCase(o.name), &o);
    }
    indexed_ = true;
  }
  auto it = exact_.find(std::string(name));
  if (it != exact_.end()) return it->second;
  it = folded_.find(LowerCase(name));
  return it == folded_.end() ? nullptr : it->second;
}

namespace {

bool IsPrimitive(Tok k) { return k >= Tok::Word && k <= Tok::BinaryResource; }
bool IsSeparator(Tok k) { return k == Tok::Comma || k == Tok::Semicolon; }
// Writers of text files escape a backslash as two ("c:\\maps\\hull.png").
std::string Unescape(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') i++;
    r.push_back(s[i]);
  }
  return r;
}

bool IsValue(Tok k) { return k == Tok::Integer || k == Tok::Float || k == Tok::String; }

class Parser {
 public:
  Parser(Tokenizer &tokens, Document *doc) : tokens_(tokens), doc_(doc) { Advance(); }

  void File() {
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Template) {
        TemplateDeclaration();
      } else if (tok_.kind == Tok::Name) {
        uint32_t index = DataObject(0);
        if (index != kNone) doc_->top.push_back(index);
      } else if (IsSeparator(tok_.kind)) {
        Advance();
      } else {
        Fail(tok_.where, std::string("expected a template or a data object, found ") + TokName(tok_.kind));
      }
    }
  }

 private:
  static constexpr uint32_t kNone = 0xffffffffu;

  void Advance() { tok_ = tokens_.Next(); }

  void Expect(Tok kind, const char *context) {
    if (tok_.kind != kind)
      Fail(tok_.where, std::string("expected ") + TokName(kind) + " " + context + ", found " + TokName(tok_.kind));
    Advance();
  }

  std::string TakeName(const char *context) {
    if (tok_.kind != Tok::Name)
      Fail(tok_.where, std::string("expected a name ") + context + ", found " + TokName(tok_.kind));
    std::string name(tok_.text);
    Advance();
    return name;
  }

  // template = "template" name "{" guid? member* restriction? "}"
  void TemplateDeclaration() {
    Advance();
    Template t;
    t.name = TakeName("after 'template'");
    Expect(Tok::LBrace, "after the template name");
    if (tok_.kind == Tok::Guid) {
      t.guid = tok_.guid;
      Advance();
    }
    while (tok_.kind != Tok::RBrace) {
      if (tok_.kind == Tok::LBracket) {
        Restriction();
        continue;
      }
      t.members.push_back(MemberDeclaration());
    }
    Advance();
    doc_->templates.Add(std::move(t));
  }

  // member = "array" type name ("[" (integer | name) "]")+ ";"  |  type name? ";"
  Member MemberDeclaration() {
    Member m;
    bool isArray = tok_.kind == Tok::Array;
    if (isArray) Advance();
    if (IsPrimitive(tok_.kind)) {
      m.type = tok_.kind;
    } else if (tok_.kind == Tok::Name) {
      m.type = Tok::Name;
      m.typeName = std::string(tok_.text);
    } else {
      Fail(tok_.where, std::string("expected a member type, found ") + TokName(tok_.kind));
    }
    Advance();
    if (tok_.kind == Tok::Name) m.name = TakeName("");
    if (isArray) {
      if (tok_.kind != Tok::LBracket) Fail(tok_.where, "expected '[' after array member name");
      while (tok_.kind == Tok::LBracket) {
        Advance();
        Member::Dimension d;
        if (tok_.kind == Tok::Integer) {
          if (tok_.integer < 0) Fail(tok_.where, "negative array size");
          d.constant = uint32_t(tok_.integer);
          Advance();
        } else {
          d.member = TakeName("or an integer as array size");
        }
        Expect(Tok::RBracket, "after the array size");
        m.dimensions.push_back(std::move(d));
      }
    }
    Expect(Tok::Semicolon, "after the member");
    return m;
  }

  // restriction = "[" ("..." | name guid? ("," name guid?)*) "]"; read and not enforced.
  void Restriction() {
    Advance();
    if (tok_.kind == Tok::Dot) {
      for (int i = 0; i < 3; i++) Expect(Tok::Dot, "in '[...]'");
    } else {
      for (;;) {
        TakeName("in a template restriction");
        if (tok_.kind == Tok::Guid) Advance();
        if (tok_.kind != Tok::Comma) break;
        Advance();
      }
    }
    Expect(Tok::RBracket, "after the template restriction");
  }

  // object = name name? guid? "{" values child* "}"
  uint32_t DataObject(int depth) {
    if (depth >= kMaxDepth) Fail(tok_.where, "data objects nest too deep");
    Location where = tok_.where;
    std::string typeName(tok_.text);
    Advance();
    std::string name;
    if (tok_.kind == Tok::Name) name = TakeName("");
    if (tok_.kind == Tok::Guid) Advance();
    Expect(Tok::LBrace, ("after data object '" + typeName + "'").c_str());
    const Template *type = doc_->FindTemplate(typeName);
    if (!type) {
      // No declaration: nothing in it can be used, so step over its braces.
      SkipBody();
      return kNone;
    }
    uint32_t index = uint32_t(doc_->objects.size());
    doc_->objects.emplace_back();
    {
      Object &o = doc_->objects.back();
      o.type = type;
      o.name = std::move(name);
      o.where = where;
    }
    Values(type, index, depth);
    for (;;) {
      if (tok_.kind == Tok::RBrace) break;
      uint32_t child = kNone;
      if (tok_.kind == Tok::LBrace) {
        child = Reference();
      } else if (tok_.kind == Tok::Name) {
        child = DataObject(depth + 1);
      } else if (IsSeparator(tok_.kind)) {
        Advance();
        continue;
      } else if (tok_.kind == Tok::End) {
        Fail(tok_.where, "unbalanced braces: end of file inside '" + typeName + "'");
      } else {
        Fail(tok_.where, std::string("expected '}' or a child object in '") + typeName + "', found " +
                             TokName(tok_.kind));
      }
      if (child != kNone) doc_->objects[index].children.push_back(child);
    }
    Advance();
    return index;
  }

  // child = "{" name? guid? "}"
  uint32_t Reference() {
    Location where = tok_.where;
    Advance();
    std::string name;
    if (tok_.kind == Tok::Name) name = TakeName("");
    if (tok_.kind == Tok::Guid) Advance();
    Expect(Tok::RBrace, "after a reference");
    if (name.empty()) return kNone;  // by GUID only: nothing that we use refers so
    Object o;
    o.name = std::move(name);
    o.isReference = true;
    o.where = where;
    doc_->objects.push_back(std::move(o));
    return uint32_t(doc_->objects.size() - 1);
  }

  void SkipBody() {
    size_t depth = 1;
    while (depth > 0) {
      if (tok_.kind == Tok::End) Fail(tok_.where, "unbalanced braces: end of file inside an object");
      if (tok_.kind == Tok::LBrace) depth++;
      if (tok_.kind == Tok::RBrace) depth--;
      Advance();
    }
  }

  const Template *MemberTemplate(const Member &m) {
    if (!m.resolved) {
      m.resolved = doc_->FindTemplate(m.typeName);
      if (!m.resolved) Fail(tok_.where, "unknown template '" + m.typeName + "' for member '" + m.name + "'");
    }
    return m.resolved;
  }

  // The fewest values that one instance of t holds; 0 only for degenerate templates.
  size_t MinValues(const Template *t, int depth, const Location &where) {
    if (t->minValues >= 0) return size_t(t->minValues);
    if (depth >= kMaxDepth) Fail(where, "template '" + t->name + "' nests too deep");
    size_t total = 0;
    for (const Member &m : t->members) {
      size_t each = 1;
      if (m.type == Tok::Name) each = MinValues(MemberTemplate(m), depth + 1, where);
      for (const Member::Dimension &d : m.dimensions) each = d.member.empty() ? each * d.constant : 0;
      total += each;
      if (total > (1u << 30)) total = 1u << 30;
    }
    t->minValues = int(total);
    return total;
  }

  // Where a scalar member's value went, for array sizes that name it.
  struct Slot {
    size_t value = SIZE_MAX;
    Location where;
  };

  // The members of t, in order, appended to the values of object `index`.
  void Values(const Template *t, uint32_t index, int depth) {
    if (depth >= kMaxDepth) Fail(tok_.where, "template '" + t->name + "' nests too deep");
    if (t->flat < 0) {
      t->flat = 1;
      for (const Member &m : t->members) t->flat &= m.type != Tok::Name && m.dimensions.empty();
    }
    if (t->flat) {
      // Vector, Coords2d, ColorRGBA and the like: single values only.
      for (const Member &m : t->members) OneValue(m, index);
      return;
    }
    // Most templates have a handful of members: keep their slots off the heap.
    Slot local[8];
    std::vector<Slot> many;
    Slot *slot = local;
    if (t->members.size() > 8) {
      many.resize(t->members.size());
      slot = many.data();
    }
    for (size_t mi = 0; mi < t->members.size(); mi++) {
      const Member &m = t->members[mi];
      const Template *sub = m.type == Tok::Name ? MemberTemplate(m) : nullptr;
      if (m.dimensions.empty()) {
        slot[mi].value = doc_->objects[index].values.size();
        slot[mi].where = NextValueLocation();
        if (sub)
          Values(sub, index, depth + 1);
        else
          OneValue(m, index);
        continue;
      }
      uint64_t count = 1;
      Location countWhere = tok_.where;
      for (const Member::Dimension &d : m.dimensions) {
        uint64_t n = d.constant;
        if (!d.member.empty()) n = SizeFromMember(t, slot, index, d, &countWhere);
        count *= n;
        if (count > tokens_.MaxValuesLeft() + 1) break;
      }
      size_t each = sub ? MinValues(sub, depth + 1, tok_.where) : 1;
      if (count > 0 && each == 0) Fail(countWhere, "array '" + m.name + "' of empty elements");
      if (count > 0 && count > tokens_.MaxValuesLeft() / each)
        Fail(countWhere, "array '" + m.name + "' declares " + std::to_string(count) +
                             " elements, more than the rest of the file holds");
      // The check above bounds this by the input's size.
      std::vector<Value> &values = doc_->objects[index].values;
      values.reserve(values.size() + size_t(count) * each);
      for (uint64_t i = 0; i < count; i++) {
        if (sub)
          Values(sub, index, depth + 1);
        else
          OneValue(m, index);
      }
    }
  }

  // The value of the earlier member that d names, as an array size; *where becomes its place.
  uint64_t SizeFromMember(const Template *t, const Slot *slot, uint32_t index, const Member::Dimension &d,
                          Location *where) {
    if (d.source < 0) {
      for (size_t k = 0; k < t->members.size() && d.source < 0; k++)
        if (t->members[k].name == d.member) d.source = int(k);
      if (d.source < 0) Fail(tok_.where, "array size '" + d.member + "' is not a member of '" + t->name + "'");
    }
    const Member &m = t->members[size_t(d.source)];
    const Slot &s = slot[d.source];
    if (s.value == SIZE_MAX || !m.dimensions.empty() || m.type == Tok::Name || m.type == Tok::StringType)
      Fail(tok_.where, "array size '" + d.member + "' is not an earlier integer member of '" + t->name + "'");
    *where = s.where;
    return uint64_t(doc_->objects[index].values[s.value].number);
  }

  // Where the next value will be read from: past any separators.
  Location NextValueLocation() {
    while (IsSeparator(tok_.kind)) Advance();
    return tok_.where;
  }

  // One number or string of type m.type, with the separators around it.
  void OneValue(const Member &m, uint32_t index) {
    while (IsSeparator(tok_.kind)) Advance();
    Object &o = doc_->objects[index];
    Value v{tok_.number, 0, tok_.kind};
    switch (m.type) {
      case Tok::FloatType:
      case Tok::DoubleType:
        if (tok_.kind != Tok::Float && tok_.kind != Tok::Integer) ValueError("float", m);
        v.kind = Tok::Float;
        break;
      case Tok::StringType:
        if (tok_.kind != Tok::String) ValueError("string", m);
        v.string = uint32_t(o.strings.size());
        o.strings.push_back(tokens_.binary() ? std::string(tok_.text) : Unescape(tok_.text));
        break;
      case Tok::Word:
      case Tok::Dword:
      case Tok::Char:
      case Tok::Uchar:
      case Tok::Sword:
      case Tok::Sdword:
      case Tok::Ulonglong: {
        if (tok_.kind != Tok::Integer) ValueError("integer", m);
        int64_t lo = 0, hi = 0xffffffffLL;
        if (m.type == Tok::Word) hi = 0xffff;
        if (m.type == Tok::Uchar) hi = 0xff;
        if (m.type == Tok::Char) lo = -128, hi = 127;
        if (m.type == Tok::Sword) lo = -32768, hi = 32767;
        if (m.type == Tok::Sdword) lo = -int64_t(0x80000000LL), hi = 0x7fffffff;
        if (tokens_.binary() && m.type == Tok::Sdword && tok_.integer > hi) v.number = double(int32_t(uint32_t(tok_.integer)));
        else if (tok_.integer < lo || tok_.integer > hi)
          Fail(tok_.where, "integer " + std::to_string(tok_.integer) + " out of range for member '" + m.name + "'");
        break;
      }
      default:
        Fail(tok_.where, "member '" + m.name + "' has a type that holds no readable data");
    }
    o.values.push_back(v);
    Advance();
    if (!tokens_.binary()) {
      if (IsValue(tok_.kind))
        Fail(tok_.where, std::string("expected ';' or ',' after ") + (v.kind == Tok::String ? "string" : v.kind == Tok::Float ? "float" : "integer"));
    }
  }

  [[noreturn]] void ValueError(const char *expected, const Member &m) {
    if (tok_.kind == Tok::End) Fail(tok_.where, std::string("truncated data: end of file where a ") + expected + " was expected");
    Fail(tok_.where, std::string("expected ") + expected + " for member '" + m.name + "', found " + TokName(tok_.kind));
  }

  Tokenizer &tokens_;
  Document *doc_;
  Token tok_;
};

}  // namespace

void Parse(Tokenizer &tokens, Document *doc) {
  Parser p(tokens, doc);
  p.File();
}

}  // namespace xfile
