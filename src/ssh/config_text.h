#pragma once
// The text of SSH client configuration: the Host block of each computer,
// the options velmorane ssh passes, and the one Include line that
// ~/.ssh/config gets.
#include <string>
#include <vector>

#include "ssh/files.h"

namespace ssh {

// "NAME.velmorane": the host name ssh, scp and rsync use for a computer.
std::string hostAlias(const std::string& name);

// A path as one argument of an ssh_config line: in double quotes, with the
// % of ssh's tokens doubled.
std::string configPath(const std::string& path);

// The ProxyCommand that carries a connection to the computer name: this
// program (at program, an absolute path) in its stdio mode.
std::string proxyCommand(const std::string& program, const std::string& name);

// The options of a connection to the computer name, as "Key value" pairs.
std::vector<std::pair<std::string, std::string>> hostOptions(const Files& f, const std::string& program,
                                                             const std::string& name);

// The marked block of one computer, and the whole file of the blocks.
std::string hostBlock(const Files& f, const std::string& program, const std::string& name);
std::string configText(const Files& f, const std::string& program, const std::vector<std::string>& names);

// The Include line for the file at path.
std::string includeLine(const std::string& path);
// text with line first, unless a line of text already is line.
std::string withInclude(const std::string& text, const std::string& line);
// text without any line that is line.
std::string withoutInclude(const std::string& text, const std::string& line);

}  // namespace ssh
