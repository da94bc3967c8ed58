#include "local_gateway/satellite/brain_hand/serve/transport_ports.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <exception>
#include <expected>
#include <future>
#include <span>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_cancel.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_delivery.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_owner.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

namespace {

namespace asio = boost::asio;
using base::js::JsObject;
using base::js::JsValue;

// Runs an asynchronous step on the I/O executor and waits for it; for blocking threads only.
template <typename T>
T wait_on(const asio::any_io_executor& io, asio::awaitable<T> work) {
  return asio::co_spawn(io, std::move(work), asio::use_future).get();
}

// The Cloud's audit route through the round's relay.
class RoundAuditRelay final : public AuditRelay {
public:
  RoundAuditRelay(const RoundCtx& ctx, asio::any_io_executor io) : ctx_(ctx), io_(std::move(io)) {}
  std::expected<JsValue, std::string> get(std::string_view path) override {
    try {
      relay::RelayResult answer = wait_on(
          io_, ctx_.relay->request(ctx_.poller, "GET", std::string(path), std::nullopt,
                                   std::nullopt));
      if (!answer) {
        return std::unexpected(answer.error().code);
      }
      return std::move(*answer);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

private:
  const RoundCtx& ctx_;
  asio::any_io_executor io_;
};

ExecFail unsupported(std::string text) {
  ExecFail failed;
  failed.kind = ExecFail::Kind::Unsupported;
  failed.text = std::move(text);
  return failed;
}

// One admitted call's view of its round, for the blocking execution.
class LiveAdmittedRound final : public AdmittedRound {
public:
  LiveAdmittedRound(const RoundCtx& ctx, std::shared_ptr<const LivePorts> live)
      : ctx_(ctx), live_(std::move(live)) {}

  std::string_view lease_id() const override { return ctx_.lease_id; }
  const JsValue* secret() const override { return ctx_.secret ? &*ctx_.secret : nullptr; }
  void log(std::string_view line) override { ctx_.log(line); }
  double wall_ms() override { return ctx_.env.clock_ms(); }
  timing::ClockReading monotonic() override {
    return live_->monotonic ? live_->monotonic->read() : timing::ClockReading{};
  }
  std::string clock_instance_id() const override { return live_->clock_instance_id; }
  // The device signer is not part of this runtime yet: results go out without a proof.
  bool has_signer() const override { return false; }
  std::expected<std::optional<JsValue>, std::string> sign(const JsValue&,
                                                          const JsValue&,
                                                          std::string_view) override {
    return std::optional<JsValue>();
  }
  CancelVerdict should_cancel(std::string_view call_id, const JsValue* paid) override {
    RoundAuditRelay relay(ctx_, live_->io);
    return transport::should_cancel(relay, ctx_.lease_id, call_id, paid, ctx_.env.clock_ms());
  }
  std::optional<envelope::RemoteToolError> cash_admission(const JsValue&,
                                                          const JsValue&,
                                                          const JsValue&) override {
    // Paid calls are not admitted by this runtime; nothing runs.
    envelope::RemoteToolError refused =
        envelope::RemoteToolError::make(kAdmissionUnavailable, kAdmissionUnavailableMessage);
    refused.certainty = std::string(kNotStarted);
    return refused;
  }
  JsValue with_cash_execution(JsValue result, const JsValue&) override { return result; }
  std::expected<RunOutcome, std::string> run_call(JsValue call, bool paid) override {
    if (paid) {
      return RunOutcome(std::unexpected(unsupported(std::string(kNoPaidCalls))));
    }
    if (!live_->run_tool) {
      const JsValue* tool = call.prop("tool");
      return RunOutcome(std::unexpected(unsupported(fmt::format(
          fmt::runtime(kNoToolRunner), tool != nullptr ? tool->to_js_string() : "undefined"))));
    }
    try {
      return live_->run_tool(ctx_, call);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  std::expected<RunOutcome, std::string> confirm_with_owner(
      const JsValue& call, const envelope::RemoteToolError& refused) override {
    OwnerConfirmPorts ports;
    ports.configured_authority = []() -> std::expected<catalog::MaybeAuthority, fail::Fail> {
      return catalog::MaybeAuthority();
    };
    ports.dialog = live_->dialog;
    return owner_confirmation(*this, call, refused, ports);
  }
  std::expected<void, ReleaseFailure> release(const ReleaseRequest&) override {
    // No tool of this runtime holds owner resources; nothing can be released.
    return std::unexpected(ReleaseFailure{});
  }
  std::expected<void, std::string> post_receipt(const JsValue& envelope) override {
    try {
      auto delivered = wait_on(live_->io, transport::post_receipt(ctx_, envelope));
      if (!delivered) {
        return std::unexpected(delivered.error().message());
      }
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

private:
  const RoundCtx& ctx_;
  std::shared_ptr<const LivePorts> live_;
};

Verification verify_call(const VerifyArgs& a) {
  const envelope::EnvelopeVerifier verifier{
      a.lease_id, std::span<const std::string>(a.capabilities), a.epoch ? &*a.epoch : nullptr,
      a.last_seq, a.secret ? &*a.secret : nullptr};
  auto checked = envelope::verify_authorized_tool_call_envelope(a.call, verifier,
                                                                a.cloud_authorization);
  if (checked) {
    return Verified{};
  }
  if (const auto* plain = std::get_if<envelope::PlainFailure>(&checked.error())) {
    return VerifyFailed{plain->message};
  }
  envelope::RemoteToolError refused = std::get<envelope::RemoteToolError>(checked.error());
  const std::string message = refused.message;
  auto answer = envelope::create_tool_result_envelope(envelope::CallIds::of(a.call), true,
                                                      std::move(refused),
                                                      a.secret ? &*a.secret : nullptr, nullptr,
                                                      nullptr);
  if (!answer) {
    // Without a usable secret no refusal can be signed; the call is only skipped.
    return VerifyFailed{message};
  }
  return RefusedCall{std::move(*answer)};
}

// Runs one admitted call to its answer on the current (blocking) thread.
TaskResult run_admitted(const RoundCtx& ctx,
                        const std::shared_ptr<const LivePorts>& live,
                        const CallTask& task) {
  LiveAdmittedRound round(ctx, live);
  try {
    auto done = execute_admitted(round, *task.admitted.envelope, task.admitted.cash,
                                 task.claim_device, task.timing_device);
    if (!done) {
      return done.error();
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(kExecutorFailedPrefix) + e.what();
  }
}

// The same as a coroutine of its own, so its arguments live in its frame.
asio::awaitable<TaskResult> run_admitted_async(const RoundCtx* ctx,
                                               std::shared_ptr<const LivePorts> live,
                                               CallTask task) {
  co_return run_admitted(*ctx, live, task);
}

}  // namespace

void use_live_ports(RoundCtx& ctx, std::shared_ptr<const LivePorts> live) {
  const RoundCtx* self = &ctx;
  RoundPorts& p = ctx.ports;
  if (!p.verify) {
    p.verify = verify_call;
  }
  if (!p.execute_admitted) {
    p.execute_admitted = [self, live](CallTask task) -> asio::awaitable<TaskResult> {
      if (!task.admitted.envelope) {
        co_return std::string("an admitted call without its envelope");
      }
      // Tools block: the execution runs on a blocking thread and this task waits for it.
      co_return co_await asio::co_spawn(live->blocking->get_executor(),
                                        run_admitted_async(self, live, std::move(task)),
                                        asio::use_awaitable);
    };
  }
  if (!p.cash_lookup) {
    p.cash_lookup = [](const std::optional<JsValue>& records, const JsValue&) -> CashLookup {
      if (records) {
        return CashLookup::invalid(std::string(kNoPaidCalls));
      }
      return CashLookup::plain();
    };
  }
  if (!p.has_cloud_authorization) {
    p.has_cloud_authorization = [] { return false; };
  }
  if (!p.refresh_authorization) {
    p.refresh_authorization = [](const JsValue&) -> std::expected<bool, std::string> {
      return false;
    };
  }
  if (!p.stop_binding) {
    p.stop_binding = []() -> asio::awaitable<void> { co_return; };
  }
  if (!p.dispatch && live->pool) {
    p.dispatch = [live](std::string lease_id, std::string call_id,
                        std::function<asio::awaitable<TaskResult>()> task) {
      asio::any_io_executor io = live->io;
      live->pool->dispatch(std::move(lease_id), std::move(call_id),
                           [io, task = std::move(task)]() -> std::optional<std::string> {
                             return wait_on(io, task());
                           });
    };
  }
  use_delivery(ctx);
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
