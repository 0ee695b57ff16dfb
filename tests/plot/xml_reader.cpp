/*
 * Parses a whole XML document held in memory into a tree of elements and throws std::runtime_error
 * at the first violation it detects. parseXml makes a Reader for one call; document() checks the
 * bytes of the entire text first, then descends recursively, with one element() call per nested
 * element. The parsing methods share one cursor, pos_, which each moves past what it has consumed,
 * so the next can start there. Comments and processing instructions are skipped and leave no trace
 * in the tree.
 */
#include "plot/xml_reader.hpp"

#include <cstdint>
#include <set>

namespace velkstan::plot::test {

namespace {

// Good for a single document() call, since the cursor is not set back to the start afterwards.
class Reader {
 public:
  explicit Reader(std::string_view doc) : doc_(doc) {}

  XmlElement document() {
    checkUtf8();
    if (doc_.starts_with("<?xml")) skipProcessing();
    skipMisc();
    // A DOCTYPE gets past this check but fails in name(), because '!' cannot start a name.
    if (!peek('<')) fail("expected the root element");
    XmlElement root = element();
    skipMisc();
    if (pos_ != doc_.size()) fail("content after the root element");
    return root;
  }

 private:
  // Reports the current pos_, so a caller that found the problem elsewhere must move pos_ there
  // first, as checkUtf8 does.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("not well-formed XML at byte " + std::to_string(pos_) + ": " + what);
  }
  bool peek(char c) const { return pos_ < doc_.size() && doc_[pos_] == c; }
  bool peek(std::string_view s) const { return doc_.substr(pos_).starts_with(s); }
  void expect(std::string_view s) {
    if (!peek(s)) fail("expected \"" + std::string(s) + "\"");
    pos_ += s.size();
  }
  void skipSpace() {
    while (pos_ < doc_.size() && (doc_[pos_] == ' ' || doc_[pos_] == '\t' || doc_[pos_] == '\n' || doc_[pos_] == '\r')) {
      ++pos_;
    }
  }
  void skipProcessing() {
    std::size_t end = doc_.find("?>", pos_);
    if (end == std::string_view::npos) fail("unterminated processing instruction");
    pos_ = end + 2;
  }
  void skipComment() {
    // The search starts after the four characters of "<!--", so its own dashes cannot serve as
    // part of the closing "-->".
    std::size_t end = doc_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) fail("unterminated comment");
    if (doc_.substr(pos_ + 4, end - pos_ - 4).find("--") != std::string_view::npos) fail("-- inside a comment");
    pos_ = end + 3;
  }
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (peek("<!--")) {
        skipComment();
      } else if (peek("<?")) {
        skipProcessing();
      } else {
        return;
      }
    }
  }
  static bool nameStart(char c) {
    // Bytes from 0x80 up all count as name characters, which keeps multi-byte names whole. The
    // cast matters where char is signed, as such bytes would compare as negative.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  std::string name() {
    if (pos_ >= doc_.size() || !nameStart(doc_[pos_])) fail("expected a name");
    std::size_t start = pos_;
    while (pos_ < doc_.size() && nameChar(doc_[pos_])) ++pos_;
    return std::string(doc_.substr(start, pos_ - start));
  }
  // A reference after '&': appends what it stands for.
  void reference(std::string& out) {
    std::size_t end = doc_.find(';', pos_);
    // At most nine characters may stand between '&' and ';'. That fits &#x10FFFF; and keeps the
    // digits few enough that std::stoul below cannot overflow.
    if (end == std::string_view::npos || end - pos_ > 10) fail("unterminated entity reference");
    std::string_view ref = doc_.substr(pos_ + 1, end - pos_ - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      // Only a lower-case x marks hexadecimal: &#x41; gives the digits 41 in base 16, while &#X41;
      // fails on the X.
      bool hex = ref[1] == 'x';
      std::string digits(ref.substr(hex ? 2 : 1));
      if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
        fail("bad character reference");
      }
      unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
      bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                     (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
      if (!allowed) fail("character reference to a character XML forbids");
      out += '?';  // the tests never look at the character itself
    } else {
      fail("unknown entity &" + std::string(ref) + ";");
    }
    pos_ = end + 1;
  }
  XmlElement element() {
    expect("<");
    XmlElement e;
    e.name = name();
    std::set<std::string> seen;
    for (;;) {
      // Noted before skipSpace consumes the evidence: in <a x="1"y="2"> nothing separates y from
      // the closing quote, so it is rejected.
      bool spaced = pos_ < doc_.size() && (doc_[pos_] == ' ' || doc_[pos_] == '\n' || doc_[pos_] == '\t');
      skipSpace();
      if (peek("/>")) {
        pos_ += 2;
        return e;
      }
      if (peek('>')) {
        ++pos_;
        break;
      }
      if (!spaced) fail("attributes must be separated by white space");
      std::string key = name();
      if (!seen.insert(key).second) fail("duplicate attribute " + key);
      skipSpace();
      expect("=");
      skipSpace();
      if (!peek('"') && !peek('\'')) fail("attribute value not quoted");
      char quote = doc_[pos_++];
      std::string value;
      while (pos_ < doc_.size() && doc_[pos_] != quote) {
        if (doc_[pos_] == '<') fail("'<' in an attribute value");
        if (doc_[pos_] == '&') {
          reference(value);
        } else {
          value += doc_[pos_++];
        }
      }
      if (pos_ >= doc_.size()) fail("unterminated attribute value");
      ++pos_;
      e.attributes.emplace_back(std::move(key), std::move(value));
    }
    for (;;) {
      if (pos_ >= doc_.size()) fail("unterminated element <" + e.name + ">");
      // The longer openings must be tried before the plain '<', which would match them all and
      // start a child element.
      if (peek("</")) {
        pos_ += 2;
        if (name() != e.name) fail("end tag does not match <" + e.name + ">");
        skipSpace();
        expect(">");
        return e;
      }
      if (peek("<!--")) {
        skipComment();
      } else if (peek("<![CDATA[")) {
        std::size_t end = doc_.find("]]>", pos_);
        if (end == std::string_view::npos) fail("unterminated CDATA section");
        // Copied as it stands, so an &amp; inside CDATA stays five characters. The 9 is the length
        // of "<![CDATA[".
        e.text += doc_.substr(pos_ + 9, end - pos_ - 9);
        pos_ = end + 3;
      } else if (peek("<?")) {
        skipProcessing();
      } else if (peek('<')) {
        e.children.push_back(element());
      } else if (peek('&')) {
        reference(e.text);
      } else {
        if (peek("]]>")) fail("]]> in character data");
        // Text around child elements runs together: <a>x<b/>y</a> gives a the text "xy", white
        // space included.
        e.text += doc_[pos_++];
      }
    }
  }
  void checkUtf8() {
    for (std::size_t i = 0; i < doc_.size();) {
      auto b = static_cast<unsigned char>(doc_[i]);
      if (b < 0x80) {
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
          pos_ = i;
          fail("control character");
        }
        ++i;
        continue;
      }
      // The lead byte gives the sequence length; 0 marks a byte that cannot lead, such as a
      // continuation byte or 0xC0. The length test comes before the loop so that a sequence cut
      // off at the end is never read past.
      std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      bool ok = n != 0 && b <= 0xF4 && i + n <= doc_.size();
      for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(doc_[i + k]) & 0xC0) == 0x80;
      if (!ok) {
        pos_ = i;
        fail("invalid UTF-8");
      }
      i += n;
    }
  }

  // Not owned: the text must outlive the Reader.
  std::string_view doc_;
  // Never exceeds doc_.size(), which substr(pos_) in peek relies on.
  std::size_t pos_ = 0;
};

}  // namespace

XmlElement parseXml(std::string_view document) { return Reader(document).document(); }

}  // namespace velkstan::plot::test
