#include "local_runtime/hand_writes/spool.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"

namespace local_runtime::hand_writes::spool {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

fs::path sibling(const fs::path& spool, std::string_view extension) {
  fs::path out = spool;
  out.replace_extension(std::string(extension));
  return out;
}

std::string path_text(const fs::path& path) {
  return base::utf8_lossy::decode(path.native());
}

std::optional<std::uint64_t> read_u64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Json writer_json(const Writer& writer) {
  return writer.to_json();
}

int create_private(const fs::path& path, int flags) {
  return ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

}  // namespace

Json Line::to_json() const {
  Json out = Json::object();
  std::visit(
      [&](const auto& line) {
        using T = std::decay_t<decltype(line)>;
        out["id"] = line.id;
        out["atMs"] = line.at_ms;
        if constexpr (std::is_same_v<T, BeginLine>) {
          out["e"] = kLineBegin;
          out["path"] = line.path;
          out["writer"] = writer_json(line.writer);
        } else if constexpr (std::is_same_v<T, EndLine>) {
          out["e"] = kLineEnd;
          out["ok"] = line.ok;
          out["stamp"] =
              line.stamp ? Json::array({line.stamp->size, line.stamp->mtime_ms}) : Json(nullptr);
        } else if constexpr (std::is_same_v<T, WindowBeginLine>) {
          out["e"] = kLineWindowBegin;
          out["cwd"] = line.cwd;
          out["writer"] = writer_json(line.writer);
        } else {
          out["e"] = kLineWindowEnd;
        }
      },
      kind);
  return out;
}

std::optional<Line> Line::parse(std::string_view text) {
  const Json value = Json::parse(base::js::trim_unicode(text), nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return std::nullopt;
  }
  const auto id_it = value.find("id");
  const auto id = id_it == value.end() ? std::nullopt : read_u64(*id_it);
  if (!id) {
    return std::nullopt;
  }
  const auto at_it = value.find("atMs");
  const std::uint64_t at_ms = at_it == value.end() ? 0 : read_u64(*at_it).value_or(0);
  const auto e = value.find("e");
  if (e == value.end() || !e->is_string()) {
    return std::nullopt;
  }
  const auto& kind = e->get_ref<const std::string&>();
  const auto absolute_text = [&](const char* key) -> std::optional<std::string> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string() || !fs::path(it->get<std::string>()).is_absolute()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  const auto writer = [&] {
    const auto it = value.find("writer");
    return Writer::from_json(it == value.end() ? Json() : *it);
  };
  if (kind == kLineBegin) {
    auto path = absolute_text("path");
    if (!path) {
      return std::nullopt;
    }
    return Line{BeginLine{*id, at_ms, std::move(*path), writer()}};
  }
  if (kind == kLineEnd) {
    const auto ok = value.find("ok");
    if (ok == value.end() || !ok->is_boolean()) {
      return std::nullopt;
    }
    std::optional<Stamp> stamp;
    if (const auto s = value.find("stamp"); s != value.end() && s->is_array() && s->size() >= 2) {
      const auto size = read_u64((*s)[0]);
      const auto mtime = read_u64((*s)[1]);
      if (size && mtime) {
        stamp = Stamp{*size, *mtime};
      }
    }
    return Line{EndLine{*id, at_ms, ok->get<bool>(), stamp}};
  }
  if (kind == kLineWindowBegin) {
    auto cwd = absolute_text("cwd");
    if (!cwd) {
      return std::nullopt;
    }
    return Line{WindowBeginLine{*id, at_ms, std::move(*cwd), writer()}};
  }
  if (kind == kLineWindowEnd) {
    return Line{WindowEndLine{*id, at_ms}};
  }
  return std::nullopt;
}

std::string spool_stem(pid_t pid, std::chrono::system_clock::time_point opened) {
  const auto nanos = opened.time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(nanos).count();
  return fmt::format("{}-{:x}", pid, count < 0 ? 0 : static_cast<std::uint64_t>(count));
}

std::expected<Reporter, share_files::IoError> Reporter::open(const fs::path& folder,
                                                             fs::path root,
                                                             Writer writer,
                                                             const base::Clock& clock) {
  if (auto made = share_files::create_dirs(folder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  (void)share_files::make_private_dir(folder);  // a failure here is not fatal
  const fs::path stem = folder / spool_stem(::getpid(), clock.wall_now());
  Reporter out;
  out.spool_path_ = stem;
  out.spool_path_ += fmt::format(".{}", kSpoolExtension);
  const fs::path alive = sibling(out.spool_path_, kAliveExtension);
  out.alive_.reset(create_private(alive, O_RDWR));
  if (!out.alive_) {
    return std::unexpected(share_files::os_io_error(errno));
  }
  int rc = 0;
  do {
    rc = ::flock(out.alive_.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Without the lock the reader judges liveness by the spool's modification time.
    base::UniqueFd marker(
        create_private(sibling(out.spool_path_, kMarkerExtension), O_WRONLY | O_APPEND));
    if (!marker) {
      return std::unexpected(share_files::os_io_error(errno));
    }
  }
  out.spool_.reset(create_private(out.spool_path_, O_WRONLY | O_APPEND));
  if (!out.spool_) {
    return std::unexpected(share_files::os_io_error(errno));
  }
  out.root_ = std::move(root);
  out.writer_ = std::move(writer);
  out.clock_ = &clock;
  return out;
}

std::uint64_t Reporter::now_ms() const {
  return share_files::unix_millis(clock_->wall_now());
}

std::vector<std::uint64_t> Reporter::begin(std::string_view tool, const Json& args) {
  std::vector<std::uint64_t> ids;
  for (const auto& written : written_paths(tool, args)) {
    const fs::path path = resolved(root_ / written);
    const std::uint64_t id = ++next_id_;
    Writer writer = writer_;
    writer.tool = std::string(tool);
    append(Line{BeginLine{id, now_ms(), path_text(path), std::move(writer)}});
    open_.emplace(id, path);
    ids.push_back(id);
  }
  return ids;
}

void Reporter::end(std::vector<std::uint64_t> ids, bool ok) {
  for (const auto id : ids) {
    const auto it = open_.find(id);
    if (it == open_.end()) {
      continue;
    }
    const fs::path path = std::move(it->second);
    open_.erase(it);
    append(Line{EndLine{id, now_ms(), ok, ok ? stamp_of(path) : std::nullopt}});
  }
}

std::uint64_t Reporter::begin_window(const fs::path& cwd, std::string_view tool) {
  const std::uint64_t id = ++next_id_;
  Writer writer = writer_;
  writer.tool = std::string(tool);
  append(Line{WindowBeginLine{id, now_ms(), path_text(resolved(cwd)), std::move(writer)}});
  return id;
}

void Reporter::end_window(std::uint64_t id) {
  append(Line{WindowEndLine{id, now_ms()}});
}

void Reporter::append(const Line& line) {
  std::string text = line.to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  if (!spool_ || written_ + text.size() > kSpoolLimit) {
    return;
  }
  ssize_t n = 0;
  do {
    n = ::write(spool_.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    // A short write still occupies the file; count it so the limit holds.
    written_ += static_cast<std::uint64_t>(n);
  }
}

bool reporter_alive(const fs::path& spool, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (fs::exists(sibling(spool, kMarkerExtension), ec)) {
    struct stat st {};
    if (::stat(spool.c_str(), &st) != 0) {
      return false;
    }
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified > now) {
      return false;
    }
    return now - modified <= kMarkerAliveFor;
  }
  base::UniqueFd alive(
      ::open(sibling(spool, kAliveExtension).c_str(), O_RDONLY | O_CLOEXEC));
  if (!alive) {
    return false;
  }
  if (::flock(alive.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(alive.get(), LOCK_UN);
    return false;
  }
  // A held lock means alive, and so does any other locking failure.
  return true;
}

void remove(const fs::path& spool) {
  ::unlink(spool.c_str());
  ::unlink(sibling(spool, kAliveExtension).c_str());
  ::unlink(sibling(spool, kMarkerExtension).c_str());
}

}  // namespace local_runtime::hand_writes::spool
