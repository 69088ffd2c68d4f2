#pragma once
// The hosted viewer, where people watch and take over a computer's desktop.
#include <string>

namespace desktop {

std::string viewerURL();

// The viewer's page of one computer: the ID is one path segment, whatever it holds.
std::string viewerPage(const std::string& id);

}  // namespace desktop
