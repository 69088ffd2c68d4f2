// <sys/socket.h> for the Windows build (cmake/windows.cmake puts this
// directory on the include path): the same calls come from Winsock.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
