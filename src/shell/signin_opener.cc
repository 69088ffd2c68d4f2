/*
 * Decides what happens to one link: a refused or unparsable one is printed, an allowed one has its
 * callback port forwarded and is then opened. Forwarding comes first so that the port can answer
 * when the sign-in page redirects to it.
 */
#include "shell/signin_opener.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/format.h"
#include "shell/signin_url.h"

namespace shell {

namespace {

struct PortTable {
  std::mutex mu;
  std::map<int, bool> ports;
};

}  // namespace

Handover::Open signInOpener(core::Writer& out, ForwardPort forward, BrowserOpen browse) {
  // Shared, since a mutex can't be copied: copies of the returned lambda use the same table.
  auto table = std::make_shared<PortTable>();
  return [&out, forward = std::move(forward), browse = std::move(browse), table](const std::string& link) {
    auto url = parseURL(link);
    if (!url || !allowedHandoverURL(*url)) {
      (void)out.write("\r\n[velmorane] Open this link in your browser: " + link + "\r\n");
      return;
    }
    int port = callbackPort(*url);
    if (url->hostname() != vaultHost() && port > 0) {
      // Held during forward too, so two links with one port can't both find it absent.
      std::lock_guard lock(table->mu);
      if (!table->ports.count(port)) {
        core::Error err = forward ? forward(port) : core::Error();
        if (err)
          (void)out.write(core::format(
              "\r\n[velmorane] Couldn't connect the sign-in to the computer (%s). If it asks for a code, "
              "paste it here.\r\n",
              err.message().c_str()));
        table->ports[port] = !err;
      }
    }
    if (browse) (void)browse(link);
    (void)out.write("\r\n[velmorane] Opened sign-in in your browser. Finish there and come back.\r\n");
  };
}

}  // namespace shell
