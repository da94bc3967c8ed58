#include "orrery_client/worker_daemon/owner/owner.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/js/string.hpp"

namespace orrery_client::worker_daemon::owner {

namespace {

std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) {
      return parts;
    }
    start = at + 1;
  }
}

std::string owner_label(const Owner& owner) {
  return owner.name ? *owner.name : fmt::format("uid {}", owner.uid);
}

}  // namespace

std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> passwd_entry(
    std::string_view passwd_text, std::uint32_t uid) {
  for (std::string_view line : split_on(passwd_text, '\n')) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto fields = split_on(line, ':');
    if (fields.size() < 7) {
      continue;
    }
    const std::string_view id = base::js::js_trim(fields[2]);
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (ec != std::errc() || end != id.data() + id.size() || id.empty() || number != uid) {
      continue;
    }
    return std::pair{std::optional(std::string(fields[0])),
                     fields[5].empty() ? std::nullopt : std::optional(std::string(fields[5]))};
  }
  return std::nullopt;
}

std::optional<Owner> owner_to_adopt(std::string_view home, std::string_view passwd_file) {
  if (::getuid() != 0 && ::geteuid() != 0) {
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(std::string(home).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) {
    return std::nullopt;
  }
  Owner owner{std::nullopt, std::nullopt, st.st_uid, st.st_gid};
  std::ifstream in{std::string(passwd_file)};
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    if (auto entry = passwd_entry(text.str(), owner.uid)) {
      owner.name = std::move(entry->first);
      owner.home = std::move(entry->second);
    }
  }
  return owner;
}

orrery_cli::Env adopted_env(const orrery_cli::Env& env, const Owner& owner, std::string_view home) {
  orrery_cli::Env out = env;
  out.set_var(orrery_cli::kWorkerHomeVariable, std::string(home));
  if (owner.home) {
    out.set_var("HOME", *owner.home);
  }
  if (owner.name) {
    out.set_var("USER", *owner.name);
    out.set_var("LOGNAME", *owner.name);
  }
  out.uid = owner.uid;
  return out;
}

std::optional<std::string> adopt(const Owner& owner, std::string_view home) {
  ::setenv(std::string(orrery_cli::kWorkerHomeVariable).c_str(), std::string(home).c_str(), 1);
  if (owner.home) {
    ::setenv("HOME", owner.home->c_str(), 1);
  }
  const auto refuse_switch = [&](int error) {
    return fmt::format(
        "worker home belongs to uid {} but this root process could not become "
        "that user: {}",
        owner.uid, errno_message(error));
  };
  const bool c_name = owner.name && owner.name->find('\0') == std::string::npos;
  const gid_t gid = owner.gid;
  if (c_name ? ::initgroups(owner.name->c_str(), gid) != 0 : ::setgroups(1, &gid) != 0) {
    return refuse_switch(errno);
  }
  if (::setgid(owner.gid) != 0 || ::setuid(owner.uid) != 0) {
    return refuse_switch(errno);
  }
  if (::getuid() != owner.uid || ::geteuid() != owner.uid || ::getgid() != owner.gid) {
    return fmt::format("worker home belongs to uid {} but this process still runs as uid {}/{}",
                       owner.uid, ::getuid(), ::geteuid());
  }
  if (owner.home) {
    ::setenv("HOME", owner.home->c_str(), 1);
  }
  if (owner.name) {
    ::setenv("USER", owner.name->c_str(), 1);
    ::setenv("LOGNAME", owner.name->c_str(), 1);
  }
  fmt::print(
      "[worker] running as {} (owner of {}); root privileges dropped so this home and its "
      "provider registry stay readable by their owner\n",
      owner_label(owner), home);
  std::fflush(stdout);
  return std::nullopt;
}

std::string errno_message(int error) {
  const char* name = nullptr;
  switch (error) {
    case EPERM:
      name = "EPERM";
      break;
    case ENOMEM:
      name = "ENOMEM";
      break;
    case EFAULT:
      name = "EFAULT";
      break;
    case EINVAL:
      name = "EINVAL";
      break;
    case EAGAIN:
      name = "EAGAIN";
      break;
    default:
      break;
  }
  const std::string description = std::strerror(error);
  if (name == nullptr) {
    return fmt::format("{} (os error {})", description, error);
  }
  return fmt::format("{}, {}", name, description);
}

}  // namespace orrery_client::worker_daemon::owner
