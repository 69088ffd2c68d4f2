/*
 * Builds the man page as one string, section by section. The title, notes, commands and flags come
 * from usageText() and the tables, so a change there reaches the page by itself; the other
 * sections are literals to be kept in step by hand. Text from those sources passes through roff(),
 * while the literals are markup already and go in as they stand. The usage text must keep its
 * shape: title line first, notes after the last blank line, a newline at the end.
 */
#include "cli/manpage.h"

#include "cli/commands.h"
#include "cli/usage.h"

namespace cli {

namespace {

// Text for roff: a backslash, a leading dot or apostrophe and hyphens
// (which would otherwise print as typographic ones in options) escaped.
std::string roff(const std::string& text) {
  std::string out;
  // Reads the input one byte at a time and writes elsewhere, so an added backslash is never
  // escaped again. A dot at the start of a line becomes \&. where \& has no width but stops the
  // dot from starting a request.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else if ((c == '.' || c == '\'') && (i == 0 || text[i - 1] == '\n')) out += "\\&" + std::string(1, c);
    else out += c;
  }
  return out;
}

// The usage text's closing lines (after its last blank line): how the
// options and names work.
std::string usageNotes() {
  const std::string& text = usageText();
  size_t at = text.rfind("\n\n");
  return at == std::string::npos ? "" : text.substr(at + 2);
}

std::string flagLine(const Flag& f) {
  // .TP takes the next line as the tag and what follows as its indented text, so name and value
  // share a line and the help starts a new one.
  std::string s = ".TP\n\\fB" + roff(f.name) + "\\fR";
  std::string v = flagValue(f);
  if (!v.empty()) s += " \\fI" + roff(v) + "\\fR";
  return s + "\n" + roff(f.help) + "\n";
}

}  // namespace

std::string manPage(const std::string& version) {
  const std::string& usage = usageText();
  std::string s = ".TH VELMORANE 1 \"\" \"velmorane " + version + "\" \"User Commands\"\n";
  s += ".SH NAME\n" + roff(usage.substr(0, usage.find('\n'))) + "\n";
  // .RI alternates roman and italic and joins its arguments without spaces, hence the quoted
  // blanks.
  s += ".SH SYNOPSIS\n.B velmorane\n.RI [ command ] \" \" [ arguments ] \" \" [ \\-\\-json ]\n";
  s += ".SH DESCRIPTION\n"
       "velmorane creates real Linux computers for you and your AI agents and lands you in their shell; "
       "it runs commands in them, copies files, signs you in and manages your account. "
       "Run without arguments at a terminal it opens a menu.\n";
  // Filled, one note a line: man folds them to the reader's width. Ragged
  // and unhyphenated, as they hold commands to type.
  s += ".PP\n.ad l\n.nh\n";
  std::string notes = usageNotes();
  // A note is written only when its newline is found, so a last line without one would be dropped.
  for (size_t at = 0, end; (end = notes.find('\n', at)) != std::string::npos; at = end + 1)
    s += roff(notes.substr(at, end - at)) + "\n.br\n";
  // Hyphenation and justification go back on here, or the sections below would keep the layout of
  // the notes.
  s += ".hy\n.ad b\n";
  s += ".SH COMMANDS\n";
  for (const auto& c : commands()) {
    s += ".TP\n.B velmorane " + roff(c.synopsis) + "\n" + roff(c.summary) + "\n";
    // .RS and .RE set the flags in below their command instead of level with it.
    for (const auto& f : c.flags) s += ".RS\n" + flagLine(f) + ".RE\n";
  }
  s += ".SH OPTIONS\n";
  for (const auto& f : globalFlags()) s += flagLine(f);
  s += ".SH EXIT STATUS\n"
       "0 on success, 1 when a command fails, 2 for a usage error; "
       "exec and run exit with the code of the command run in the computer.\n";
  s += ".SH ENVIRONMENT\n"
       ".TP\n.B VELMORANE_CONFIG_DIR\nwhere state.json is kept (default: $XDG_CONFIG_HOME/velmorane, else ~/.config/velmorane)\n"
       ".TP\n.B VELMORANE_NAME\nthe computer run uses when no name is given\n"
       ".TP\n.B VELMORANE_NO_UPDATE_CHECK\nset: no background check for a new version\n"
       ".TP\n.B VELMORANE_RECONNECT\nhow long a run shell tries to get a dropped connection back (default 10m; 0: never)\n"
       ".TP\n.B VELMORANE_QUIET_LIMIT\nhow long a connection to a computer may stay silent, keepalives included, "
       "before exec, cp and run take it for dead (default 2m; 0: never)\n"
       ".TP\n.B VELMORANE_ESCAPE\nthe escape character of a run shell (default ~; none: no escapes)\n"
       ".TP\n.B NO_COLOR\nset: no colour\n";
  s += ".SH ESCAPES\n"
       "Typed at the start of a line in a run shell: ~. leaves at once (the shell goes on running in the "
       "computer; exit status 255), ~? lists the escapes, ~~ sends one ~.\n";
  s += ".SH FILES\n.TP\n.I ~/.config/velmorane/state.json\nsign-in, the last computer and remembered connections\n";
  s += ".SH SEE ALSO\nThe agent guide: \n.B velmorane agents\n";
  return s;
}

}  // namespace cli
