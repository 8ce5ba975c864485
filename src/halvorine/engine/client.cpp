// The server calls of the runtime and the chat completion client.
#include <algorithm>

#include "halvorine/engine/runtime.h"
#include "platform/clock.h"

namespace halvorine::engine {

using namespace std::chrono_literals;

namespace {

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

void addKey(dv::http::Request& req, const std::string& key) {
  if (!key.empty()) req.headers.push_back({"Authorization", "Bearer " + key});
}

dv::Error statusError(int status, const std::string& body) {
  return dv::Error("llama-server " + std::to_string(status) + ": " + snippet(body));
}

// A request that reached no answer is the not-running error; ctx's own end stays itself.
dv::Error transportError(const dv::Context& ctx, const dv::Error& e) {
  if (ctx.done() || dv::isCanceled(e)) return e;
  return notRunningError();
}

}  // namespace

void to_json(dv::Json& j, const Message& m) { j = dv::Json{{"role", m.Role}, {"content", m.Content}}; }

std::string snippet(const std::string& body) {
  std::string s = trimmed(std::string_view(body).substr(0, 512));
  if (s.size() > 200) s = s.substr(0, 200) + "…";
  return s;
}

dv::Result<std::vector<modelState>> listModels(const dv::Context& ctx, std::chrono::nanoseconds limit,
                                               const std::string& base, const std::string& key,
                                               bool reload) {
  dv::http::Request req;
  req.url = base + "/models" + (reload ? "?reload=1" : "");
  req.totalTimeout = limit;
  req.connectTimeout = std::min<std::chrono::nanoseconds>(limit, 30s);
  req.maxRedirects = 0;
  addKey(req, key);
  auto res = dv::http::fetch(ctx, req, 16 << 20);
  if (!res) return transportError(ctx, res.error());
  if (res->first.status != 200) return statusError(res->first.status, res->second);
  auto j = dv::parseJson(res->second);
  if (!j) return j.error();
  std::vector<modelState> out;
  try {
    for (const auto& item : j->at("data")) {
      modelState m;
      m.ID = item.value("id", "");
      if (auto st = item.find("status"); st != item.end() && st->is_object()) {
        m.Status = st->value("value", "");
        m.Preset = st->value("preset", "");
        if (auto code = st->find("exit_code"); code != st->end() && code->is_number_integer())
          m.Error = "exit code " + std::to_string(code->get<int64_t>());
      }
      out.push_back(std::move(m));
    }
  } catch (const std::exception& e) {
    return dv::Error(std::string("decode the model list: ") + e.what());
  }
  return out;
}

dv::Status postModel(const dv::Context& ctx, std::chrono::nanoseconds limit, const std::string& base,
                     const std::string& key, const std::string& action, const std::string& id) {
  dv::http::Request req;
  req.url = base + "/models/" + action;
  req.method = "POST";
  req.body = dv::Json{{"model", id}}.dump();
  req.headers.push_back({"Content-Type", "application/json"});
  req.totalTimeout = limit;
  req.maxRedirects = 0;
  addKey(req, key);
  auto res = dv::http::fetch(ctx, req, 1 << 20);
  if (!res) return transportError(ctx, res.error());
  if (res->first.status >= 400) return statusError(res->first.status, res->second);
  return {};
}

std::vector<Message> ClampHistory(const std::vector<Message>& messages, size_t budget) {
  size_t total = 0;
  for (const auto& m : messages) total += m.Content.size();
  if (total <= budget) return messages;
  std::vector<Message> system, others;
  for (const auto& m : messages) (m.Role == "system" ? system : others).push_back(m);
  long long left = static_cast<long long>(budget);
  for (const auto& m : system) left -= static_cast<long long>(m.Content.size());
  size_t first = others.size();  // index of the oldest message kept
  for (size_t i = others.size(); i-- > 0;) {
    left -= static_cast<long long>(others[i].Content.size());
    if (left < 0 && first < others.size()) break;
    first = i;
  }
  // A kept answer whose question was dropped would open the history with an answer.
  while (first + 1 < others.size() && others[first].Role == "assistant") ++first;
  std::vector<Message> out = system;
  out.insert(out.end(), others.begin() + static_cast<long>(first), others.end());
  return out;
}

dv::Result<delta> openAIDelta(const std::string& data) {
  if (data == "[DONE]") return delta{"", true};
  auto j = dv::parseJson(data);
  if (!j || !j->is_object()) return delta{};
  if (auto err = j->find("error"); err != j->end() && !err->is_null()) {
    std::string msg = err->is_object() ? err->value("message", "") : "";
    return dv::Error(msg.empty() ? "llama-server error" : msg);
  }
  auto choices = j->find("choices");
  if (choices == j->end() || !choices->is_array() || choices->empty()) return delta{};
  const auto& c = (*choices)[0];
  auto content = [&](const char* field) -> std::string {
    auto f = c.find(field);
    if (f == c.end() || !f->is_object()) return "";
    auto t = f->find("content");
    return t != f->end() && t->is_string() ? t->get<std::string>() : "";
  };
  std::string piece = content("delta");
  if (piece.empty()) piece = content("message");
  return delta{piece, false};
}

sseReader::sseReader(const dv::Context& ctx, PieceFunc onPiece, size_t maxText)
    : ctx_(ctx), onPiece_(std::move(onPiece)), maxText_(maxText) {}

dv::Status sseReader::feed(std::string_view data) {
  size_t start = 0;
  for (;;) {
    size_t nl = data.find('\n', start);
    if (nl == std::string_view::npos) break;
    std::string_view part = data.substr(start, nl - start);
    start = nl + 1;
    dv::Status st;
    if (pending_.empty()) {
      st = line(part);
    } else {
      pending_.append(part);
      std::string whole = std::move(pending_);
      pending_.clear();
      st = line(whole);
    }
    if (!st || done_) return st;
  }
  pending_.append(data.substr(start));
  if (pending_.size() > (1u << 20)) return dv::Error("read the event stream: a line is longer than 1 MiB");
  return {};
}

dv::Status sseReader::finish() {
  if (!pending_.empty() && !done_) {
    std::string last = std::move(pending_);
    pending_.clear();
    return line(last);
  }
  return {};
}

dv::Status sseReader::line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.size() > (1u << 20)) return dv::Error("read the event stream: a line is longer than 1 MiB");
  if (ctx_.done()) return ctx_.err();
  std::string l = trimmed(raw);
  if (l.rfind("data:", 0) != 0) return {};
  auto d = openAIDelta(trimmed(std::string_view(l).substr(5)));
  if (!d) return d.error();
  if (d->done) {
    done_ = true;
    return {};
  }
  if (!d->piece.empty()) {
    if (text_.size() + d->piece.size() > maxText_)
      return dv::Error("the reply grew past " + HumanBytes(static_cast<int64_t>(maxText_)));
    text_ += d->piece;
    if (onPiece_) onPiece_(d->piece);
  }
  return {};
}

std::vector<Message> Runtime::ClampHistory(const std::vector<Message>& messages) {
  return engine::ClampHistory(messages, cfg_.MaxHistoryChars > 0 ? static_cast<size_t>(cfg_.MaxHistoryChars) : 16000);
}

Reply Runtime::ChatStream(const dv::Context& ctx, const std::vector<Message>& messages,
                          double temperature, const PieceFunc& onPiece) {
  auto ep = endpoint();
  if (!ep) return {"", ep.error()};
  dv::Json body = {{"model", selected().modelID()},
                   {"messages", ClampHistory(messages)},
                   {"temperature", temperature}};
  int maxTokens = cfg_.MaxTokens > 0 ? cfg_.MaxTokens : 1024;
  body["max_tokens"] = maxTokens;
  body["stream"] = true;

  dv::http::Request req;
  req.url = ep->first + "/v1/chat/completions";
  req.method = "POST";
  req.body = body.dump();
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  addKey(req, ep->second);
  req.totalTimeout = httpLimit_;
  req.maxRedirects = 0;

  static constexpr std::chrono::seconds kWaits[] = {1s, 2s, 4s};
  dv::Status held;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      if (dv::Status st = dv::Clock::get().sleepFor(ctx, kWaits[attempt - 1]); !st) return {"", st};
    }
    int status = 0;
    std::string errBody;
    sseReader reader(ctx, onPiece, kMaxReplyBytes);
    dv::Status readErr;
    auto res = dv::http::stream(
        ctx, req, [&](const dv::http::Response& r) { status = r.status; return dv::Status(); },
        [&](std::string_view data) -> dv::Status {
          if (status >= 400) {
            errBody.append(data.substr(0, 512 - std::min<size_t>(512, errBody.size())));
            return errBody.size() >= 512 ? dv::Status(dv::Error("enough")) : dv::Status();
          }
          if (reader.done()) return {};
          readErr = reader.feed(data);
          return readErr;
        });
    if (status == 0) {
      // No answer at all: the server may be gone.
      dv::Error e = res ? dv::Error("unknown llama-server failure") : res.error();
      if (ctx.done()) return {"", ctx.err()};
      noteUnreachable();
      held = transportError(ctx, e);
      continue;
    }
    if (status >= 400) {
      dv::Error e = statusError(status, errBody);
      if (status < 500) return {"", e};
      held = e;
      continue;
    }
    dv::Status st = readErr;
    if (st && !res) st = res.error();
    if (st && !reader.done()) st = reader.finish();
    if (!st && ctx.done()) st = ctx.err();
    if (st) {
      if (!trimmed(reader.text()).empty()) return {reader.text(), {}};
      held = dv::Error("empty completion");
      continue;
    }
    if (reader.anyText() || ctx.done()) return {reader.text(), st};
    held = st;
  }
  if (held) return {"", dv::Error("unknown llama-server failure")};
  return {"", held};
}

Reply Runtime::ChatOnce(const dv::Context& ctx, const std::vector<Message>& messages, double temperature) {
  return ChatStream(ctx, messages, temperature, nullptr);
}

}  // namespace halvorine::engine
