// What the parser makes of a .x file: its templates and a tree of data objects, each
// object's member values flattened in template order.
#ifndef MESHGLOW_XFILE_DOCUMENT_H
#define MESHGLOW_XFILE_DOCUMENT_H

#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tokenizer.h"

namespace xfile {

constexpr int kMaxDepth = 64;  // nesting of data objects, and of template members

struct Member {
  struct Dimension {
    uint32_t constant = 0;
    std::string member;       // when not empty, the size is the value of this earlier member
    mutable int source = -1;  // that member's index, once looked up
  };
  Tok type = Tok::Dword;  // a primitive type, or Tok::Name for a template
  std::string typeName;   // the template's name when type is Tok::Name
  std::string name;
  std::vector<Dimension> dimensions;  // empty for a single value
  mutable const struct Template *resolved = nullptr;  // the template of typeName, once looked up
};

struct Template {
  std::string name;
  GuidValue guid;
  std::vector<Member> members;
  // Facts found while reading data, kept with the document's own copy of the template.
  mutable int minValues = -1;  // fewest numbers and strings one instance holds; -1 unknown
  mutable int flat = -1;       // 1 when every member is a single primitive; -1 unknown
};

struct Value {
  double number;    // Integer and Float
  uint32_t string;  // String: index into the object's strings
  Tok kind;         // Integer, Float or String
};

struct Object {
  const Template *type = nullptr;  // null for a reference
  std::string name;                // the object's name, or the name referred to
  bool isReference = false;
  Location where;
  std::vector<Value> values;
  std::vector<std::string> strings;
  std::vector<uint32_t> children;  // indices into Document::objects
};

// Templates by name (case-insensitive); the file's own declarations hide the standard ones.
class TemplateSet {
 public:
  const Template *Find(std::string_view name) const;
  void Add(Template t);
  static const TemplateSet &Standard();

 private:
  std::deque<Template> templates_;
  std::unordered_map<std::string, const Template *> byName_;  // lower-case name: the latest
};

struct Document {
  TemplateSet templates;
  std::vector<Object> objects;
  std::vector<uint32_t> top;  // top-level objects, in file order

  // The file's template of that name, else the standard one, copied into this
  // document so that what the parser learns about it stays with this file.
  const Template *FindTemplate(std::string_view name);
  // The first object of that name anywhere in the file (an exact match before one that
  // differs in case only), or null.
  const Object *FindNamed(std::string_view name) const;

 private:
  mutable bool indexed_ = false;
  mutable std::unordered_map<std::string, const Object *> exact_, folded_;
};

std::string LowerCase(std::string_view s);

// Parses the body of a .x file into doc. Throws Error.
void Parse(Tokenizer &tokens, Document *doc);

bool SameName(std::string_view a, std::string_view b);

}  // namespace xfile

#endif
