// Builds the command reference from the command definitions and the
// descriptions file (the formats are in commanddoc.h).
#include "tools/ktdoc/commanddoc.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace ktdoc {

namespace {

// One argument token of a definition line: "user[3]:n" is one token for
// the ids of user1 to user3.
struct ArgToken {
  std::string token;  // as written before the first ':' ("user[3]", "_")
  std::string name;   // "user", "" for a placeholder
  // Stays 1 unless the bracket holds a valid number, because ParseInt leaves it untouched on
  // failure.
  int count = 1;      // ids it stands for
  // The sum of the counts of the tokens before it on the line; for "a b[3] c" the first ids are 0,
  // 1 and 4.
  int firstId = 0;
  // Not validated: any character other than 't' or 'r' is shown as "number" by KindName.
  char kind = 'n';  // n, t or r
  // Taken from a third part such as "r:12"; it stays 0 when that part is absent or invalid, and
  // RangeCheck gives "" for 0.
  int range = 0;    // the binder's range kind
};

// Kept in a map by number, so a later line with the same number replaces the earlier one. -1 is
// never stored, since ParseInt rejects negatives.
struct Definition {
  int number = -1;
  std::string name;
  std::vector<ArgToken> args;
};

// The three cells that follow the argument cell of a four-cell table row.
struct Row {
  std::string defaultValue, accepted, meaning;
};

// Rows are keyed by the argument token as written ("user[3]"), not by the bare name.
struct Section {
  int number = -1;
  std::string name;
  std::string description;  // Markdown, paragraphs kept
  std::string reads, writes;
  std::vector<std::string> example;
  std::map<std::string, Row> rows;
};

// Splits on any whitespace through stream extraction; a blank line gives an empty vector.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// CR is stripped as well, so files with CRLF line ends read the same after getline.
std::string Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// Accepts only a whole decimal string from 0 to 100000: "", "-1" and "12a" fail. On failure `out`
// is not written, so callers keep their defaults.
bool ParseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = strtol(s.c_str(), &end, 10);
  if (*end != 0 || v < 0 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

std::map<int, Definition> ParseDefinitions(std::string_view text, std::vector<std::string>& problems) {
  std::map<int, Definition> defs;
  std::istringstream in{std::string(text)};
  int lineNumber = 0;
  // lineNumber counts skipped blank and '#' lines too, so messages give the real line of the file.
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const std::vector<std::string> words = SplitWords(t);
    Definition d;
    // words[0] exists because t is non-empty after Trim; a line with a number but no name is
    // reported and skipped.
    if (!ParseInt(words[0], d.number) || words.size() < 2) {
      problems.push_back("commands.ktd line " + std::to_string(lineNumber) + ": not a command definition");
      continue;
    }
    // "-" in the name position gives a command with an empty name.
    d.name = words[1] == "-" ? "" : words[1];
    int id = 0;
    for (size_t i = 2; i < words.size(); ++i) {
      ArgToken a;
      const std::string& w = words[i];
      const size_t colon = w.find(':');
      a.token = w.substr(0, colon);
      std::string rest = colon == std::string::npos ? "" : w.substr(colon + 1);
      a.kind = rest.empty() ? 'n' : rest[0];
      // Only "k:N" sets a range: "r:12" gives kind 'r' and range 12, while "r" or "r:" leaves
      // range 0.
      if (rest.size() > 2 && rest[1] == ':') ParseInt(rest.substr(2), a.range);
      a.name = a.token;
      const size_t bracket = a.token.find('[');
      if (bracket != std::string::npos) {
        a.name = a.token.substr(0, bracket);
        // Takes the text between '[' and the last character, on the assumption that the token ends
        // in ']'; for "user[3]" that is "3".
        ParseInt(a.token.substr(bracket + 1, a.token.size() - bracket - 2), a.count);
      }
      // "_" marks a placeholder: it still takes up ids but is listed as unnamed.
      if (a.name == "_") a.name.clear();
      a.firstId = id;
      id += a.count;
      d.args.push_back(a);
    }
    defs[d.number] = d;
  }
  return defs;
}

// The cells of a row "| a | b | c |", splitting on bars outside `code`.
std::vector<std::string> SplitRow(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  for (size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  if (!Trim(cell).empty()) cells.push_back(Trim(cell));
  return cells;
}

struct Descriptions {
  std::string intro;
  std::vector<Section> sections;
  std::string closing;
};

// The part only moves forward from INTRO to COMMAND to CLOSING. Once the closing part starts, "##
// " lines are plain text.
Descriptions ParseDescriptions(std::string_view text, std::vector<std::string>& problems) {
  Descriptions out;
  std::istringstream in{std::string(text)};
  enum { INTRO, COMMAND, CLOSING } part = INTRO;
  bool inExample = false;
  std::string pending;  // blank lines held until more description follows
  for (std::string line; std::getline(in, line);) {
    int number = -1;
    const std::vector<std::string> words =
        line.rfind("## ", 0) == 0 ? SplitWords(line.substr(3)) : std::vector<std::string>{};
    const bool numbered = !words.empty() && ParseInt(words[0], number);
    // In INTRO only a numbered "## " line starts a section. In COMMAND any "## " line is taken as
    // a header, so a malformed one is reported and dropped instead of landing in the previous
    // description.
    if (part != CLOSING && (numbered || (part == COMMAND && !words.empty()))) {
      Section s;
      s.number = number;
      // Exactly a number and one word: "## 12 show text" is rejected. The lines that follow then
      // go to the previous section, or stay in the intro if no section exists yet.
      if (words.size() != 2 || !numbered) {
        problems.push_back("descriptions: \"" + line + "\" is not \"## NUMBER NAME\"");
        continue;
      }
      s.name = words[1];
      out.sections.push_back(s);
      part = COMMAND;
      inExample = false;
      // Clears held blank lines so that blanks before a header never open the new description.
      pending.clear();
      continue;
    }
    // A "# " line ends the commands only after one has started; in the intro it stays intro text.
    // The line itself becomes the first line of the closing part.
    if (part == COMMAND && line.rfind("# ", 0) == 0) part = CLOSING;
    if (part == INTRO) {
      out.intro += line + "\n";
      continue;
    }
    if (part == CLOSING) {
      out.closing += line + "\n";
      continue;
    }
    // back() is safe because part becomes COMMAND only after a section has been pushed.
    Section& s = out.sections.back();
    // Example lines lose their four-space indent. Blank lines inside an example are dropped, and
    // the first other line ends the example and is then read as usual.
    if (inExample) {
      if (line.rfind("    ", 0) == 0) {
        s.example.push_back(line.substr(4));
        continue;
      }
      if (Trim(line).empty()) continue;
      inExample = false;
    }
    const std::vector<std::string> cells = line.rfind("| ", 0) == 0 ? SplitRow(line) : std::vector<std::string>{};
    // The first cell is the key: a repeated key is reported, and the later row replaces the
    // earlier.
    if (cells.size() == 4) {
      if (s.rows.count(cells[0])) problems.push_back(std::to_string(s.number) + " " + s.name + ": '" + cells[0] +
                                                     "' is described twice");
      s.rows[cells[0]] = Row{cells[1], cells[2], cells[3]};
      continue;
    }
    // A second "Reads:" line replaces the first; the same holds for "Writes:".
    if (line.rfind("Reads:", 0) == 0) {
      s.reads = Trim(line.substr(6));
      continue;
    }
    if (line.rfind("Writes:", 0) == 0) {
      s.writes = Trim(line.substr(7));
      continue;
    }
    if (Trim(line) == "Example:") {
      inExample = true;
      continue;
    }
    // A blank line counts only once text has started, and it is held until more text follows. So
    // leading and trailing blanks vanish, and "A", "", "", "B" gives "A\n\n\nB\n".
    if (Trim(line).empty()) {
      if (!s.description.empty()) pending += "\n";
      continue;
    }
    s.description += pending + line + "\n";
    pending.clear();
  }
  return out;
}

const char* KindName(char kind) {
  switch (kind) {
    case 't':
      return "text";
    case 'r':
      return "expression";
    default:
      return "number";
  }
}

// What the binder checks for a range kind, and the error that stops the
// game outside it; "" for the kinds that accept anything.
std::string RangeCheck(int kind) {
  struct Span {
    int kind;
    const char* text;
  };
  static const Span kSpans[] = {
      {1, "0 or more"},          {2, "1 or more"},          {3, "0 to 1"},         {4, "0 to 2"},
      {5, "0 to 3"},             {6, "1 to 3"},             {7, "0 to 4"},         {8, "0 to 8"},
      {9, "1 to 8"},             {10, "0 to 15"},           {11, "0 to 18"},       {12, "0 to 256"},
      {13, "1 to 256"},          {14, "0 to 512"},          {15, "0 to 1024"},     {16, "1 to 1024"},
      {17, "128 to 1024"},       {18, "0 to 2048"},         {19, "1 to 2048"},     {20, "0 to 8192"},
      {21, "1 to 8192"},         {22, "16 to 8192"},        {23, "128 to 8192"},
      {24, "0 to 0xFFFFFF, or -1"},
      {25, "0 to 0xFFFFFF"},
      {26, "0 to the main window's width - 1"},
      {27, "0 to the main window's height - 1"},
      {28, "0 to 3"},
  };
  for (const Span& s : kSpans) {
    if (s.kind != kind) continue;
    const char* error = kind <= 2 ? "101010" : kind == 24 ? "101020" : kind == 25 ? "101030" : kind == 28
                                                                                     ? "101220 (below 0) or 101210"
                                                                                     : "101000";
    // For kind 3 this gives "Checked on every call: 0 to 1; another value stops the game with
    // error 101000."
    return std::string("Checked on every call: ") + s.text + "; another value stops the game with error " + error +
           ".";
  }
  return "";
}

// For firstId 4 and count 3 this gives "4-6".
std::string IdText(const ArgToken& a) {
  if (a.count == 1) return std::to_string(a.firstId);
  return std::to_string(a.firstId) + "-" + std::to_string(a.firstId + a.count - 1);
}

// For name "user" and count 3 this gives "`user1`-`user3`".
std::string NameText(const ArgToken& a) {
  if (a.count == 1) return "`" + a.name + "`";
  return "`" + a.name + "1`-`" + a.name + std::to_string(a.count) + "`";
}

// The index links to this; an empty command name gives "12-".
std::string Anchor(const Definition& d) { return std::to_string(d.number) + "-" + d.name; }

// A table cell's text: a bar would end the cell, even inside `code`.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// The first sentence of a description, for the index: up to the first
// full stop and blank that does not end an ellipsis.
std::string Summary(const std::string& description) {
  std::string flat;
  for (char c : description) flat += c == '\n' ? ' ' : c;
  size_t stop = flat.find(". ");
  while (stop != std::string::npos && stop > 0 && flat[stop - 1] == '.') stop = flat.find(". ", stop + 1);
  return Cell(Trim(stop == std::string::npos ? flat : flat.substr(0, stop + 1)));
}

// Commands whose names start with these prefixes are not required to have an example.
bool Reserved(const std::string& name) {
  return name.rfind("undefined", 0) == 0 || name.rfind("argsonly", 0) == 0 || name.rfind("nop", 0) == 0;
}

}  // namespace

std::string BuildCommandReference(std::string_view definitions, std::string_view descriptions,
                                  std::vector<std::string>& problems) {
  const std::map<int, Definition> defs = ParseDefinitions(definitions, problems);
  const Descriptions desc = ParseDescriptions(descriptions, problems);
  // The pointers into desc.sections stay valid because desc is const and outlives this map.
  std::map<int, const Section*> sections;
  for (const Section& s : desc.sections) {
    const std::string label = std::to_string(s.number) + " " + s.name;
    auto def = defs.find(s.number);
    // A description for a number the definitions lack is reported and left out of the output.
    if (def == defs.end()) {
      problems.push_back(label + ": the definitions have no command " + std::to_string(s.number));
      continue;
    }
    // A name mismatch is only reported: the section is still used under the definition's name.
    if (def->second.name != s.name) {
      problems.push_back(label + ": the definitions name command " + std::to_string(s.number) + " '" +
                         def->second.name + "'");
    }
    if (sections.count(s.number)) problems.push_back(label + ": described twice");
    // For a duplicate number, the later section wins.
    sections[s.number] = &s;
  }

  std::string out = desc.intro;
  out += "## The commands\n\n| number | command | what it does |\n|---|---|---|\n";
  // std::map orders the index by command number; an undescribed command gets an empty summary
  // cell.
  for (const auto& [number, d] : defs) {
    auto s = sections.find(number);
    out += "| " + std::to_string(number) + " | [" + d.name + "](#" + Anchor(d) + ") | " +
           (s == sections.end() ? "" : Summary(s->second->description)) + " |\n";
  }
  out += "\n";

  for (const auto& [number, d] : defs) {
    const std::string label = std::to_string(number) + " " + d.name;
    out += "### " + label + "\n\n";
    auto found = sections.find(number);
    // An undescribed command still gets its heading, but nothing under it.
    if (found == sections.end()) {
      problems.push_back(label + ": no description");
      continue;
    }
    const Section& s = *found->second;
    if (Trim(s.description).empty()) problems.push_back(label + ": no description");
    out += s.description + "\n";
    if (!s.reads.empty()) out += "**Reads:** " + s.reads + "\n\n";
    if (!s.writes.empty()) out += "**Writes:** " + s.writes + "\n\n";

    std::set<std::string> described;
    std::vector<std::string> unnamed;
    bool table = false;
    // Rows follow the order of the definition, and placeholders only collect their ids. The table
    // header is written once, before the first named argument.
    for (const ArgToken& a : d.args) {
      if (a.name.empty()) {
        unnamed.push_back(IdText(a));
        continue;
      }
      if (!table) {
        out += "| argument | id | kind | default | accepted | meaning |\n|---|---|---|---|---|---|\n";
        table = true;
      }
      // The lookup uses the token, so a row for an argument with several ids must be written
      // "user[3]".
      auto row = s.rows.find(a.token);
      if (row == s.rows.end()) {
        problems.push_back(label + ": the argument '" + a.token + "' has no description");
        out += "| " + NameText(a) + " | " + IdText(a) + " | " + KindName(a.kind) + " | | | |\n";
        continue;
      }
      described.insert(a.token);
      std::string accepted = row->second.accepted;
      const std::string check = RangeCheck(a.range);
      // The binder's check follows the hand-written text, separated by a space.
      if (!check.empty()) accepted += (accepted.empty() ? "" : " ") + check;
      if (row->second.meaning.empty()) problems.push_back(label + ": the argument '" + a.token + "' has no meaning");
      out += "| " + NameText(a) + " | " + IdText(a) + " | " + KindName(a.kind) + " | " + Cell(row->second.defaultValue) +
             " | " + Cell(accepted) + " | " + Cell(row->second.meaning) + " |\n";
    }
    // Any row never matched is reported, including a row written for a "_" placeholder.
    for (const auto& [token, row] : s.rows) {
      if (!described.count(token)) problems.push_back(label + ": '" + token + "' is not an argument of the command");
    }
    if (table) out += "\n";
    if (!unnamed.empty()) {
      std::string ids;
      for (const std::string& u : unnamed) ids += (ids.empty() ? "" : ", ") + u;
      out += "Ids " + ids + " have no name: nothing reads them.\n\n";
    }
    if (!s.example.empty()) {
      out += "```\n";
      for (const std::string& l : s.example) out += l + "\n";
      out += "```\n\n";
    } else if (!Reserved(d.name)) {
      problems.push_back(label + ": no example");
    }
  }
  out += desc.closing;
  // One newline at the end.
  while (out.size() > 1 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
  return out;
}

}  // namespace ktdoc
