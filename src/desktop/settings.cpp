/*
 * Turns YAML text into a Settings record and back, and keeps one such record in step with a file.
 * Reading goes through ReadFileText and DecodeSettings, which stops at the first known key of the
 * wrong kind; writing ends in WriteFileWhole. One mutex guards the record and keep_file_: a failed
 * Load sets that flag, Save refuses while it is set, and a completed Edit clears it. Get and Set
 * pass clones, since a copied YAML node still shares its data.
 */
#include "desktop/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/folders.h"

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

// Conversion throws on text such as 80.5 or a number beyond 64 bits; the empty catch leads it to
// the same message as a list or mapping.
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

// The order matters: IsNull throws on the invalid node that a failed lookup gives. A key written
// without a value is null and so counts as missing, which keeps the default.
bool Absent(const YAML::Node& node) { return !node || node.IsNull(); }

// Overwrites only the keys that are present, so defaults such as port 0 survive. A failure can
// leave `app` half filled; DecodeSettings then drops the whole record.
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

// `index` serves the messages alone: the third entry's bad flag is reported as
// "plugins[2].enabled". A missing name is no error and leaves the name empty.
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

// The file's text; none when it does not exist.
Result<std::optional<std::string>> ReadFileText(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before `ec`, because a missing path sets `ec` as well; the other order would make a
  // first run without a file fail.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) return Fail("{}", ec.message());
  // Links are followed by fs::status, so a link to a regular file passes. A folder or a pipe stops
  // here, before a read that could block.
  if (status.type() != fs::file_type::regular) {
    return Fail("not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("{}", std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("read error");
  return std::optional<std::string>(std::move(text));
}

// Makes the folder (private to the user) and replaces the file's contents
// whole.
Status WriteFileWhole(const fs::path& path, const std::string& text) {
  const fs::path folder =
      path.has_parent_path() ? path.parent_path() : fs::path(".");
  Status written = platform::MakePrivateFolders(folder);
  if (written) written = platform::ReplaceFileContents(path, text);
  if (!written) {
    return Fail("Could not write the settings file {}: {}", path.string(),
                written.error().message());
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

// Writes just what the record holds, so keys that DecodeSettings ignored are lost when a file is
// loaded and saved; Edit is the way to keep them.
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

// Keeps no state, so Get after Set still gives empty settings. Edit never calls the change
// function; callers cannot count on its side effects.
class MockLoader : public SettingsLoader {
 public:
  Settings Get() const override { return {}; }
  Status Load() override { return Ok(); }
  Status Save() override { return Ok(); }
  void Set(Settings) override {}
  Result<Settings> Stored() const override { return Settings{}; }
  Status Edit(const std::function<Status(YAML::Node&)>&) override {
    return Ok();
  }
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

// Cloned although passed by value: the caller's nodes may still share data with the argument.
// Doing it before locking leaves only the move under the mutex.
void FileSettingsLoader::Set(Settings settings) {
  Settings copy = CloneSettings(settings);
  std::lock_guard lock(mutex_);
  settings_ = std::move(copy);
}

// The mutex is held through reading and logging and is not recursive, so log_ must not call Get,
// Set, Load, Save or Edit.
Status FileSettingsLoader::Load() {
  std::lock_guard lock(mutex_);
  // Reset first, so each early return below leaves empty settings and not those of an earlier
  // Load.
  settings_ = Settings{};
  keep_file_ = false;

  auto unreadable = [&](const std::string& cause) {
    keep_file_ = true;
    log_(fmt::format(
        "Could not read the settings file {}: {}; using the built-in "
        "settings, the file is left as it is",
        path_.string(), cause));
    return Fail("Settings file {}: {}", path_.string(), cause);
  };
  Result<std::optional<std::string>> text = ReadFileText(path_);
  if (!text) return unreadable(text.error().message());
  // keep_file_ stays false here, which lets Save create the missing file.
  if (!*text) return Ok();
  Result<Settings> settings = DecodeSettings(**text);
  if (!settings) return unreadable(settings.error().message());
  settings_ = std::move(*settings);
  return Ok();
}

// Encodes under the mutex and writes after releasing it, so a slow disk does not hold up Get or
// Set.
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
  return WriteFileWhole(path_, text);
}

Result<Settings> FileSettingsLoader::Stored() const {
  Result<std::optional<std::string>> text = ReadFileText(path_);
  if (!text) {
    return Fail("Could not read the settings file {}: {}", path_.string(),
                text.error().message());
  }
  if (!*text) return Settings{};
  Result<Settings> settings = DecodeSettings(**text);
  if (!settings) {
    return Fail("Could not read the settings file {}: {}", path_.string(),
                settings.error().message());
  }
  return settings;
}

// `change` runs with the mutex held, so it must not call this loader, except for Stored. Nothing
// reaches the file until the edited text has been emitted and decoded again.
Status FileSettingsLoader::Edit(
    const std::function<Status(YAML::Node& document)>& change) {
  std::lock_guard lock(mutex_);
  auto refused = [&](const std::string& cause) {
    return Fail("Could not read the settings file {}: {}; it is left as it is",
                path_.string(), cause);
  };
  Result<std::optional<std::string>> text = ReadFileText(path_);
  if (!text) return refused(text.error().message());
  const std::string old_text = text->value_or("");
  // Only a document that the program itself reads is changed.
  if (Result<Settings> valid = DecodeSettings(old_text); !valid) {
    return refused(valid.error().message());
  }
  YAML::Node document;
  try {
    // Parsed a second time into raw nodes, because a Settings record has no place for unknown
    // keys.
    document = YAML::Load(old_text);
  } catch (const YAML::Exception& e) {
    return refused(e.what());
  }
  if (!document || document.IsNull()) {
    document = YAML::Node(YAML::NodeType::Map);
  }
  if (Status changed = change(document); !changed) return changed;

  std::string new_text;
  try {
    YAML::Emitter out;
    out << document;
    if (!out.good()) return Fail("{}", out.GetLastError());
    new_text = std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    return Fail("{}", e.what());
  }
  // Decodes the emitted text, not the node, so the check covers exactly what is written and the
  // new record shares no data with the document `change` was given.
  Result<Settings> settings = DecodeSettings(new_text);
  if (!settings) {
    return Fail("The changed settings would not be readable: {}",
                settings.error().message());
  }
  if (Status written = WriteFileWhole(path_, new_text); !written) {
    return written;
  }
  // Reached only after the write, so memory does not run ahead of the file. The file has now been
  // read and replaced, so Save may write it again.
  settings_ = std::move(*settings);
  keep_file_ = false;
  return Ok();
}

// Does not look at the file: Load takes a missing one as empty settings, and saving makes its
// folder.
Result<fs::path> DefaultSettingsPath() {
  Result<fs::path> folder = platform::SettingsFolder();
  if (!folder) return Fail(folder.error());
  return *folder / "settings.yaml";
}

}  // namespace ostrel::desktop
