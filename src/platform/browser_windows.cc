#include "platform/browser.h"
#include "platform/win_util.h"

namespace platform {

core::Error openURL(const std::string& url) {
  // rundll32 hands the URL to the user's default handler; no shell reads it.
  std::wstring line = L"rundll32 url.dll,FileProtocolHandler " + win::quoteArg(win::wide(url));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return core::Error("rundll32: " + win::errorText(GetLastError()));
  // Not waited for: the browser may take its time.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace platform
