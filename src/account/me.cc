/*
 * Fetches the account record and converts it between JSON and Me. me requires a stored token,
 * makes the request and hands the reply to decodeMe, which fills a fresh Me and stops at the first
 * member that fails to decode. toJSON goes the other way and writes all the fields under one fixed
 * spelling. takeTime and timeText are a pair: the year 1 time becomes the zero time_point on the
 * way in and year 1 again on the way out.
 */
#include "account/me.h"

#include "api/client.h"

namespace account {

namespace {

core::Error takeCredit(const core::Json& j, std::optional<std::map<std::string, Balance>>& out) {
  const core::Json* v = core::member(j, "Credit");
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return core::Error("json: cannot unmarshal " + std::string(v->type_name()) + " into field Credit");
  // Set before the entries are read, so {} gives an empty map that prints as {}, while an absent
  // or null Credit stays unset and prints as null.
  out.emplace();
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (core::Error e = core::expectObject(it.value(), "credit balance")) return e;
    Balance b;
    if (core::Error e = core::take(it.value(), "Remaining", b.Remaining)) return e;
    if (core::Error e = core::take(it.value(), "Granted", b.Granted)) return e;
    (*out)[it.key()] = b;
  }
  return {};
}

core::Error takeUsage(const core::Json& j, std::optional<std::vector<DayUsage>>& out) {
  const core::Json* v = core::member(j, "Usage");
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return core::Error("json: cannot unmarshal " + std::string(v->type_name()) + " into field Usage");
  // As with Credit, [] becomes an empty list rather than null. Entries keep the reply's order and
  // repeated days stay separate; usageText adds them up.
  out.emplace();
  for (const auto& e : *v) {
    if (core::Error err = core::expectObject(e, "usage entry")) return err;
    DayUsage u;
    if (core::Error err = core::take(e, "Day", u.Day)) return err;
    if (core::Error err = core::take(e, "Computer", u.Computer)) return err;
    if (core::Error err = core::take(e, "Seconds", u.Seconds)) return err;
    out->push_back(u);
  }
  return {};
}

constexpr const char* zeroTime = "0001-01-01T00:00:00Z";

}  // namespace

core::Error takeTime(const core::Json& j, std::string_view key, std::chrono::system_clock::time_point& out) {
  const core::Json* v = core::member(j, key);
  // Matched as a prefix, so a fraction or offset after the seconds is accepted too. Year 1 is
  // caught before parsing because a clock counting 64-bit nanoseconds reaches back only to 1677.
  if (v && v->is_string() && v->get_ref<const std::string&>().starts_with("0001-01-01T00:00:00")) {
    out = {};
    return {};
  }
  return core::take(j, key, out);
}

std::string timeText(std::chrono::system_clock::time_point t) {
  // The zero time_point of system_clock is the start of 1970 in UTC, so a real time at that very
  // instant also prints as year 1.
  return t == std::chrono::system_clock::time_point{} ? zeroTime : core::formatRFC3339(t);
}

core::Result<Me> decodeMe(const core::Json& j) {
  if (core::Error e = core::expectObject(j, "account")) return e;
  Me m;
  for (auto [key, field] : {std::pair{"Email", &m.Email}, {"Name", &m.Name}, {"Provider", &m.Provider},
                            {"Plan", &m.Plan}, {"Status", &m.Status}})
    if (core::Error e = core::take(j, key, *field)) return e;
  if (core::Error e = takeTime(j, "Since", m.Since)) return e;
  std::chrono::system_clock::time_point renews{};
  if (core::Error e = takeTime(j, "Renews", renews)) return e;
  // The zero time means no date, so Renews stays unset; planLine would otherwise print the epoch
  // as a renewal date.
  if (renews != std::chrono::system_clock::time_point{}) m.Renews = renews;
  if (core::Error e = core::take(j, "cancelAtPeriodEnd", m.Cancels)) return e;
  if (core::Error e = takeCredit(j, m.Credit)) return e;
  if (core::Error e = takeUsage(j, m.Usage)) return e;
  return m;
}

core::Json Me::toJSON() const {
  core::Json j = core::Json::object();
  j["Email"] = Email;
  j["Name"] = Name;
  j["Provider"] = Provider;
  j["Since"] = timeText(Since);
  j["Plan"] = Plan;
  j["Status"] = Status;
  j["Renews"] = Renews ? core::Json(timeText(*Renews)) : core::Json(nullptr);
  j["cancelAtPeriodEnd"] = Cancels;
  if (Credit) {
    core::Json c = core::Json::object();
    // std::map iterates in key order, so the kinds come out sorted: a reply with trial before
    // month prints month first.
    for (const auto& [kind, b] : *Credit) c[kind] = core::Json{{"Remaining", b.Remaining}, {"Granted", b.Granted}};
    j["Credit"] = c;
  } else {
    j["Credit"] = nullptr;
  }
  if (Usage) {
    core::Json u = core::Json::array();
    for (const auto& d : *Usage) u.push_back(core::Json{{"Day", d.Day}, {"Computer", d.Computer}, {"Seconds", d.Seconds}});
    j["Usage"] = u;
  } else {
    j["Usage"] = nullptr;
  }
  return j;
}

core::Result<Me> me(state::State& st) {
  // Checked before the call, so a trial user gets this message without a request being made.
  if (!st.Token) return core::Error("this needs an account; sign in first: velmorane auth login");
  core::Json body;
  if (core::Error e = api::call(st, "GET", "/v1/me", std::nullopt, &body)) return e;
  return decodeMe(body);
}

}  // namespace account
