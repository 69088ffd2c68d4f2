#include "ui/banner.h"

#include "core/writer.h"

namespace ui {

void banner(int fd, bool animate) {
  core::writeAll(fd, "velmorane - real Linux computers for you and your agents.\n\n");
}

}  // namespace ui
