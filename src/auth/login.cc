/*
 * Signs a user in and binds the result to saved state. login() gets a token from one of two OAuth
 * flows, uses it to fetch and decode the team list, and fills a separate State with token and
 * team. With that state it tries to claim the trial computer, saves, and only then overwrites the
 * caller's st, so an error returned up to the save leaves st as it was. The greeting comes last,
 * when the sign-in already stands.
 */
#include "auth/login.h"

#include "account/me.h"
#include "api/client.h"
#include "auth/browser_login.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/writer.h"
#include "oauth/browser.h"
#include "oauth/device.h"
#include "ui/card.h"

namespace auth {

namespace {

core::Result<std::vector<Team>> teams(const std::string& accessToken) {
  core::Json reply;
  if (core::Error e = api::do_("GET", "/teams", {{"Authorization", "Bearer " + accessToken}}, std::nullopt, &reply))
    return e;
  return decodeTeams(reply);
}

}  // namespace

// A null reply counts as an empty list, which login() then reports as an account with no team; the
// first bad entry fails the whole list.
core::Result<std::vector<Team>> decodeTeams(const core::Json& reply) {
  if (!reply.is_array() && !reply.is_null())
    return core::Error("json: cannot unmarshal " + std::string(reply.type_name()) + " into the team list");
  std::vector<Team> out;
  for (const auto& t : reply.is_array() ? reply : core::Json::array()) {
    if (core::Error e = core::expectObject(t, "team")) return e;
    Team team;
    if (core::Error e = core::take(t, "teamID", team.teamID)) return e;
    if (core::Error e = core::take(t, "isDefault", team.isDefault)) return e;
    out.push_back(team);
  }
  return out;
}

namespace {

// Moves the trial's computer into the account; reports but never fails.
bool claim(state::State& signedIn, const std::string& anonKey) {
  // The headers come from the new state while the key is the old trial's, so one request names
  // both sides of the move.
  auto headers = api::headers(signedIn);
  core::Error err = headers.error();
  if (!err) {
    headers->emplace("X-Velmorane-Anon-Key", anonKey);
    err = api::do_("POST", "/v1/anon/claim", *headers, std::nullopt, nullptr);
  }
  if (!err) return true;
  core::writeAll(2, core::format("Couldn't move your free computer into your account: %s\n",
                                 core::visible(err.message())));
  return false;
}

}  // namespace

std::string chooseTeam(const std::vector<Team>& teams) {
  std::string chosen = teams.front().teamID;
  // No break after a match, so a later default replaces an earlier one. front() above needs a
  // non-empty list, which login() checks first.
  for (const Team& t : teams)
    if (t.isDefault) chosen = t.teamID;
  return chosen;
}

core::Error login(state::State& st, bool device, bool json) {
  auto token = device || oauth::noLocalBrowser() ? oauth::deviceLogin() : browserLogin();
  if (!token.ok()) return token.error();

  auto list = teams(token->AccessToken);
  if (!list.ok()) return core::Error::wrap("loading your account", list.error());
  if (list->empty()) return core::Error("your account has no team yet; finish signing up in the browser and try again");

  // A new record: the trial key is not carried over, and remembered
  // connections come back from the file when it is saved.
  state::State next;
  next.Token = *token;
  next.TeamID = chooseTeam(*list);
  next.Last = st.Last;
  next.Welcomed = st.Welcomed;

  // next must hold token and team by now, since claim() builds its headers from it; without a
  // trial no claim is sent.
  bool moved = st.Free() && claim(next, st.AnonKey);
  next.signedInNow = true;
  if (core::Error e = next.save()) return e;
  next.signedInNow = false;  // later saves of this run merge as usual
  st = next;

  if (json) return cmdkit::printJSON(core::Json{{"status", "signed_in"}});

  std::string title = "Signed in.";
  // A failed lookup costs only the email in the title.
  if (auto who = account::me(st); who.ok() && !who->Email.empty()) title = "Signed in as " + who->Email + ".";
  std::vector<std::string> lines;
  if (moved && !next.Last.empty()) {
    lines.push_back(next.Last + " — your free computer, now in your account");
    lines.push_back("");
  }
  lines.insert(lines.end(), {"velmorane run my-agent — a new computer", "velmorane usage — credit left",
                             "velmorane — everything else, from one menu"});
  core::writeAll(1, "\n");
  ui::card(title, lines);
  return {};
}

}  // namespace auth
