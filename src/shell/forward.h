#pragma once
// Sign-in tools inside a computer wait for the browser's redirect on a
// loopback port of the computer, but the browser runs on this machine. A
// forwarder listens on that port of this machine's loopback address and
// passes every connection on to the same port inside the computer, through
// the computer proxy: requests changed only where they are routed, replies
// exactly as the computer's server sent them, upgrades (WebSockets) too.
#include "api/computer.h"
#include "core/error.h"

namespace shell {

// Starts forwarding 127.0.0.1:port into computer, through the computer
// proxy, with the computer's id, the port and its traffic token (when it
// has one) as routing headers; never the agent token, never Basic
// credentials, never the client's address. Fails with "port N is busy on
// this machine" when the port can't be listened on (another listener, or no
// port at all).
//
// A forwarder has no time limits and nothing stops it: its listening thread
// and the thread of each connection are left to end with the process. Each
// browser connection gets a connection of its own to the proxy.
core::Error forwardPort(const api::Computer& computer, int port);

// The same from localPort of this machine (0: a free one, which is returned)
// to port inside computer, for the forward command.
core::Result<int> serveForward(const api::Computer& computer, int port, int localPort);

}  // namespace shell
