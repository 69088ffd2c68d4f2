/*
 * Trades the device identifier for a trial key, puts the key in the state and saves it.
 */
#include "auth/free.h"

#include "api/client.h"
#include "auth/device_id.h"
#include "core/format.h"

namespace auth {

core::Error startFree(state::State& st) {
  auto device = deviceID();
  if (!device.ok())
    return core::Error::wrapping(
        core::format("can't identify this device for the free trial (%s); sign in with `velmorane auth login`",
                     device.error().message()),
        {device.error()});

  core::Json reply;
  if (core::Error e = api::do_("POST", "/v1/anon", {{"X-Velmorane-Device", *device}}, std::nullopt, &reply))
    return core::Error::wrap("free trial", e);
  std::string key;
  if (core::Error e = core::expectObject(reply, "free trial")) return core::Error::wrap("free trial", e);
  if (core::Error e = core::take(reply, "anonKey", key)) return core::Error::wrap("free trial", e);
  // Set only after the reply has been checked, so a refused or malformed reply leaves st as it
  // was. An error from save() is returned with the key already in st.
  st.AnonKey = key;
  return st.save();
}

}  // namespace auth
