#include "orrery_client/cli/gateway.hpp"

#include <memory>

#include <CLI/CLI.hpp>

#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"
#include "orrery_client/gateway/entry.hpp"

namespace orrery_client::cli {
namespace {

struct Switch {
  const char* name;
  bool Gateway::*field;
  const char* help;
  bool local_only;
};

// Declaration order is help order.
const Switch kSwitches[] = {
    {"--native-local-reads", &Gateway::native_local_reads,
     "Local mode only: this process owns the local read and diagnostic routes "
     "/api/local/tray-presence, /api/local/authority-role (the Primary / Satellite preference "
     "file) and /api/local/resources (the Workspace and CLI scan and the tray pending ask); "
     "without it those routes answer 502 in Local mode. Off by default",
     true},
    {"--presence-loop", &Gateway::presence_loop,
     "This process owns device presence: POST /api/devices/<id>/presence 1 s after start, then "
     "every 5 s, never overlapping; each report carries the device directory inventory (Codex, "
     "Cursor, editor recents, repository roots); the upstream service must then not report "
     "presence itself. Off by default",
     false},
    {"--catalog-sync", &Gateway::catalog_sync,
     "This process owns the catalog revision sync, 7 s after start and then on the 60 s rule "
     "tick: Authority read, Ed25519 verification against the pinned trust bundle, activation "
     "decision and the revision store under the share state directory; the upstream service must "
     "then not run its own catalog timer. Off by default",
     false},
    {"--keep-awake-loop", &Gateway::keep_awake_loop,
     "Local mode only: this process owns the supply-hours keep-awake reconcile (3 s after start, "
     "then every 30 s) and the reports of the operating-system inhibitor helper program "
     "share-power; the upstream service must then not run its own keep-awake loop. Off by "
     "default",
     true},
    {"--share-schedule-loop", &Gateway::share_schedule_loop,
     "Local mode only: this process owns the share-schedule loop, its tick 5 s after start and "
     "then every 30 s: the schedule, policy and power thresholds set each Worker Home's duty "
     "natively and the local metering estimate ticks; a tick that would need something not "
     "handled natively changes nothing and logs why; the upstream service must then not run its "
     "own schedule timer. Off by default",
     true},
    {"--native-share-control", &Gateway::native_share_control,
     "Local mode only: share status is also answered natively on macOS (host facts, the sysctl, "
     "pmset and networksetup helper programs and the scutil system proxy) and on Windows (host "
     "facts, the CIM process sample and the ICU zone name), and on Windows a pause or tick stops "
     "Workers natively (the cooperative shutdown handshake, then taskkill of each process tree); "
     "without it those hosts answer 502 there. Off by default",
     true},
    {"--tray-intents-loop", &Gateway::tray_intents_loop,
     "This process consumes the device's Cloud tray-intent queue, 2 s after start and then every "
     "8 s, plus the wake long-poll; it answers add-workspace, bind-owner, list-directory, "
     "create-workspace-folder and unknown actions, and the other kinds as far as handled "
     "natively; every case not handled is left open, untouched; the upstream service must then "
     "not run its own tray loop. Off by default",
     false},
    {"--vuzed-avov-pairing", &Gateway::brain_hand_pairing,
     "With --tray-intents-loop: the tray consumer also answers the VidudOdede pairing kinds (Dezi "
     "confirm, Derod confirm, Dezi adoption) and runs the per-Worker-Home Dezi pairing passes; a "
     "case it cannot reproduce exactly stays open for the upstream service. Off by default",
     false},
    {"--native-tray-intents", &Gateway::native_tray_intents,
     "With --tray-intents-loop: this process owns the device tray queue beside a running upstream "
     "gateway service: it claims <state>/tray-intents-owner.json (holding tray-intents.lock); the "
     "upstream then yields every intent except VidudOdede pairing and bind-owner, answers the "
     "claim with the intents it still has in flight, and runs what this consumer hands back in "
     "tray-intents-handback.json (each case it cannot reproduce exactly); the first pass waits "
     "for that answer, 30 s when no upstream consumer answers. Off by default",
     false},
    {"--native-first-run-ai-cli", &Gateway::native_first_run_ai_cli,
     "Local mode only, on unix and Windows: this process owns the first-run and AI CLI routes: "
     "the first-run panel, drain, action (guided install, vendor login, first API key), Recheck / "
     "Test connection and auto-connect under /api/local/first-run-*, and the staged AI CLI scan, "
     "cancel, manual path and credential acknowledgement under /api/local/ai-cli/*, with the "
     "post-sleep device-authority guard; discovery, Enable, the provider probe and the signed "
     "observation publish run natively; without it those routes answer 502 in Local mode; the "
     "upstream service must then not serve them. Off by default",
     true},
    {"--native-hand-access-admit", &Gateway::native_hand_access_admit,
     "Local mode only, on unix and Windows: this process owns the hand-access module, the Dezi "
     "owner's /api/local/hand-access* answers over <state>/hand-access/; the upstream service "
     "must then not run its own read server on the same state directory. Off by default",
     true},
    {"--launch-worker-daemons", &Gateway::launch_worker_daemons,
     "Local mode only: a share-control resume or schedule tick that must start or restart Worker "
     "daemons starts the bundle's native Worker daemon itself, <bundle>/bin/orrery-client cli "
     "start ... with this process's environment (on Windows this also needs "
     "--native-share-control); the process then holds <state>/worker-launch-owner.json and the "
     "upstream service yields its own Worker starts; without it such a resume answers 502",
     true},
    {"--native-workspaces-fs-handoff", &Gateway::native_workspaces_fs_handoff,
     "Local mode only: this process owns the workspaces, fs-open and browser-handoff module: POST "
     "/api/local/browser-handoff (the Cloud sign-in handoff opened in the system browser), "
     "/api/local/fs/open (a registered Workspace path in the file manager) and "
     "/api/local/workspaces/add and /api/local/workspaces/import (Workspace registration with the "
     "loopback Authority or the Cloud); without it those routes answer 502 in Local mode. Off by "
     "default",
     true},
    {"--native-session-broker", &Gateway::native_session_broker,
     "Local mode only, on unix and Windows: this process owns the session broker: once it listens "
     "it writes gateway-session-broker.json (mode 0600; the real listen port and a per-boot "
     "secret), accepts only that secret as x-broker-auth and mints product sessions at POST "
     "/api/local/session-broker/mint; the upstream service must then not run its own read server "
     "on the same state directory. Off by default",
     true},
    {"--native-http-guards", &Gateway::native_http_guards,
     "With --upstream: this process owns the local surface gate (the HTTP and credential guard "
     "module): it mints and redeems the panel tickets (/panel?ticket=, POST "
     "/api/local/panel-session), keeps the or_panel cookie sessions and their same-origin rule, "
     "and answers a request with no local principal with 401 itself; panel-session requests "
     "reach the upstream service as this device, and no cookie reaches it. Off by default",
     false},
    {"--native-gateway-loops", &Gateway::native_gateway_loops,
     "This process claims <state>/native-gateway-loops-owner.json naming every gateway loop it "
     "runs natively: the loops of the switches it was given (share schedule, catalog sync, device "
     "presence, keep-awake), plus the BR-Base capability-key sync and, with "
     "--native-first-run-ai-cli, the local resource auto-connect; the upstream service yields "
     "exactly those loops while this process lives and resumes any loop this process hands back; "
     "the Dezi serve loop and direct connect are always this process's and always in the claim, "
     "with or without this switch. Off by default",
     false},
};

gateway::GatewayArgs gateway_args(const Gateway& g) {
  gateway::GatewayArgs args;
  args.gateway_loops_exclude = g.gateway_loops_exclude;
  args.listen = g.listen;
  args.upstream = g.upstream;
  if (g.worker_home) {
    args.worker_home = g.worker_home->string();
  }
  if (g.bundle_root) {
    args.bundle_root = g.bundle_root->string();
  }
  args.native_local_reads = g.native_local_reads;
  args.presence_loop = g.presence_loop;
  args.catalog_sync = g.catalog_sync;
  args.keep_awake_loop = g.keep_awake_loop;
  args.native_share_control = g.native_share_control;
  args.share_schedule_loop = g.share_schedule_loop;
  args.tray_intents_loop = g.tray_intents_loop;
  args.brain_hand_pairing = g.brain_hand_pairing;
  args.native_tray_intents = g.native_tray_intents;
  args.native_first_run_ai_cli = g.native_first_run_ai_cli;
  args.native_hand_access_admit = g.native_hand_access_admit;
  args.launch_worker_daemons = g.launch_worker_daemons;
  args.native_workspaces_fs_handoff = g.native_workspaces_fs_handoff;
  args.native_session_broker = g.native_session_broker;
  args.native_http_guards = g.native_http_guards;
  args.native_gateway_loops = g.native_gateway_loops;
  return args;
}

}  // namespace

void register_gateway(CommandRegistry& registry) {
  auto record = std::make_shared<Gateway>();
  CLI::App* app = &registry.add_command("gateway", kAboutGateway, Listing::Hidden);
  add_optional(*app, "--listen", record->listen, "<LISTEN>",
               "Loopback address to listen on (default 127.0.0.1 with the port from "
               "ORRERY_GATEWAY_PORT, else 9209)");
  add_optional(*app, "--upstream", record->upstream, "<UPSTREAM>",
               "The upstream gateway service as an http address on a private loopback port of "
               "127.0.0.1 (for example http://127.0.0.1:9219); selects front-door mode");
  add_optional(*app, "--worker-home", record->worker_home, "<WORKER_HOME>",
               "Worker Home holding config.json (default ORRERY_WORKER_HOME, else "
               "~/.orrery-worker)");
  add_optional(*app, "--bundle-root", record->bundle_root, "<BUNDLE_ROOT>",
               "The running bundle (its VERSION and panel asset); default ORRERY_BUNDLE_ROOT");
  CLI::Option* upstream = app->get_option("--upstream");
  for (const Switch& s : kSwitches) {
    add_switch(*app, s.name, (*record).*(s.field), s.help);
    if (s.local_only) {
      app->get_option(s.name)->excludes(upstream);
    }
  }
  CLI::Option* tray = app->get_option("--tray-intents-loop");
  CLI::Option* pairing = app->get_option("--vuzed-avov-pairing");
  CLI::Option* native_tray = app->get_option("--native-tray-intents");
  pairing->needs(tray);
  native_tray->needs(tray);
  native_tray->excludes(pairing);
  app->get_option("--native-http-guards")->needs(upstream);
  app->add_option("--gateway-loops-exclude", record->gateway_loops_exclude,
                  "Comma-separated gateway loop names to leave with the upstream service, for "
                  "example auto-connect beside an upstream satellite started with "
                  "--orrery-worker-ownership none; the Dezi loops vuzed-avov-serve and "
                  "direct-connect cannot be left")
      ->type_name("<GATEWAY_LOOPS_EXCLUDE>")
      ->delimiter(',')
      ->needs(app->get_option("--native-gateway-loops"));
  registry.add_entry(*app, [record] {
    return without_home(*record,
                        [](const Gateway& g) { return to_exit(gateway::run(gateway_args(g))); });
  });
}

}  // namespace orrery_client::cli
