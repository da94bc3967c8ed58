#include "ai_provider_adapters/api/wire/completion_stream.hpp"

#include <cmath>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace ai_provider_adapters::api::wire {
namespace {

using Json = nlohmann::json;
using error::TransportErrorCode;
using protocol::ApiProtocol;

constexpr std::string_view kDoneMarker = "[DONE]";

// The value at a JSON pointer (or under a plain key), or null when absent. Walked in place
// without building a json_pointer, since this runs several times for every streamed event; the
// pointers used here hold no escapes.
const Json* stream_at(const Json& value, std::string_view path) {
  const Json* at = &value;
  const bool pointer = path.starts_with('/');
  if (pointer) {
    path.remove_prefix(1);
  }
  for (;;) {
    const std::size_t slash = pointer ? path.find('/') : std::string_view::npos;
    const std::string_view step = path.substr(0, slash);
    if (at->is_object()) {
      const auto it = at->find(step);
      if (it == at->end()) {
        return nullptr;
      }
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      if (step.empty() || step.size() > 9) {
        return nullptr;
      }
      for (const char c : step) {
        if (c < '0' || c > '9') {
          return nullptr;
        }
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= at->size()) {
        return nullptr;
      }
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) {
      return at;
    }
    path.remove_prefix(slash + 1);
  }
}

const std::string* stream_text(const Json& value, std::string_view path) {
  const Json* found = stream_at(value, path);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A count: only a non-negative integer.
std::optional<std::uint64_t> stream_count(const Json& value, std::string_view path) {
  const Json* found = stream_at(value, path);
  if (found == nullptr) {
    return std::nullopt;
  }
  if (found->is_number_unsigned()) {
    return found->get<std::uint64_t>();
  }
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

// Notes a text: trimmed, kept only when non-empty, replacing an earlier one.
void note(std::optional<std::string>& into, const std::string* text) {
  if (text == nullptr) {
    return;
  }
  const std::string_view trimmed = base::js::trim_unicode(*text);
  if (!trimmed.empty()) {
    into = std::string(trimmed);
  }
}

bool is_error_event(const Json& value, std::string_view type) {
  if (value.is_object()) {
    const auto it = value.find("error");
    if (it != value.end() && !it->is_null()) {
      return true;
    }
  }
  return type == "error" || type == "response.failed" || type == "response.cancelled" ||
         type == "response.incomplete";
}

std::string_view error_finish_reason(std::string_view type) {
  if (type == "response.failed") {
    return "failed";
  }
  if (type == "response.cancelled") {
    return "cancelled";
  }
  if (type == "response.incomplete") {
    return "incomplete";
  }
  return "error";
}

std::unexpected<error::TransportError> broken(std::string_view message) {
  return std::unexpected(
      error::make_transport_error(TransportErrorCode::InvalidResponse, std::string(message)));
}

}  // namespace

error::TransportError CompletionStream::with_facts(TransportErrorCode code,
                                                   std::string message) const {
  error::TransportError out = error::make_transport_error(code, std::move(message));
  out.status = status_;
  if (usage_ && !usage_->empty()) {
    out.usage = usage_;
  }
  out.response_id = response_id_;
  out.model = model_;
  out.finish_reason = finish_reason_;
  return out;
}

error::TransportError CompletionStream::snapshot_error(std::string message) const {
  return with_facts(TransportErrorCode::Provider, std::move(message));
}

void CompletionStream::absorb(ApiProtocol protocol, const Json& usage) {
  if (!usage.is_object()) {
    return;
  }
  error::UsageRecord read;
  read.protocol = protocol;
  switch (protocol) {
    case ApiProtocol::ChatCompletions:
      read.input_tokens = stream_count(usage, "prompt_tokens");
      read.output_tokens = stream_count(usage, "completion_tokens");
      read.total_tokens = stream_count(usage, "total_tokens");
      read.cached_input_tokens = stream_count(usage, "/prompt_tokens_details/cached_tokens");
      if (!read.cached_input_tokens) {
        read.cached_input_tokens = stream_count(usage, "prompt_cache_hit_tokens");
      }
      read.reasoning_tokens = stream_count(usage, "/completion_tokens_details/reasoning_tokens");
      break;
    case ApiProtocol::Responses:
      read.input_tokens = stream_count(usage, "input_tokens");
      read.output_tokens = stream_count(usage, "output_tokens");
      read.total_tokens = stream_count(usage, "total_tokens");
      read.cached_input_tokens = stream_count(usage, "/input_tokens_details/cached_tokens");
      read.reasoning_tokens = stream_count(usage, "/output_tokens_details/reasoning_tokens");
      break;
    case ApiProtocol::Messages:
      read.input_tokens = stream_count(usage, "input_tokens");
      read.output_tokens = stream_count(usage, "output_tokens");
      read.cached_input_tokens = stream_count(usage, "cache_read_input_tokens");
      read.cache_creation_input_tokens = stream_count(usage, "cache_creation_input_tokens");
      break;
  }
  if (const Json* cost = stream_at(usage, "total_cost");
      cost != nullptr && cost->is_number() && std::isfinite(cost->get<double>())) {
    read.total_cost = cost->get<double>();
  }
  read.cost_in_usd_ticks = stream_count(usage, "cost_in_usd_ticks");
  if (read.empty()) {
    return;
  }
  if (!usage_) {
    usage_ = read;
    return;
  }
  auto& kept = *usage_;
  const auto take = [](auto& into, const auto& from) {
    if (from) {
      into = from;
    }
  };
  take(kept.input_tokens, read.input_tokens);
  take(kept.output_tokens, read.output_tokens);
  take(kept.total_tokens, read.total_tokens);
  take(kept.cached_input_tokens, read.cached_input_tokens);
  take(kept.cache_creation_input_tokens, read.cache_creation_input_tokens);
  take(kept.reasoning_tokens, read.reasoning_tokens);
  take(kept.total_cost, read.total_cost);
  take(kept.cost_in_usd_ticks, read.cost_in_usd_ticks);
  kept.protocol = protocol;
}

void CompletionStream::observe(ApiProtocol protocol, const Json& value) {
  if (!value.is_object()) {
    return;
  }
  if (protocol == ApiProtocol::ChatCompletions) {
    // The first choice is looked up once; the paths below are relative to it.
    const Json* choice = stream_at(value, "/choices/0");
    const Json* delta = choice != nullptr ? stream_at(*choice, "delta") : nullptr;
    if (const std::string* reasoning =
            delta != nullptr ? stream_text(*delta, "reasoning_content") : nullptr) {
      if (!reasoning_) {
        reasoning_.emplace();
      }
      reasoning_->append(*reasoning);
    }
    note(response_id_, stream_text(value, "id"));
    note(model_, stream_text(value, "model"));
    if (const Json* usage = stream_at(value, "usage")) {
      absorb(protocol, *usage);
    }
    note(finish_reason_, choice != nullptr ? stream_text(*choice, "finish_reason") : nullptr);
    return;
  }
  const std::string_view wrapper = protocol == ApiProtocol::Responses ? "response" : "message";
  const Json* inner = stream_at(value, wrapper);
  if (inner != nullptr && inner->is_object()) {
    const std::string* id = stream_text(*inner, "id");
    note(response_id_, id != nullptr ? id : stream_text(value, "id"));
    const std::string* model = stream_text(*inner, "model");
    note(model_, model != nullptr ? model : stream_text(value, "model"));
    const Json* usage = stream_at(*inner, "usage");
    if (usage == nullptr) {
      usage = stream_at(value, "usage");
    }
    if (usage != nullptr) {
      absorb(protocol, *usage);
    }
    if (protocol == ApiProtocol::Responses) {
      note(finish_reason_, stream_text(*inner, "status"));
    }
  } else {
    note(response_id_, stream_text(value, "id"));
    note(model_, stream_text(value, "model"));
    if (const Json* usage = stream_at(value, "usage")) {
      absorb(protocol, *usage);
    }
  }
  if (protocol == ApiProtocol::Messages) {
    note(finish_reason_, stream_text(value, "/delta/stop_reason"));
  }
}

std::expected<void, error::TransportError> CompletionStream::event(ApiProtocol protocol,
                                                                   std::string_view data) {
  if (protocol == ApiProtocol::ChatCompletions && data == kDoneMarker) {
    done_ = true;
    return {};
  }
  const Json value = Json::parse(data, nullptr, false);
  if (value.is_discarded()) {
    return broken(kEventNotJson);
  }
  const std::string* type_text = stream_text(value, "type");
  const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : "";
  observe(protocol, value);
  if (is_error_event(value, type)) {
    if (!finish_reason_) {
      finish_reason_ = std::string(error_finish_reason(type));
    }
    return std::unexpected(
        snapshot_error(std::string(kStreamFailedPrefix) + error::provider_error_text(value)));
  }
  std::string piece;
  std::expected<void, error::TransportError> applied;
  switch (protocol) {
    case ApiProtocol::ChatCompletions:
      applied = chat_event(value, piece);
      break;
    case ApiProtocol::Responses:
      applied = responses_event(value, type, piece);
      break;
    case ApiProtocol::Messages:
      applied = messages_event(value, type, piece);
      break;
  }
  if (!applied) {
    return applied;
  }
  text_.append(piece);
  return {};
}

std::expected<void, error::TransportError> CompletionStream::chat_event(const Json& value,
                                                                        std::string& piece) {
  const Json* choice = stream_at(value, "/choices/0");
  const Json* delta = choice != nullptr ? stream_at(*choice, "delta") : nullptr;
  if (const std::string* reason =
          choice != nullptr ? stream_text(*choice, "finish_reason") : nullptr;
      reason != nullptr && *reason != "stop" && *reason != "tool_calls") {
    return std::unexpected(snapshot_error(std::string(kCompletionStoppedPrefix) + *reason));
  }
  if (const Json* deltas = delta != nullptr ? stream_at(*delta, "tool_calls") : nullptr;
      deltas != nullptr && deltas->is_array()) {
    for (const auto& delta : *deltas) {
      std::uint64_t index = 0;
      if (auto given = stream_count(delta, "index")) {
        index = *given;
      } else {
        const std::string* id = stream_text(delta, "id");
        const std::string* name = stream_text(delta, "/function/name");
        const bool identity =
            (id != nullptr && !id->empty()) || (name != nullptr && !name->empty());
        if (!calls_.empty()) {
          index = calls_.rbegin()->first + (identity ? 1 : 0);
        } else if (!identity) {
          return broken(kToolDeltaWithoutCall);
        }
      }
      PartialToolCall& call = calls_[index];
      if (const std::string* id = stream_text(delta, "id")) {
        call.id.append(*id);
      }
      if (const std::string* name = stream_text(delta, "/function/name")) {
        call.name.append(*name);
      }
      if (const std::string* arguments = stream_text(delta, "/function/arguments")) {
        call.arguments.append(*arguments);
      }
      if (const Json* extra = stream_at(delta, "extra_content");
          extra != nullptr && !extra->is_null()) {
        call.extra_content = *extra;
      }
    }
  }
  if (const std::string* content = delta != nullptr ? stream_text(*delta, "content") : nullptr) {
    piece = *content;
  } else if (const std::string* message =
                 choice != nullptr ? stream_text(*choice, "/message/content") : nullptr) {
    piece = *message;
  }
  if (const std::string* model = stream_text(value, "model")) {
    model_ = *model;
  }
  return {};
}

std::expected<void, error::TransportError> CompletionStream::responses_event(const Json& value,
                                                                             std::string_view type,
                                                                             std::string& piece) {
  if (type == "response.output_item.added" || type == "response.output_item.done") {
    const std::string* item_type = stream_text(value, "/item/type");
    if (item_type != nullptr && *item_type == "function_call") {
      const auto index = stream_count(value, "output_index");
      if (!index) {
        return broken(kFunctionCallMissingIndex);
      }
      const Json& item = value["item"];
      if (const std::string* id = stream_text(item, "id")) {
        items_[*id] = *index;
      }
      PartialToolCall& call = calls_[*index];
      if (const std::string* call_id = stream_text(item, "call_id")) {
        call.id = *call_id;
      }
      if (const std::string* name = stream_text(item, "name")) {
        call.name = *name;
      }
      if (const std::string* arguments = stream_text(item, "arguments")) {
        call.arguments = *arguments;
      }
    }
  } else if (type == "response.function_call_arguments.delta") {
    std::optional<std::uint64_t> index = stream_count(value, "output_index");
    if (!index) {
      if (const std::string* item_id = stream_text(value, "item_id")) {
        if (const auto found = items_.find(*item_id); found != items_.end()) {
          index = found->second;
        }
      }
    }
    if (!index) {
      return broken(kArgumentsMissingIdentity);
    }
    const auto call = calls_.find(*index);
    if (call == calls_.end()) {
      return broken(kArgumentsWithoutItem);
    }
    if (const std::string* delta = stream_text(value, "delta")) {
      call->second.arguments.append(*delta);
    }
  } else if (type == "response.output_text.delta") {
    if (const std::string* delta = stream_text(value, "delta")) {
      piece = *delta;
    }
  } else if (type == "response.refusal.delta") {
    return std::unexpected(snapshot_error());
  } else if (type == "response.completed") {
    const std::string* given = stream_text(value, "/response/status");
    const std::string status = given != nullptr ? *given : std::string("completed");
    if (status != "completed") {
      finish_reason_ = status;
      return std::unexpected(snapshot_error(std::string(kResponsesStatusPrefix) + status));
    }
    if (const Json* output = stream_at(value, "/response/output");
        output != nullptr && output->is_array()) {
      calls_.clear();
      for (std::size_t i = 0; i < output->size(); ++i) {
        const Json& item = (*output)[i];
        const std::string* item_type = stream_text(item, "type");
        if (item_type == nullptr || *item_type != "function_call") {
          continue;
        }
        PartialToolCall call;
        const std::string* call_id = stream_text(item, "call_id");
        const std::string* name = stream_text(item, "name");
        const std::string* arguments = stream_text(item, "arguments");
        call.id = call_id != nullptr ? *call_id : std::string();
        call.name = name != nullptr ? *name : std::string();
        call.arguments = arguments != nullptr ? *arguments : std::string();
        calls_[i] = std::move(call);
      }
    }
    done_ = true;
  }
  if (const std::string* model = stream_text(value, "/response/model")) {
    model_ = *model;
  }
  return {};
}

std::expected<void, error::TransportError> CompletionStream::messages_event(const Json& value,
                                                                            std::string_view type,
                                                                            std::string& piece) {
  if (type == "message_stop") {
    done_ = true;
  } else if (type == "message_delta") {
    if (const std::string* reason = stream_text(value, "/delta/stop_reason");
        reason != nullptr && *reason != "end_turn" && *reason != "tool_use" &&
        *reason != "stop_sequence") {
      return std::unexpected(snapshot_error(std::string(kMessagesStoppedPrefix) + *reason));
    }
  } else if (type == "content_block_start") {
    const std::string* block_type = stream_text(value, "/content_block/type");
    if (block_type != nullptr && *block_type == "tool_use") {
      const auto index = stream_count(value, "index");
      if (!index) {
        return broken(kToolUseMissingIndex);
      }
      const Json& block = value["content_block"];
      PartialToolCall call;
      const std::string* id = stream_text(block, "id");
      const std::string* name = stream_text(block, "name");
      call.id = id != nullptr ? *id : std::string();
      call.name = name != nullptr ? *name : std::string();
      if (const Json* input = stream_at(block, "input");
          input != nullptr && input->is_object() && !input->empty()) {
        call.arguments = input->dump(-1, ' ', false, Json::error_handler_t::replace);
      }
      calls_[*index] = std::move(call);
    }
  } else if (type == "content_block_delta") {
    const std::string* delta_type = stream_text(value, "/delta/type");
    if (delta_type != nullptr && *delta_type == "input_json_delta") {
      const auto index = stream_count(value, "index");
      if (!index) {
        return broken(kToolDeltaMissingIndex);
      }
      const auto call = calls_.find(*index);
      if (call == calls_.end()) {
        return broken(kToolDeltaWithoutToolUse);
      }
      if (const std::string* partial = stream_text(value, "/delta/partial_json")) {
        call->second.arguments.append(*partial);
      }
    } else if (delta_type != nullptr && *delta_type == "text_delta") {
      if (const std::string* text = stream_text(value, "/delta/text")) {
        piece = *text;
      }
    }
  }
  if (const std::string* model = stream_text(value, "/message/model")) {
    model_ = *model;
  }
  return {};
}

std::expected<CompletionResult, error::TransportError> CompletionStream::finish() && {
  if (!done_) {
    return std::unexpected(with_facts(TransportErrorCode::Disconnected, std::string(kEndedEarly)));
  }
  CompletionResult out;
  std::set<std::string_view> ids;
  for (auto& [index, call] : calls_) {
    if (call.id.empty() || call.name.empty() || !ids.insert(call.id).second) {
      return std::unexpected(
          with_facts(TransportErrorCode::InvalidResponse, std::string(kCallIdentity)));
    }
    Json arguments = Json::parse(call.arguments, nullptr, false);
    if (arguments.is_discarded()) {
      return std::unexpected(
          with_facts(TransportErrorCode::InvalidResponse, std::string(kArgumentsIncomplete)));
    }
    if (!arguments.is_object()) {
      return std::unexpected(
          with_facts(TransportErrorCode::InvalidResponse, std::string(kArgumentsNotObject)));
    }
    ApiToolCall done_call;
    done_call.id = call.id;
    done_call.name = call.name;
    done_call.arguments = std::move(arguments);
    done_call.extra_content = call.extra_content;
    out.tool_calls.push_back(std::move(done_call));
  }
  if (calls_.empty() && base::js::trim_unicode(text_).empty()) {
    return std::unexpected(
        with_facts(TransportErrorCode::InvalidResponse, std::string(kEmptyCompletion)));
  }
  out.text = std::move(text_);
  if (usage_ && !usage_->empty()) {
    out.usage = std::move(usage_);
  }
  out.reasoning = std::move(reasoning_);
  out.model = std::move(model_);
  out.response_id = std::move(response_id_);
  out.finish_reason = std::move(finish_reason_);
  out.status = status_;
  return out;
}

}  // namespace ai_provider_adapters::api::wire
