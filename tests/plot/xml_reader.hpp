// A small strict XML reader for the tests: it checks that a document is
// well-formed (one root; tags nested and matched; attributes quoted, unique,
// free of '<'; only the five predefined entities and character references;
// valid UTF-8; nothing but white space, comments and processing instructions
// outside the root) and returns the element tree for queries. Enough for the
// documents the plot library writes; no DTDs, no namespaces resolution.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkstan::plot::test {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  std::string text;  // the character data directly inside, concatenated

  /// The attribute's value, or nullptr.
  const std::string* attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  std::string get(std::string_view key) const {
    const std::string* value = attribute(key);
    return value ? *value : std::string();
  }
  /// True when the class attribute lists `cls`.
  bool hasClass(std::string_view cls) const {
    std::string_view all = attribute("class") ? std::string_view(*attribute("class")) : std::string_view();
    while (!all.empty()) {
      std::size_t space = all.find(' ');
      if (all.substr(0, space) == cls) return true;
      if (space == std::string_view::npos) break;
      all.remove_prefix(space + 1);
    }
    return false;
  }
  /// Every element below this one (and this one) that satisfies `match`, in
  /// document order.
  std::vector<const XmlElement*> findAll(const std::function<bool(const XmlElement&)>& match) const {
    std::vector<const XmlElement*> found;
    visit([&](const XmlElement& e) {
      if (match(e)) found.push_back(&e);
    });
    return found;
  }
  std::vector<const XmlElement*> byClass(std::string_view cls) const {
    return findAll([&](const XmlElement& e) { return e.hasClass(cls); });
  }
  const XmlElement* byId(std::string_view id) const {
    auto found = findAll([&](const XmlElement& e) { return e.get("id") == id; });
    return found.empty() ? nullptr : found.front();
  }
  void visit(const std::function<void(const XmlElement&)>& f) const {
    f(*this);
    for (const XmlElement& child : children) child.visit(f);
  }
};

/// The root element of `document`; throws std::runtime_error naming the
/// byte offset and the rule broken when it is not well-formed.
XmlElement parseXml(std::string_view document);

}  // namespace velkstan::plot::test
