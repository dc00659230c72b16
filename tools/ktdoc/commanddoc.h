// The command reference (docs/commands.md): made from the command
// definitions (tools/ktasm/commands.ktd), which give every command's number,
// name and arguments with their kinds and the binder's range checks, and one
// descriptions file (tools/ktasm/commands.desc), which says in words what
// each command and each named argument does.
//
// The descriptions file:
//   - the text before the first "## NUMBER NAME" line opens the
//     reference, as it is;
//   - "## NUMBER NAME" starts a command; the lines after it, up to the next
//     "## " or "# " line, are its description, except:
//       "Reads: ..." and "Writes: ..."  the built-in variables it reads and
//                                       writes (one line each);
//       "Example:"                      the lines after it indented by four
//                                       spaces are its example;
//       "| ARG | DEFAULT | ACCEPTED | MEANING |"  one row per argument, ARG
//                                       written as in the definitions
//                                       ("path", "user[3]"); a row of four
//                                       cells is always an argument's (a
//                                       table of other widths stays in the
//                                       description);
//   - a "# " line after the commands starts the closing part (the built-in
//     variables), copied as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ktdoc {

// The reference in Markdown. `problems` receives one line for every command
// or named argument of the definitions without a description, every
// description of something the definitions lack, and every malformed line;
// the text is made all the same.
std::string BuildCommandReference(std::string_view definitions, std::string_view descriptions,
                                  std::vector<std::string>& problems);

}  // namespace ktdoc
