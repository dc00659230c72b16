// The disassembler behind `ktasm --dump`: compiled files back to raw-mode
// source that assembles to the same bytes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

namespace {

// Wraps text in double quotes so it reads back as a source string literal. Quote and backslash get
// a backslash, newline and tab become \n and \t, other control bytes and 0x7F become \xNN, and
// everything else is copied as is. A byte that IsSjisLead accepts is copied together with the byte
// after it, so that second byte is never escaped. Example: a"b gives "a\"b".
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (IsSjisLead(c) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += s[i];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += s[i];
    }
  }
  return out + "\"";
}

// Lowercase two-digit hex with single spaces between bytes, e.g. {0x01, 0xab} gives "01 ab". Empty
// input gives an empty string.
std::string Hex(std::span<const uint8_t> d) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < d.size(); ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

// The postfix tokens of an expression, for a comment beside the bytes.
std::string Tokens(std::span<const uint8_t> e) {
  std::string out;
  size_t i = 0;
  // Each token is an opcode byte, a 16-bit payload length and that many payload bytes. The walk
  // stops at the first header or payload that runs past the end, and appends a marker instead of
  // failing.
  while (i < e.size()) {
    if (i + 3 > e.size()) return out + " <truncated>";
    uint8_t op = e[i];
    uint32_t len = Get16(e, i + 1);
    if (i + 3 + len > e.size()) return out + " <overlong>";
    auto pl = e.subspan(i + 3, len);
    if (!out.empty()) out += ' ';
    char b[64];
    switch (op) {
      // An integer payload of width 1, 2, 4 or 8 is sign-extended, so 'B' with payload ff prints
      // -1. Any other width prints 0.
      case 'B':
      case 'W':
      case 'I':
      case 'L': {
        int64_t v = 0;
        if (len == 1) v = static_cast<int8_t>(pl[0]);
        if (len == 2) v = static_cast<int16_t>(Get16(pl, 0));
        if (len == 4) v = static_cast<int32_t>(Get32(pl, 0));
        if (len == 8) v = static_cast<int64_t>(Get64(pl, 0));
        snprintf(b, sizeof b, "%" PRId64, v);
        out += b;
        break;
      }
      case 'F': {
        double d = 0;
        if (len == 8) {
          uint64_t bits = Get64(pl, 0);
          memcpy(&d, &bits, 8);
        }
        // %.17g prints enough digits that the printed value reads back as the same double.
        snprintf(b, sizeof b, "%.17g", d);
        out += b;
        break;
      }
      case 'M':
        out += 'M';
        // The first and last payload bytes are the quote bytes chosen by EmitText. They are
        // dropped and the inner bytes are requoted with Quote.
        out += len >= 2 ? Quote(std::string(pl.begin() + 1, pl.end() - 1)) : Quote("");
        break;
      case 'H':
      case 'V':
      case 'v':
        // Only the 3-byte payload (sigil, 16-bit number) gets the variable form, e.g. 'H' with
        // sigil '#' and number 5 prints H#$5. A zero sigil prints nothing.
        if (len == 3) {
          snprintf(b, sizeof b, "%c%s$%u", op, pl[0] ? std::string(1, static_cast<char>(pl[0])).c_str() : "",
                   Get16(pl, 1));
          out += b;
          break;
        }
        [[fallthrough]];
      // Any other token prints its opcode as a character if printable, else as <xx>, then its
      // payload in brackets if it has one. For example, ')' with no payload prints just ).
      default:
        if (op >= 0x20 && op < 0x7F) {
          out += static_cast<char>(op);
        } else {
          snprintf(b, sizeof b, "<%02x>", op);
          out += b;
        }
        if (len) {
          out += '[';
          out += Hex(pl);
          out += ']';
        }
    }
    i += 3 + len;
  }
  return out;
}

// Walks the command table. The command count is at offset 8 and records start at 16. Each record
// is a NUL-terminated name, an argument-count byte, and per argument a NUL-terminated name plus
// two bytes. After the records come 37 NUL-terminated texts and a 256-byte map.
void DumpKtc(std::string& out, std::span<const uint8_t> d) {
  out += "commands none\n";
  uint32_t n = Get32(d, 8);
  size_t at = 16;
  // Reads a NUL-terminated string at `at` and moves past the NUL. It returns false without moving
  // when no NUL comes before the end.
  auto str = [&](std::string& s) {
    size_t end = at;
    while (end < d.size() && d[end]) ++end;
    if (end >= d.size()) return false;
    s.assign(d.begin() + at, d.begin() + end);
    at = end + 1;
    return true;
  };
  for (uint32_t i = 0; i < n; ++i) {
    std::string name;
    if (!str(name) || at >= d.size()) return void(out += "// ktc.kbc: truncated\n");
    uint32_t k = d[at++];
    // Empty names print as "-" here and as "_" for arguments, so the field is never blank.
    out += "command " + std::to_string(i) + " " + (name.empty() ? "-" : name);
    for (uint32_t a = 0; a < k; ++a) {
      std::string an;
      if (!str(an) || at + 2 > d.size()) return void(out += "\n// ktc.kbc: truncated\n");
      out += ' ';
      out += an.empty() ? std::string("_") : an;
      out += ':';
      // The first byte picks a letter of "ntr" by index, and any value above 2 takes the last
      // letter. The second byte is printed only when nonzero.
      out += "ntr"[std::min<uint8_t>(d[at], 2)];
      if (d[at + 1]) {
        out += ':';
        out += std::to_string(d[at + 1]);
      }
      at += 2;
    }
    out += "\n";
  }
  for (int e = 0; e < 37; ++e) {
    std::string t;
    if (!str(t)) return void(out += "// ktc.kbc: truncated\n");
    // Only texts that differ from kErrnoTexts are written.
    if (t != kErrnoTexts[e]) out += "errno " + std::to_string(e) + " " + Quote(t) + "\n";
  }
  if (at + 256 > d.size()) return void(out += "// ktc.kbc: truncated\n");
  // Only entries that differ from identity are written, e.g. byte 65 at position 97 emits "keymap
  // 97 65".
  for (int k = 0; k < 256; ++k) {
    if (d[at + k] != k) out += "keymap " + std::to_string(k) + " " + std::to_string(d[at + k]) + "\n";
  }
}

// Reads the 32-byte header: instruction count at 8 and four section sizes at 12..24. The sections
// are instructions (4 bytes each), argument records (12 bytes each), argument data and line
// numbers (4 bytes each). Each section is copied, then unscrambled with the key before use.
void DumpScript(std::string& out, uint32_t number, std::span<const uint8_t> file, const uint8_t key[4],
                const std::string& name, uint32_t info) {
  out += "script " + std::to_string(number) + " " + Quote(name) + " info=" + std::to_string(info) + "\n";
  if (file.size() < 32) return void(out += "// script file shorter than its header\n");
  uint32_t count = Get32(file, 8);
  uint64_t sizes[4] = {Get32(file, 12), Get32(file, 16), Get32(file, 20), Get32(file, 24)};
  // The sizes are 64-bit, so their sum cannot wrap. Example: with count 3, sections 0 and 3 must
  // both be 12 bytes and section 1 a multiple of 12.
  if (32 + sizes[0] + sizes[1] + sizes[2] + sizes[3] > file.size() || sizes[0] != 4ull * count ||
      sizes[3] != 4ull * count || sizes[1] % 12) {
    return void(out += "// script file sections do not fit\n");
  }
  std::vector<uint8_t> sec[4];
  size_t at = 32;
  for (int i = 0; i < 4; ++i) {
    sec[i].assign(file.begin() + at, file.begin() + at + sizes[i]);
    XorScriptSection(sec[i].data(), sec[i].size(), key);
    at += sizes[i];
  }
  // rec counts argument records across all instructions in order. cursor is how far the data
  // section has been matched in one unbroken run.
  size_t rec = 0;
  uint64_t cursor = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t cmd = sec[0][4 * i];
    uint8_t argc = sec[0][4 * i + 1];
    uint16_t operand = Get16(sec[0], 4 * i + 2);
    out += "@line " + std::to_string(Get32(sec[3], 4 * i)) + "\n";
    out += "raw " + std::to_string(cmd) + " operand=" + std::to_string(operand);
    std::string comments;
    for (uint32_t k = 0; k < argc; ++k, ++rec) {
      // If argc asks for more records than exist, argc= is written and the remaining arguments are
      // dropped.
      if (12 * (rec + 1) > sec[1].size()) {
        out += " argc=" + std::to_string(argc);
        break;
      }
      const uint8_t* r = &sec[1][12 * rec];
      // Record layout: id, reserved, type and op bytes, then length at +4 and offset at +8.
      uint32_t len = Get32(sec[1], 12 * rec + 4), off = Get32(sec[1], 12 * rec + 8);
      out += " {id=" + std::to_string(r[0]) + " type=" + std::to_string(r[2]) + " op=" + std::to_string(r[3]);
      if (r[1]) out += " res=" + std::to_string(r[1]);
      // At these command and argument positions the record is a target, so its bytes are never
      // taken from the data section.
      bool target = (cmd == 44 && k >= 1) || (cmd == 11 && k == 1) || (cmd == 55 && k == 1) || (cmd == 81 && k == 0);
      // Bytes are written inline only when the record starts exactly where the previous inlined
      // record ended, so reassembly appends them to the same offsets. Example: (len 5, off 0) and
      // then (len 3, off 5) both inline. A later record with off 2 keeps explicit len/off instead.
      if (!target && off == cursor && static_cast<uint64_t>(off) + len <= sec[2].size()) {
        cursor += len;
        auto e = std::span<const uint8_t>(sec[2]).subspan(off, len);
        out += " len=" + std::to_string(len) + " off=" + std::to_string(off) + " bytes=(" + Hex(e) + ")}";
        // For command 108 the argument is shown as quoted text. For every other command it is
        // decoded into tokens, and these notes trail the line as a comment.
        comments += "  // " + std::to_string(k) + ": " + (cmd == 108 ? Quote(std::string(e.begin(), e.end())) : Tokens(e));
      } else {
        out += " len=" + std::to_string(len) + " off=" + std::to_string(off) + "}";
      }
    }
    out += comments + "\n";
  }
  if (cursor != sec[2].size()) out += "// argument data not named by the records in order: not reproduced\n";
}

}  // namespace

// Writes the header lines, then each known file in a fixed order. A missing or empty file is
// skipped, except that a missing config writes noconfig. One key is derived from scriptKey for all
// scripts.
std::string DumpFiles(const FileSet& files, uint32_t scriptKey) {
  std::string out = "// disassembled by ktasm\noption nocheck\n";
  char b[64];
  snprintf(b, sizeof b, "key 0x%08x\n", scriptKey);
  out += b;
  uint8_t key[4];
  MakeScriptKey(scriptKey, key);
  // A missing file gives an empty span, so it is handled the same as an empty one.
  auto get = [&](const char* n) -> std::span<const uint8_t> {
    auto it = files.find(n);
    if (it == files.end()) return {};
    return it->second;
  };
  if (auto d = get("ktbin\\ktc.kbc"); !d.empty()) DumpKtc(out, d);
  if (auto d = get("ktbin\\ktt.kbc"); !d.empty()) {
    out += "ktt version=" + std::to_string(Get32(d, 4)) + " n=" + std::to_string(Get32(d, 8)) +
           " value=" + std::to_string(Get32(d, 12)) + "\n";
  }
  // Every record of kte.kbc is written out, the default texts too.
  out += "errtexts none\n";
  if (auto d = get("ktbin\\kte.kbc"); !d.empty()) {
    uint32_t n = Get32(d, 8);
    size_t at = 16;
    // Each record is a 32-bit number followed by NUL-terminated text. The walk stops once five or
    // fewer bytes remain.
    for (uint32_t i = 0; i < n && at + 4 < d.size(); ++i) {
      uint32_t num = Get32(d, at);
      at += 4;
      size_t end = at;
      while (end < d.size() && d[end]) ++end;
      out += "errtext " + std::to_string(num) + " " + Quote(std::string(d.begin() + at, d.begin() + end)) + "\n";
      at = end + 1;
    }
  }
  // 78 bytes is the fixed part before the title, as WriteConfig lays it out.
  if (auto d = get("ktbin\\ktcfg.kbc"); d.size() >= 78) {
    out += "config";
    for (const CfgField& f : kCfgFields) {
      // Field index 0..2 sits at 16, 20 or 24. Index 6 and up sits at 40 + 4*(index-6), e.g. index
      // 9 at 52.
      uint32_t off = f.index < 3 ? 16 + 4 * f.index : 40 + 4 * (f.index - 6);
      out += std::string(" ") + f.name + "=" + std::to_string(Get32(d, off));
    }
    out += " extorder=";
    for (int i = 0; i < 8; ++i) {
      if (i) out += ',';
      out += std::to_string(d[28 + i]);
    }
    out += " soundorder=";
    for (int i = 0; i < 4; ++i) {
      if (i) out += ',';
      out += std::to_string(d[36 + i]);
    }
    uint16_t tl = Get16(d, 76);
    // The title length is at 76, and the title is clipped at the end of the file.
    out += " title=" + Quote(std::string(d.begin() + 78, d.begin() + std::min<size_t>(d.size(), 78 + tl))) + "\n";
  } else {
    out += "noconfig\n";
  }
  if (auto d = get("ktbin\\ktv.kbc"); d.size() >= 10) {
    // A 16-bit count is at 8 and records start at 10. Each record is an 8-byte head (scope, group,
    // script, number, type, dimension count), then the dimensions, then an initial value sized by
    // type.
    uint16_t n = Get16(d, 8);
    size_t at = 10;
    for (uint32_t i = 0; i < n; ++i) {
      if (at + 8 > d.size()) {
        out += "// ktv.kbc: truncated\n";
        break;
      }
      uint8_t scope = d[at], group = d[at + 1], type = d[at + 6], dn = d[at + 7];
      uint16_t script = Get16(d, at + 2), num = Get16(d, at + 4);
      at += 8;
      out += "var " + std::to_string(num) + " " +
             (type == 1 ? "int" : type == 2 ? "float" : type == 3 ? "text" : std::to_string(type)) + " " +
             (scope == 1 ? "global" : scope == 3 ? "keep" : scope == 2 ? "local(" + std::to_string(script) + ")"
                                                                     : std::to_string(scope)) +
             " group=" + std::to_string(group);
      if (dn) {
        out += " dims";
        for (uint32_t k = 0; k < dn && at + 4 <= d.size(); ++k, at += 4) {
          out += ' ';
          out += std::to_string(Get32(d, at));
        }
      }
      if (type == 1 && at + 8 <= d.size()) {
        snprintf(b, sizeof b, " init %" PRId64, static_cast<int64_t>(Get64(d, at)));
        out += b;
        at += 8;
      } else if (type == 2 && at + 8 <= d.size()) {
        uint64_t bits = Get64(d, at);
        double v;
        memcpy(&v, &bits, 8);
        snprintf(b, sizeof b, " init %.17g", v);
        std::string s = b;
        // %.17g prints 2.0 as "2", so ".0" is appended to keep it a float literal. Output that
        // already holds '.', 'e' or 'n' (inf, nan) is left alone.
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        out += s;
        at += 8;
      } else if (type == 3 && at + 2 <= d.size()) {
        uint16_t l = Get16(d, at);
        at += 2;
        if (at + l > d.size()) break;
        out += " init bytes(" + Hex(d.subspan(at, l)) + ")  // " + Tokens(d.subspan(at, l));
        at += l;
      } else if (type < 1 || type > 3) {
        out += "  // unknown type: the rest of ktv.kbc cannot be walked\n";
        break;
      }
      out += "\n";
    }
  }
  // The first 1036 bytes are the 12-byte header plus 256 32-bit bucket starts. Each record is a
  // length byte, the name, then 12 bytes. The key at +0 is not printed.
  if (auto d = get("ktbin\\ktl.kbc"); d.size() >= 1036) {
    uint32_t n = Get32(d, 8);
    size_t at = 1036;
    for (uint32_t i = 0; i < n; ++i) {
      if (at >= d.size() || at + 1 + d[at] + 12 > d.size()) {
        out += "// ktl.kbc: truncated\n";
        break;
      }
      uint8_t l = d[at];
      std::string name(d.begin() + at + 1, d.begin() + at + 1 + l);
      at += 1 + l;
      out += "rawlabel " + Quote(name) + " script=" + std::to_string(Get16(d, at + 8)) +
             " index=" + std::to_string(Get32(d, at + 4)) + " block=" + std::to_string(d[at + 10]) +
             " loop=" + std::to_string(d[at + 11]) + "\n";
      at += 12;
    }
  }
  if (auto d = get("ktbin\\ktt_list.kbc"); d.size() >= 12) {
    uint32_t n = Get32(d, 8);
    size_t at = 12;
    std::set<uint32_t> done;
    for (uint32_t i = 0; i < n; ++i) {
      if (at + 8 > d.size()) break;
      uint32_t num = Get32(d, at), l = Get32(d, at + 4);
      // 28 bytes are the number, the length, 16 zero bytes and the info word, plus the name.
      if (at + 28ull + l > d.size()) break;
      std::string name(d.begin() + at + 8, d.begin() + at + 8 + l);
      uint32_t info = Get32(d, at + 24 + l);
      at += 28 + l;
      char fn[32];
      snprintf(fn, sizeof fn, "ktbin\\ktt%05u.kbc", num);
      auto it = files.find(fn);
      // Each script number is dumped once, from its first entry. Later duplicates and entries with
      // no matching file become listentry lines.
      if (it != files.end() && !done.count(num)) {
        done.insert(num);
        DumpScript(out, num, it->second, key, name, info);
      } else {
        out += "listentry " + std::to_string(num) + " " + Quote(name) + " info=" + std::to_string(info) + "\n";
      }
    }
  }
  return out;
}

}  // namespace ktasm
