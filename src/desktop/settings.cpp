#include "desktop/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace ostrel::desktop {

namespace {

namespace fs = std::filesystem;

std::string Where(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return "";
  return fmt::format(" (line {})", mark.line + 1);
}

Result<std::string> ReadText(const YAML::Node& node, std::string_view key) {
  if (!node.IsScalar()) {
    return Fail("\"{}\" must be a text{}", key, Where(node));
  }
  return node.Scalar();
}

Result<int64_t> ReadInt(const YAML::Node& node, std::string_view key) {
  try {
    if (node.IsScalar()) return node.as<int64_t>();
  } catch (const YAML::Exception&) {
  }
  return Fail("\"{}\" must be an integer{}", key, Where(node));
}

Result<bool> ReadBool(const YAML::Node& node, std::string_view key) {
  try {
    if (node.IsScalar()) return node.as<bool>();
  } catch (const YAML::Exception&) {
  }
  return Fail("\"{}\" must be true or false{}", key, Where(node));
}

bool Absent(const YAML::Node& node) { return !node || node.IsNull(); }

Status ReadApp(const YAML::Node& node, AppSettings& app) {
  if (Absent(node)) return Ok();
  if (!node.IsMap()) return Fail("\"app\" must be a mapping{}", Where(node));
  if (const YAML::Node name = node["name"]; !Absent(name)) {
    Result<std::string> text = ReadText(name, "app.name");
    if (!text) return Fail(text.error());
    app.name = *text;
  }
  const YAML::Node console = node["console"];
  if (Absent(console)) return Ok();
  if (!console.IsMap()) {
    return Fail("\"app.console\" must be a mapping{}", Where(console));
  }
  if (const YAML::Node host = console["host"]; !Absent(host)) {
    Result<std::string> text = ReadText(host, "app.console.host");
    if (!text) return Fail(text.error());
    app.console.host = *text;
  }
  if (const YAML::Node port = console["port"]; !Absent(port)) {
    Result<int64_t> value = ReadInt(port, "app.console.port");
    if (!value) return Fail(value.error());
    app.console.port = *value;
  }
  if (const YAML::Node autostart = console["autostart"]; !Absent(autostart)) {
    Result<bool> value = ReadBool(autostart, "app.console.autostart");
    if (!value) return Fail(value.error());
    app.console.autostart = *value;
  }
  return Ok();
}

Result<PluginSettings> ReadPlugin(const YAML::Node& node, size_t index) {
  const std::string where = fmt::format("plugins[{}]", index);
  if (!node.IsMap())
    return Fail("\"{}\" must be a mapping{}", where, Where(node));
  PluginSettings plugin;
  if (const YAML::Node name = node["name"]; !Absent(name)) {
    Result<std::string> text = ReadText(name, where + ".name");
    if (!text) return Fail(text.error());
    plugin.name = *text;
  }
  if (const YAML::Node enabled = node["enabled"]; !Absent(enabled)) {
    Result<bool> value = ReadBool(enabled, where + ".enabled");
    if (!value) return Fail(value.error());
    plugin.enabled = *value;
  }
  if (const YAML::Node config = node["config"]; config) {
    plugin.config = YAML::Clone(config);
  }
  return plugin;
}

YAML::Node EmptyOrClone(const YAML::Node& node) {
  return node ? YAML::Clone(node) : YAML::Node();
}

Status WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("{}", std::strerror(errno));
    }
    written += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Settings CloneSettings(const Settings& settings) {
  Settings copy;
  copy.app = settings.app;
  // Assigning to a node writes through to every node that shares its data,
  // so each copy is built anew.
  for (const PluginSettings& plugin : settings.plugins) {
    copy.plugins.push_back(
        PluginSettings{.name = plugin.name,
                       .enabled = plugin.enabled,
                       .config = EmptyOrClone(plugin.config)});
  }
  return copy;
}

std::string EncodeSettings(const Settings& settings) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "app" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << YAML::DoubleQuoted
      << settings.app.name;
  out << YAML::Key << "console" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "host" << YAML::Value << YAML::DoubleQuoted
      << settings.app.console.host;
  out << YAML::Key << "port" << YAML::Value << settings.app.console.port;
  out << YAML::Key << "autostart" << YAML::Value
      << settings.app.console.autostart;
  out << YAML::EndMap << YAML::EndMap;
  out << YAML::Key << "plugins" << YAML::Value << YAML::BeginSeq;
  for (const PluginSettings& plugin : settings.plugins) {
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << YAML::DoubleQuoted
        << plugin.name;
    out << YAML::Key << "enabled" << YAML::Value << plugin.enabled;
    if (plugin.config && !plugin.config.IsNull()) {
      out << YAML::Key << "config" << YAML::Value << plugin.config;
    }
    out << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap;
  std::string text = out.c_str();
  text.push_back('\n');
  return text;
}

Result<Settings> DecodeSettings(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Fail("{}", e.what());
  }
  Settings settings;
  if (Absent(root)) return settings;
  if (!root.IsMap()) return Fail("the settings must be a mapping");
  if (Status s = ReadApp(root["app"], settings.app); !s) return Fail(s.error());
  const YAML::Node plugins = root["plugins"];
  if (Absent(plugins)) return settings;
  if (!plugins.IsSequence()) {
    return Fail("\"plugins\" must be a list{}", Where(plugins));
  }
  for (size_t i = 0; i < plugins.size(); ++i) {
    Result<PluginSettings> plugin = ReadPlugin(plugins[i], i);
    if (!plugin) return Fail(plugin.error());
    settings.plugins.push_back(std::move(*plugin));
  }
  return settings;
}

namespace {

class MockLoader : public SettingsLoader {
 public:
  Settings Get() const override { return {}; }
  Status Load() override { return Ok(); }
  Status Save() override { return Ok(); }
  void Set(Settings) override {}
};

}  // namespace

std::unique_ptr<SettingsLoader> NewMockLoader() {
  return std::make_unique<MockLoader>();
}

FileSettingsLoader::FileSettingsLoader(fs::path path, PrintFunc log)
    : path_(std::move(path)), log_(log ? std::move(log) : StandardLog) {}

Settings FileSettingsLoader::Get() const {
  std::lock_guard lock(mutex_);
  return CloneSettings(settings_);
}

void FileSettingsLoader::Set(Settings settings) {
  Settings copy = CloneSettings(settings);
  std::lock_guard lock(mutex_);
  settings_ = std::move(copy);
}

Status FileSettingsLoader::Load() {
  std::lock_guard lock(mutex_);
  settings_ = Settings{};
  keep_file_ = false;

  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (status.type() == fs::file_type::not_found) return Ok();

  auto unreadable = [&](const std::string& cause) {
    keep_file_ = true;
    log_(fmt::format(
        "Could not read the settings file {}: {}; using the built-in "
        "settings, the file is left as it is",
        path_.string(), cause));
    return Fail("Settings file {}: {}", path_.string(), cause);
  };
  if (ec) return unreadable(ec.message());
  if (status.type() != fs::file_type::regular) {
    return unreadable("not a regular file");
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) return unreadable(std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (in.bad()) return unreadable("read error");
  Result<Settings> settings = DecodeSettings(text);
  if (!settings) return unreadable(settings.error().message());
  settings_ = std::move(*settings);
  return Ok();
}

Status FileSettingsLoader::Save() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (keep_file_) {
      return Fail(
          "The settings file {} could not be read at start; it is not "
          "overwritten",
          path_.string());
    }
    text = EncodeSettings(settings_);
  }

  const fs::path folder =
      path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return Fail("Could not create the folder {}: {}", folder.string(),
                ec.message());
  }
  std::string temp =
      (folder / (path_.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return Fail("Could not write the settings file {}: {}", path_.string(),
                std::strerror(errno));
  }
  Status written = WriteAll(fd, text);
  if (written && ::fsync(fd) != 0) written = Fail("{}", std::strerror(errno));
  if (::close(fd) != 0 && written) written = Fail("{}", std::strerror(errno));
  if (written && ::rename(temp.c_str(), path_.c_str()) != 0) {
    written = Fail("{}", std::strerror(errno));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return Fail("Could not write the settings file {}: {}", path_.string(),
                written.error().message());
  }
  return Ok();
}

Result<fs::path> DefaultSettingsPath() {
  const fs::path tail = fs::path("ostrel") / "settings.yaml";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / tail;
  }
  if (const char* home = std::getenv("HOME");
      home != nullptr && *home != '\0') {
    return fs::path(home) / ".config" / tail;
  }
  return Fail(
      "No folder for the settings file: neither XDG_CONFIG_HOME nor HOME is "
      "set");
}

}  // namespace ostrel::desktop
