/*
 * Turns a preset given as text, path or name into one TOML tree, folding in the presets it
 * inherits from. ParseTree reads one source, follows its "base" key recursively until a preset has
 * none, then lays each tree over its base on the way back, so the preset nearest the caller wins.
 * The list of sources visited is shared through the recursion and stops cycles. The merge
 * functions move nodes out of the overriding tree, which is spent afterwards.
 */
#include "model/preset_merge.h"

#include <algorithm>
#include <vector>

#include "model/state.h"
#include "platform/files.h"
#include "platform/str_format.h"

namespace kivbench {
namespace {

bool LooksLikeText(const std::string& s) { return s.find('\n') != std::string::npos || s.find('=') != std::string::npos; }

// The key that identifies an entry of an array of tables when a delta
// overrides it; entries without one ([[fault]]) are only ever added.
const char* IdentityKey(const std::string& array) {
  if (array == "fixture") return "com";
  if (array == "image") return "file";
  if (array == "fault") return nullptr;
  return "name";
}

// Types must agree: com = 3 does not match com = "3". An entry lacking its key, or with a value
// that is neither string nor integer, matches nothing and is therefore added.
bool SameIdentity(const toml::node* a, const toml::node* b) {
  if (a == nullptr || b == nullptr) return false;
  if (const auto s = a->value_exact<std::string>()) return s == b->value_exact<std::string>();
  if (const auto i = a->value_exact<std::int64_t>()) return i == b->value_exact<std::int64_t>();
  return false;
}

// Key by key: a table merges into a table of the same key, anything else
// replaces what the base holds. Nodes are moved, so they keep their lines.
void MergeTable(toml::table& base, toml::table& delta) {
  for (auto&& [key, node] : delta) {
    toml::node* old = base.get(key.str());
    if (old != nullptr && old->is_table() && node.is_table()) {
      // Keys missing from the delta survive: firmware = { version = 2 } over { version = 1, size =
      // 4096 } keeps the size. Arrays met here are replaced whole.
      MergeTable(*old->as_table(), *node.as_table());
    } else {
      base.insert_or_assign(key, std::move(node));
    }
  }
}

// An array of tables merges entry by entry: an entry whose identity the base
// has overrides that entry in place, any other entry is added at the end.
void MergeEntries(const std::string& name, toml::array& base, toml::array& delta) {
  const char* id = IdentityKey(name);
  for (toml::node& entry : delta) {
    toml::table* target = nullptr;
    if (id != nullptr && entry.is_table()) {
      // Entries already added by this same delta are searched too, so a second one with the same
      // name merges into the first.
      for (toml::node& old : base) {
        if (old.is_table() && SameIdentity(old.as_table()->get(id), entry.as_table()->get(id))) {
          target = old.as_table();
          break;
        }
      }
    }
    if (target != nullptr) {
      MergeTable(*target, *entry.as_table());
    } else {
      base.push_back(std::move(entry));
    }
  }
}

void MergeRoot(toml::table& base, toml::table& delta) {
  for (auto&& [key, node] : delta) {
    toml::node* old = base.get(key.str());
    // Merging by entry happens at the root alone; an array of tables nested deeper is replaced by
    // MergeTable.
    if (old != nullptr && old->is_array_of_tables() && node.is_array_of_tables()) {
      MergeEntries(std::string(key.str()), *old->as_array(), *node.as_array());
    } else if (old != nullptr && old->is_table() && node.is_table()) {
      MergeTable(*old->as_table(), *node.as_table());
    } else {
      base.insert_or_assign(key, std::move(node));
    }
  }
}

// Keeps the slash so that a file name can be appended. A path without one gives an empty string,
// which sends ParseTree straight to the presets directory for the base.
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() > 5 && name.ends_with(".toml")) name.resize(name.size() - 5);
  return name;
}

// chain holds the files on the way down.
bool ParseTree(const std::string& textOrPath, const std::string& baseDir, std::vector<std::string>* chain,
               toml::table* out, std::string* error) {
  std::string text = textOrPath;
  std::string source = "preset";
  std::string dir = baseDir;
  if (!LooksLikeText(textOrPath)) {
    std::string path = textOrPath;
    // An existing file wins over a preset of the same name; a path with a slash is not looked up
    // among the presets.
    if (!kiv::IsRegularFile(path) && path.find('/') == std::string::npos) {
      const std::string file = path.size() > 5 && path.ends_with(".toml") ? path : path + ".toml";
      path = kiv::ExeDir() + "presets/" + file;
    }
    auto bytes = kiv::ReadWholeFile(path);
    if (!bytes) {
      *error = "cannot read preset " + textOrPath;
      return false;
    }
    text = *bytes;
    source = path;
    dir = DirOf(path);
  }
  // Tested before parsing, or a base pointing back would recurse without end. For a.toml and
  // b.toml naming each other the message ends in a -> b -> a.
  if (std::find(chain->begin(), chain->end(), source) != chain->end()) {
    std::string names;
    for (const std::string& s : *chain) names += StemOf(s) + " -> ";
    *error = "presets inherit in a cycle: " + names + StemOf(source);
    return false;
  }
  chain->push_back(source);
  toml::table root;
  try {
    root = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    *error = kiv::StrFormat("line %d: %s", static_cast<int>(e.source().begin.line), std::string(e.description()).c_str());
    return false;
  }
  const toml::node* base = root.get("base");
  if (base == nullptr) {
    *out = std::move(root);
    return true;
  }
  const int line = LineOf(*base);
  const auto name = base->value_exact<std::string>();
  if (!name) {
    *error = kiv::StrFormat("line %d: \"base\" must be a string", line);
    return false;
  }
  if (!PresetNameIsPlain(*name)) {
    *error = kiv::StrFormat("line %d: base \"%s\" must be a preset name without directories", line, name->c_str());
    return false;
  }
  // A base beside the inheriting file comes before one of the same name in the presets directory.
  std::string basePath = dir + *name + ".toml";
  if (dir.empty() || !kiv::IsRegularFile(basePath)) basePath = kiv::ExeDir() + "presets/" + *name + ".toml";
  if (!kiv::IsRegularFile(basePath)) {
    *error = kiv::StrFormat("line %d: base \"%s\" is no preset", line, name->c_str());
    return false;
  }
  toml::table merged;
  std::string why;
  // Errors gain a prefix per level, since their line numbers belong to the base file; a cycle
  // message already names the whole chain and goes up unchanged.
  if (!ParseTree(basePath, dir, chain, &merged, &why)) {
    *error = why.rfind("presets inherit", 0) == 0 ? why : kiv::StrFormat("base \"%s\": %s", name->c_str(), why.c_str());
    return false;
  }
  // Dropped so that the merged tree carries no "base" key; the recursion has done the same for the
  // levels below.
  root.erase("base");
  MergeRoot(merged, root);
  *out = std::move(merged);
  return true;
}

}  // namespace

// Names become file names of disk images and volume directories.
bool PresetNameIsPlain(const std::string& name) {
  // The length must stay below kNameLen, and refusing a leading dot rules out "..".
  if (name.empty() || name.size() >= static_cast<std::size_t>(kNameLen) || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool ParsePresetTree(const std::string& textOrPath, toml::table* out, std::string* error) {
  std::vector<std::string> chain;
  return ParseTree(textOrPath, "", &chain, out, error);
}

}  // namespace kivbench
