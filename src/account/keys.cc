/*
 * Lists, creates and revokes API keys through the service's /v1/keys endpoints. keys is the way
 * in: it checks for a stored token, then picks list, create or remove from the subcommand. Each of
 * those makes at most one request, returns the first error it meets, and prints either JSON or
 * text. decodeKeys turns a reply into Key records and keysTable lays them out, neither needing a
 * request of its own.
 */
#include "account/keys.h"

#include "account/me.h"
#include "account/text.h"
#include "api/client.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/writer.h"
#include "net/form.h"
#include "ui/width.h"

namespace account {

namespace {

core::Error list(state::State& st, bool json) {
  core::Json answer;
  if (core::Error e = api::call(st, "GET", "/v1/keys", std::nullopt, &answer)) return e;
  // Decoding comes before the json branch, so scripts get uniform field names and time forms
  // whatever the reply's letter case, and a malformed reply fails in both modes.
  auto found = decodeKeys(answer);
  if (!found.ok()) return found.error();
  if (json) {
    // As received: an empty list stays an empty list.
    core::Json out = core::Json::array();
    for (const Key& k : *found) out.push_back(k.toJSON());
    return cmdkit::printJSON(out);
  }
  if (found->empty()) return core::stdoutWriter().write("No API keys. Make one: velmorane keys create <name>\n");
  return core::stdoutWriter().write(keysTable(*found));
}

core::Error create(state::State& st, const std::vector<std::string>& args, bool json) {
  // Exactly one argument: a name with unquoted spaces arrives as several words and is refused
  // before a key is made.
  if (args.size() != 1) return core::Error("usage: velmorane keys create <name>   (e.g. velmorane keys create ci)");
  core::Json answer;
  if (core::Error e = api::call(st, "POST", "/v1/keys", core::Json{{"name", args[0]}}, &answer)) return e;
  if (core::Error e = core::expectObject(answer, "new key")) return e;
  NewKey k;
  // The first std::pair fixes the element type, so the braces after it convert to the same pair of
  // JSON key and target field.
  for (auto [key, field] : {std::pair{"ID", &k.ID}, {"Name", &k.Name}, {"Key", &k.Key}})
    if (core::Error e = core::take(answer, key, *field)) return e;
  if (json) return cmdkit::printJSON(k.toJSON());
  return core::stdoutWriter().write(core::format(
      "%s\n\nThis is the only time it's shown. Use it as VELMORANE_API_KEY.\nRevoke it with: velmorane keys rm %s\n",
      core::visible(k.Key), core::visible(k.ID)));
}

core::Error remove(state::State& st, const std::vector<std::string>& args, bool json) {
  if (args.size() != 1) return core::Error("usage: velmorane keys rm <id>   (IDs are in velmorane keys ls)");
  const std::string& id = args[0];
  if (core::Error e = api::call(st, "DELETE", "/v1/keys/" + net::pathSegment(id), std::nullopt, nullptr)) return e;
  // No reply body is decoded for a delete, so the ID reported here is the one the user typed.
  if (json) return cmdkit::printJSON(core::Json{{"revoked", id}});
  return core::stdoutWriter().write("Revoked. Anything using that key stops working now.\n");
}

}  // namespace

core::Json Key::toJSON() const {
  return core::Json{{"ID", ID}, {"Name", Name}, {"Hint", Hint}, {"CreatedAt", timeText(CreatedAt)},
                    {"LastUsed", timeText(LastUsed)}};
}

core::Json NewKey::toJSON() const { return core::Json{{"ID", ID}, {"Name", Name}, {"Key", Key}}; }

core::Result<std::vector<Key>> decodeKeys(const core::Json& j) {
  std::vector<Key> out;
  // A null answer counts as no keys, while an object or other non-array value is an error.
  if (j.is_null()) return out;
  if (!j.is_array()) return core::Error("json: cannot unmarshal " + std::string(j.type_name()) + " into a list of keys");
  for (const core::Json& e : j) {
    if (core::Error err = core::expectObject(e, "key")) return err;
    // A fresh Key for each entry, so members the entry lacks keep their defaults: {"id":"key_3"}
    // gets an empty name and zero times. An error in one entry discards the whole list.
    Key k;
    for (auto [key, field] : {std::pair{"ID", &k.ID}, {"Name", &k.Name}, {"Hint", &k.Hint}})
      if (core::Error err = core::take(e, key, *field)) return err;
    if (core::Error err = takeTime(e, "CreatedAt", k.CreatedAt)) return err;
    if (core::Error err = takeTime(e, "LastUsed", k.LastUsed)) return err;
    out.push_back(std::move(k));
  }
  return out;
}

std::string keysTable(const std::vector<Key>& list) {
  std::string out;
  for (const Key& k : list) {
    std::string used =
        k.LastUsed == std::chrono::system_clock::time_point{} ? "never used" : "used " + shortDate(k.LastUsed);
    // The ID key_1 takes 5 columns and gets 9 of padding plus a separator, so the name starts in
    // column 16. A longer ID pushes the rest of its line to the right.
    out += ui::padRight(core::visible(k.ID), 14) + " " + ui::padRight(core::visible(k.Name), 20) + " " +
           core::visible(k.Hint) + "  made " + longDate(k.CreatedAt) +
           ", " + used + "\n";
  }
  return out;
}

core::Error keys(state::State& st, const std::string& sub, const std::vector<std::string>& args, bool json) {
  // A free trial has no keys: they belong to an account.
  if (!st.Token) return core::Error("API keys need an account; sign in first: velmorane auth login");
  // An empty sub is a plain "velmorane keys", which lists.
  if (sub.empty() || sub == "ls") return list(st, json);
  if (sub == "create") return create(st, args, json);
  if (sub == "rm") return remove(st, args, json);
  return core::Error(core::format("unknown keys command %s: use create, ls or rm", core::quote(sub)));
}

}  // namespace account
