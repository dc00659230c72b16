// kttexts: turns a folder's table of Japanese texts (texts.def, UTF-8, as
// written in the source) into a header of CP932 string constants, the form
// the engine shows and compares. Run by the build for every texts.def; a
// text that CP932 cannot hold stops the build with its file and line.
//
// A table is a list of entries, each a name, '=', one or more C string
// literals (joined as in C) and ';'. "//" starts a comment. The escapes
// \n \r \t \\ \" \' \0 and \xNN are understood. The header puts every
// constant into the namespace named on the command line.
//
//   kttexts TABLE NAMESPACE OUTPUT
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  std::string utf8;
  int line;
};

struct Parser {
  const std::string& text;
  const char* file;
  size_t pos = 0;
  int line = 1;

  [[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "%s:%d: %s\n", file, line, what);
    exit(1);
  }

  void SkipSpace() {
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\n') {
        ++line;
        ++pos;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos;
      } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '/') {
        while (pos < text.size() && text[pos] != '\n') ++pos;
      } else {
        return;
      }
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One literal, the opening quote at pos.
  void Literal(std::string* out) {
    ++pos;
    while (true) {
      if (pos >= text.size() || text[pos] == '\n') Fail("unterminated string literal");
      const char c = text[pos++];
      if (c == '"') return;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos >= text.size()) Fail("unterminated escape");
      const char e = text[pos++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '0': out->push_back('\0'); break;
        case '\\': case '"': case '\'': out->push_back(e); break;
        case 'x': {
          int value = 0, digits = 0;
          while (pos < text.size() && HexValue(text[pos]) >= 0 && digits < 2) {
            value = value * 16 + HexValue(text[pos++]);
            ++digits;
          }
          if (digits == 0) Fail("\\x without hex digits");
          out->push_back(static_cast<char>(value));
          break;
        }
        default: Fail("unknown escape");
      }
    }
  }

  std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    while (true) {
      SkipSpace();
      if (pos >= text.size()) return entries;
      Entry entry;
      entry.line = line;
      const size_t start = pos;
      while (pos < text.size() && (isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) ++pos;
      if (pos == start || isdigit(static_cast<unsigned char>(text[start]))) Fail("expected a name");
      entry.name = text.substr(start, pos - start);
      SkipSpace();
      if (pos >= text.size() || text[pos] != '=') Fail("expected '=' after the name");
      ++pos;
      int literals = 0;
      while (true) {
        SkipSpace();
        if (pos < text.size() && text[pos] == '"') {
          Literal(&entry.utf8);
          ++literals;
          continue;
        }
        break;
      }
      if (literals == 0) Fail("expected a string literal");
      if (pos >= text.size() || text[pos] != ';') Fail("expected ';' after the text");
      ++pos;
      for (const Entry& e : entries) {
        if (e.name == entry.name) Fail("the name is defined twice");
      }
      entries.push_back(std::move(entry));
    }
  }
};

bool ToCp932(iconv_t cd, const std::string& utf8, std::string* out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> in(utf8.begin(), utf8.end());
  std::string result(utf8.size() * 2 + 16, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = result.data();
  size_t dstLeft = result.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  result.resize(result.size() - dstLeft);
  *out = std::move(result);
  return true;
}

// A C literal of the bytes: printable ASCII as it is, everything else as
// \xNN; a hex digit after \xNN starts a new literal so it is not read as
// part of the escape.
std::string Quote(const std::string& bytes) {
  std::string q = "\"";
  bool afterHex = false;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      q += "\\n";
      afterHex = false;
    } else if (c == '\r') {
      q += "\\r";
      afterHex = false;
    } else if (c == '\t') {
      q += "\\t";
      afterHex = false;
    } else if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
      afterHex = false;
    } else if (c >= 0x20 && c < 0x7F) {
      if (afterHex && isxdigit(c)) q += "\" \"";
      q += static_cast<char>(c);
      afterHex = false;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      q += hex;
      afterHex = true;
    }
  }
  q += '"';
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: kttexts TABLE NAMESPACE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "kttexts: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parser parser{text, argv[1]};
  const std::vector<Entry> entries = parser.Entries();

  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    fprintf(stderr, "kttexts: this system's iconv has no CP932 conversion\n");
    return 1;
  }
  std::string header =
      "// Made by the build (tools/kttexts) from " + std::string(argv[1]) +
      ": the texts in CP932.\n#pragma once\n\nnamespace " + argv[2] + " {\n\n";
  bool ok = true;
  for (const Entry& e : entries) {
    std::string bytes;
    if (!ToCp932(cd, e.utf8, &bytes)) {
      fprintf(stderr, "%s:%d: %s has a character CP932 cannot hold\n", argv[1], e.line, e.name.c_str());
      ok = false;
      continue;
    }
    header += "inline constexpr char " + e.name + "[] = " + Quote(bytes) + ";\n";
  }
  iconv_close(cd);
  if (!ok) return 1;
  header += "\n}  // namespace " + std::string(argv[2]) + "\n";

  // Written only when it changed, so an unchanged table rebuilds nothing.
  std::ifstream old(argv[3], std::ios::binary);
  const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == header) return 0;
  const std::string temp = std::string(argv[3]) + ".tmp";
  FILE* out = fopen(temp.c_str(), "wb");
  if (!out || fwrite(header.data(), 1, header.size(), out) != header.size() || fclose(out) != 0) {
    fprintf(stderr, "kttexts: cannot write %s: %s\n", temp.c_str(), strerror(errno));
    return 1;
  }
  if (rename(temp.c_str(), argv[3]) != 0) {
    fprintf(stderr, "kttexts: cannot replace %s: %s\n", argv[3], strerror(errno));
    return 1;
  }
  return 0;
}
