#include "testing/fake_model_api.hpp"

#include <utility>

namespace orrery_testing {
namespace {

std::string_view line_end_text(SseLineEnd line_end) {
  switch (line_end) {
    case SseLineEnd::CrLf:
      return "\r\n";
    case SseLineEnd::Cr:
      return "\r";
    case SseLineEnd::Lf:
      break;
  }
  return "\n";
}

}  // namespace

std::string sse_text(const std::vector<SseEvent>& events, SseLineEnd line_end) {
  const std::string_view end = line_end_text(line_end);
  std::string out;
  for (const auto& event : events) {
    for (const auto& comment : event.comments) {
      out.append(":").append(comment).append(end);
    }
    if (event.event) {
      out.append("event: ").append(*event.event).append(end);
    }
    if (event.retry) {
      out.append("retry: ").append(std::to_string(*event.retry)).append(end);
    }
    std::size_t from = 0;
    for (;;) {
      const std::size_t lf = event.data.find('\n', from);
      out.append(event.space_after_colon ? "data: " : "data:")
          .append(event.data.substr(from, lf == std::string::npos ? std::string::npos : lf - from))
          .append(end);
      if (lf == std::string::npos) {
        break;
      }
      from = lf + 1;
    }
    out.append(end);
  }
  return out;
}

std::vector<SseEvent> sse_events(const std::vector<std::string>& data) {
  std::vector<SseEvent> out;
  for (const auto& text : data) {
    SseEvent event;
    event.data = text;
    out.push_back(std::move(event));
  }
  return out;
}

std::vector<std::string> split_at(std::string_view text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    out.emplace_back(text.substr(from, cut - from));
    from = cut;
  }
  out.emplace_back(text.substr(from));
  return out;
}

std::vector<std::string> split_every(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += size) {
    out.emplace_back(text.substr(at, size));
  }
  return out;
}

void HangupProbe::record(std::optional<std::chrono::steady_clock::time_point> at) {
  {
    std::lock_guard lock(mu_);
    recorded_ = true;
    at_ = at;
  }
  changed_.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> HangupProbe::wait(
    std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [this] { return recorded_; });
  return at_;
}

FakeStreamHandler sse_stream(std::vector<std::string> pieces,
                             StreamEnd end,
                             HangupProbe* probe,
                             std::chrono::milliseconds stall_limit) {
  return [pieces = std::move(pieces), end, probe, stall_limit](const FakeRequest&,
                                                               StreamWriter& writer) {
    for (const auto& piece : pieces) {
      if (!writer.write(piece)) {
        return;
      }
    }
    if (end == StreamEnd::Abort) {
      writer.abort();
    } else if (end == StreamEnd::Stall) {
      const auto at = writer.wait_for_hangup(stall_limit);
      if (probe != nullptr) {
        probe->record(at);
      }
    }
  };
}

void serve_sse(FakeCloud& fake,
               std::string path,
               std::vector<std::string> pieces,
               StreamEnd end,
               HangupProbe* probe) {
  fake.stream(exact("POST", std::move(path)), 200, {{"Content-Type", "text/event-stream"}},
              sse_stream(std::move(pieces), end, probe));
}

}  // namespace orrery_testing
