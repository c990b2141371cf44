#include "generator/template.h"

#include <cstdlib>

namespace velmic {

void fmt_into(std::string& out, std::string_view tmpl, std::initializer_list<Arg> args) {
  const Arg* argv = args.begin();
  const size_t argc = args.size();
  size_t next = 0;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t brace = tmpl.find('{', i);
    if (brace == std::string_view::npos) {
      out.append(tmpl.substr(i));
      return;
    }
    out.append(tmpl.substr(i, brace - i));
    size_t j = brace + 1;
    size_t index = 0;
    bool numbered = false;
    while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9') {
      index = index * 10 + static_cast<size_t>(tmpl[j] - '0');
      numbered = true;
      ++j;
    }
    if (j < tmpl.size() && tmpl[j] == '}') {
      if (!numbered) index = next;
      // A template that names an argument it was not given is a bug in
      // velmic itself, never a property of the input.
      if (index >= argc) std::abort();
      out.append(argv[index].text());
      next = index + 1;
      i = j + 1;
    } else {
      out += '{';
      i = brace + 1;
    }
  }
}

std::string fmt(std::string_view tmpl, std::initializer_list<Arg> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  fmt_into(out, tmpl, args);
  return out;
}

}  // namespace velmic
