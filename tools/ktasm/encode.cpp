// Encoding: the compiled files of the ktbin folder (header, tables, the
// scrambled script sections), the whole-program checks and raw-mode patches.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/errors.h"
#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

namespace {

// Four 32-bit words in order: tag, a, n, b. This makes a 16-byte header.
std::vector<uint8_t> Header(uint32_t tag, uint32_t a, uint32_t n, uint32_t b) {
  std::vector<uint8_t> v;
  Put32(v, tag);
  Put32(v, a);
  Put32(v, n);
  Put32(v, b);
  return v;
}

constexpr uint32_t kTag = 0x3043424Bu;  // "KBC0"

// Each command and argument name is NUL-terminated. The argument count, kind and range are single
// bytes. The errno texts follow with no count of their own (DumpKtc reads 37), then the 256
// key-map bytes.
std::vector<uint8_t> WriteKtc(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(p.commands.size()), 0);
  for (const CmdDef& c : p.commands) {
    PutBytes(v, c.name);
    Put8(v, 0);
    Put8(v, static_cast<uint32_t>(c.args.size()));
    for (const ArgDef& a : c.args) {
      PutBytes(v, a.name);
      Put8(v, 0);
      Put8(v, a.kind);
      Put8(v, a.range);
    }
  }
  for (const std::string& e : p.errnoTexts) {
    PutBytes(v, e);
    Put8(v, 0);
  }
  v.insert(v.end(), p.keyMap, p.keyMap + 256);
  return v;
}

std::vector<uint8_t> WriteKtt(const Program& p) {
  // The count is the highest declared or typed variable number, at least 999. A non-negative kttN
  // replaces it outright. Example: vars 5 and 1500 give 1500, and no vars give 999.
  uint32_t n = 999;
  for (const auto& [num, type] : p.varTypes) n = std::max(n, num);
  for (const VarDef& d : p.vars) n = std::max(n, d.number);
  if (p.kttN >= 0) n = static_cast<uint32_t>(p.kttN);
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, p.kttVersion);
  Put32(v, n);
  Put32(v, p.kttValue);
  return v;
}

std::vector<uint8_t> WriteList(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(p.listEntries.size()), 0);
  // The list header keeps only three words (12 bytes), matching DumpFiles, which reads entries
  // from 12.
  v.resize(12);
  for (const ListEntry& e : p.listEntries) {
    Put32(v, e.number);
    Put32(v, static_cast<uint32_t>(e.name.size()));
    PutBytes(v, e.name);
    // The 16 zero bytes sit between name and info, which is why DumpFiles reads info at 24 + name
    // length past the entry start.
    for (int i = 0; i < 16; ++i) Put8(v, 0);
    Put32(v, e.info);
  }
  return v;
}

std::vector<uint8_t> WriteKtv(const Program& p) {
  std::vector<uint8_t> v;
  Put32(v, kTag);
  // An 8-byte header and then a 16-bit count, so records begin at 10. The dimension count below is
  // one byte.
  Put32(v, 0);
  Put16(v, static_cast<uint32_t>(p.vars.size()));
  for (const VarDef& d : p.vars) {
    Put8(v, d.scope);
    Put8(v, d.group);
    Put16(v, d.script);
    Put16(v, d.number);
    Put8(v, d.type);
    Put8(v, static_cast<uint32_t>(d.dims.size()));
    for (uint32_t x : d.dims) Put32(v, x);
    // Float stores its 8 raw bytes, text stores a 16-bit length and bytes, and int stores 8 bytes.
    // Any other type writes no initial value.
    if (d.type == 2) {
      uint64_t bits;
      memcpy(&bits, &d.initFloat, 8);
      Put64(v, bits);
    } else if (d.type == 3) {
      Put16(v, static_cast<uint32_t>(d.initText.size()));
      v.insert(v.end(), d.initText.begin(), d.initText.end());
    } else if (d.type == 1) {
      Put64(v, static_cast<uint64_t>(d.initInt));
    }
  }
  return v;
}

std::vector<uint8_t> WriteKtl(const Program& p) {
  std::vector<const Label*> sorted;
  for (const Label& l : p.labels) sorted.push_back(&l);
  // The stable sort keeps labels with equal keys in source order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Label* a, const Label* b) { return LabelKey(a->name) < LabelKey(b->name); });
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(sorted.size()));
  // Index entry b is the first sorted position whose key's top byte is at least b, or the label
  // count if there is none. Example: top bytes 3, 3, 7 give 0 for b 0..3, 2 for 4..7 and 3 for
  // 8..255.
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t start = static_cast<uint32_t>(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if ((LabelKey(sorted[i]->name) >> 24) >= b) {
        start = static_cast<uint32_t>(i);
        break;
      }
    }
    Put32(v, start);
  }
  for (const Label* l : sorted) {
    Put8(v, static_cast<uint32_t>(l->name.size()));
    PutBytes(v, l->name);
    Put32(v, LabelKey(l->name));
    Put32(v, l->instruction);
    Put16(v, l->script);
    Put8(v, l->blockDepth);
    Put8(v, l->loopDepth);
  }
  return v;
}

// The game's own texts first (the program takes the first record of a
// number), then a default text for every number the game leaves out, as far
// as the program's table of records reaches.
std::vector<uint8_t> WriteKte(const Program& p) {
  std::vector<std::pair<uint32_t, std::string_view>> records(p.errTexts.begin(), p.errTexts.end());
  if (p.defaultErrTexts) {
    std::set<uint32_t> given;
    for (const auto& [n, text] : p.errTexts) given.insert(n);
    for (const DefaultErrorText& d : DefaultErrorTexts()) {
      // Defaults stop once the table holds ERROR_TEXT_SLOTS records, but the game's own texts are
      // all kept.
      if (records.size() >= ERROR_TEXT_SLOTS) break;
      if (!given.count(d.number)) records.push_back({d.number, d.text});
    }
  }
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(records.size()), 0);
  for (const auto& [n, text] : records) {
    Put32(v, n);
    PutBytes(v, text);
    Put8(v, 0);
  }
  return v;
}

std::vector<uint8_t> WriteConfig(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, 0, 0);
  uint32_t cfg[16];
  // Words 0..2 and 6..13 of cfg are written. The offsets in the comments are what DumpFiles reads
  // back.
  memcpy(cfg, p.cfg, sizeof cfg);
  for (int i = 0; i < 3; ++i) Put32(v, cfg[i]);       // 16 width, 20 height, 24 show
  v.insert(v.end(), p.extOrder, p.extOrder + 8);     // 28
  v.insert(v.end(), p.soundOrder, p.soundOrder + 4); // 36
  for (int i = 6; i <= 13; ++i) Put32(v, cfg[i]);    // 40 .. 68
  Put32(v, 0);                                       // 72
  Put16(v, static_cast<uint32_t>(p.title.size()));   // 76
  PutBytes(v, p.title);                              // 78
  return v;
}

std::vector<uint8_t> WriteScript(const Program& p, const Script& s, uint8_t key[4]) {
  std::vector<uint8_t> instrs, args, data, lines;
  for (const Instr& in : s.instrs) {
    Put8(instrs, in.cmd);
    // A non-negative argcOverride is written in place of the real record count, so argc can
    // disagree with the records that follow.
    Put8(instrs, in.argcOverride >= 0 ? static_cast<uint32_t>(in.argcOverride) : static_cast<uint32_t>(in.recs.size()));
    Put16(instrs, in.operand);
    for (const Rec& r : in.recs) {
      uint32_t length = r.length, offset = r.offset;
      // A target keeps its length but puts no bytes in the data section and gets offset 0.
      if (r.target) {
        offset = 0;
      } else {
        uint32_t at = static_cast<uint32_t>(data.size());
        data.insert(data.end(), r.data.begin(), r.data.end());
        // By default length and offset describe where the bytes landed. With explicit len/off the
        // given values stay, except that offset UINT32_MAX means "where the bytes landed". The
        // bytes are appended either way.
        if (!r.explicitLenOff) {
          length = static_cast<uint32_t>(r.data.size());
          offset = at;
        } else if (offset == UINT32_MAX) {
          offset = at;
        }
      }
      Put8(args, r.id);
      Put8(args, r.reserved);
      Put8(args, r.type);
      Put8(args, r.op);
      Put32(args, length);
      Put32(args, offset);
    }
    // There is one line word per instruction, so this section is 4 times the count, as DumpScript
    // requires.
    Put32(lines, in.line);
  }
  (void)p;
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(s.instrs.size()));
  Put32(v, static_cast<uint32_t>(instrs.size()));
  Put32(v, static_cast<uint32_t>(args.size()));
  Put32(v, static_cast<uint32_t>(data.size()));
  Put32(v, static_cast<uint32_t>(lines.size()));
  Put32(v, 0);
  // Sections go out in this order, each scrambled with the key, after the 32-byte header.
  for (auto* sec : {&instrs, &args, &data, &lines}) {
    XorScriptSection(sec->data(), sec->size(), key);
    v.insert(v.end(), sec->begin(), sec->end());
  }
  return v;
}

bool ApplyPatches(Program& p, FileSet& files) {
  for (const Patch& pt : p.patches) {
    // Error reports point at the patch's own source line.
    p.file = pt.srcFile;
    p.line = pt.line;
    switch (pt.kind) {
      case Patch::RawFile:
        files[pt.file] = pt.bytes;
        continue;
      case Patch::Drop:
        files.erase(pt.file);
        continue;
      default:
        break;
    }
    auto it = files.find(pt.file);
    if (it == files.end()) {
      Error(p, "no file '" + pt.file + "' to patch");
      return false;
    }
    // Truncate only ever shrinks a file.
    if (pt.kind == Patch::Truncate) {
      if (pt.offset < it->second.size()) it->second.resize(pt.offset);
      continue;
    }
    // A write past the end grows the file first. Example: a 10-byte file with 4 bytes at offset 8
    // becomes 12 bytes.
    if (it->second.size() < pt.offset + pt.bytes.size()) it->second.resize(pt.offset + pt.bytes.size());
    std::copy(pt.bytes.begin(), pt.bytes.end(), it->second.begin() + static_cast<ptrdiff_t>(pt.offset));
  }
  return true;
}

}  // namespace

void CheckProgram(Program& p) {
  // Script numbers must run 0 .. n-1 exactly once.
  std::vector<int> seen(p.listEntries.size(), 0);
  for (const ListEntry& e : p.listEntries) {
    // seen has one slot per entry, so any number at or above the entry count fails. Example:
    // entries 0, 1, 5 fail at 5.
    if (e.number >= seen.size()) {
      p.file.clear();
      p.line = 0;
      Error(p, "script numbers must run from 0 to " + std::to_string(p.listEntries.size() - 1) + " (found " +
                   std::to_string(e.number) + ")");
      return;
    }
    ++seen[e.number];
  }
  bool system = false;
  for (const Label& l : p.labels) {
    if (l.name == "SYSTEM_START") {
      system = true;
      if (l.blockDepth || l.loopDepth) {
        p.file = l.file;
        p.line = l.line;
        Error(p, "SYSTEM_START must lie outside every block and loop");
      }
    }
  }
  // SYSTEM_START is required whenever there is at least one script.
  if (!p.scripts.empty() && !system) {
    p.file = p.scripts.front().file;
    p.line = 0;
    Error(p, "no label SYSTEM_START");
  }
  // Constant goto and call targets must exist.
  std::set<std::string> names;
  for (const Label& l : p.labels) names.insert(l.name);
  for (const Script& s : p.scripts) {
    for (const Instr& in : s.instrs) {
      // Only the first record of commands 42 and 43 is checked.
      if ((in.cmd != 42 && in.cmd != 43) || in.recs.empty()) continue;
      const Rec& r = in.recs[0];
      // A constant name is exactly one 'M' token.
      if (r.data.size() < 5 || r.data[0] != 'M' || Get16(r.data, 1) + 3u != r.data.size()) continue;
      std::string name(r.data.begin() + 4, r.data.end() - 1);
      std::string plain;
      // This undoes EmitText's doubled backslashes (two become one) so the result compares with
      // label names. Byte pairs are kept whole.
      for (size_t i = 0; i < name.size(); ++i) {
        if (IsSjisLead(name[i]) && i + 1 < name.size()) {
          plain += name[i];
          plain += name[++i];
        } else if (name[i] == '\\' && i + 1 < name.size()) {
          plain += name[++i];
        } else {
          plain += name[i];
        }
      }
      if (!names.count(plain)) {
        p.file = s.file;
        p.line = in.line;
        Error(p, "no label '" + plain + "'");
      }
    }
  }
}

void WriteProgramFiles(Program& p, FileSet& files) {
  uint8_t key[4];
  MakeScriptKey(p.options.scriptKey, key);
  files["ktbin\\kte.kbc"] = WriteKte(p);
  files["ktbin\\ktc.kbc"] = WriteKtc(p);
  files["ktbin\\ktt.kbc"] = WriteKtt(p);
  files["ktbin\\ktt_list.kbc"] = WriteList(p);
  files["ktbin\\ktv.kbc"] = WriteKtv(p);
  files["ktbin\\ktl.kbc"] = WriteKtl(p);
  // The config file is written only when writeConfig is set.
  if (p.writeConfig) files["ktbin\\ktcfg.kbc"] = WriteConfig(p);
  for (const Script& s : p.scripts) {
    char name[32];
    snprintf(name, sizeof name, "ktbin\\ktt%05u.kbc", s.number);
    files[name] = WriteScript(p, s, key);
  }
  // Patches run last, so they can replace, drop or overwrite any file generated above.
  ApplyPatches(p, files);
}

}  // namespace ktasm
