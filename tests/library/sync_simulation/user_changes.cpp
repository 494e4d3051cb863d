// The changes a simulated user makes: every kind of record change a host
// sends, on items of several types, attachments, folders, tags and settings,
// and an import that brings attachments.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

struct ItemView {
  std::string id;
  JsonValue item;
  bool trashed = false;
};

struct FolderView {
  std::string id;
  std::string name;
  std::optional<std::string> parent;
};

JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw Fault("a record's text is not JSON");
  return std::move(*value);
}

std::vector<ItemView> items_of(const Records& records) {
  std::vector<ItemView> items;
  for (const auto& [key, text] : records) {
    if (!key.starts_with("item:") || text == kAbsent) continue;
    JsonValue item = parse(text.view());
    const JsonValue* deleted = item.find("deletedAt");
    const bool trashed = deleted != nullptr && !deleted->is_null();
    items.push_back(ItemView{key.substr(5), std::move(item), trashed});
  }
  // In an order a run repeats: ids are random, names come from the run.
  std::stable_sort(items.begin(), items.end(), [](const ItemView& a, const ItemView& b) {
    return text_member(a.item, "name") < text_member(b.item, "name");
  });
  return items;
}

std::vector<FolderView> folders_of(const Records& records) {
  std::vector<FolderView> folders;
  for (const auto& [key, text] : records) {
    if (!key.starts_with("folder:") || text == kAbsent) continue;
    const JsonValue folder = parse(text.view());
    const JsonValue& parent = member(folder, "parentId");
    folders.push_back(
        FolderView{key.substr(7), std::string(text_member(folder, "name")),
                   parent.is_null() ? std::nullopt : std::optional<std::string>(parent.as_string()->view())});
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const FolderView& a, const FolderView& b) { return a.name < b.name; });
  return folders;
}

JsonValue id_list(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

// The item as item.update takes it: without the members the library manages.
JsonValue editable(const JsonValue& item) {
  JsonValue copy = item.clone();
  for (const std::string_view name : {"id", "createdAt", "updatedAt", "history", "deletedAt", "purgeAfter"}) {
    copy.as_object()->erase(name);
  }
  return copy;
}

JsonValue new_item(std::size_t kind, const std::string& name) {
  JsonValue item{JsonObject()};
  JsonObject& object = *item.as_object();
  object.set("name", JsonValue(std::string_view(name)));
  switch (kind % 3) {
    case 0:
      object.set("type", JsonValue("login"));
      object.set("username", JsonValue("user@example.com"));
      object.set("password", JsonValue(std::string_view("pw-" + name)));
      object.set("url", JsonValue("https://example.com/login"));
      break;
    case 1:
      object.set("type", JsonValue("secure-note"));
      object.set("notes", JsonValue(std::string_view("note of " + name)));
      break;
    default: {
      object.set("type", JsonValue("wifi"));
      object.set("password", JsonValue(std::string_view("wifi-" + name)));
      JsonValue wifi{JsonObject()};
      wifi.as_object()->set("ssid", JsonValue(std::string_view(name)));
      wifi.as_object()->set("security", JsonValue("WPA2"));
      wifi.as_object()->set("hidden", JsonValue(false));
      object.set("wifi", std::move(wifi));
    }
  }
  return item;
}

const SecureString& import_source() {
  static const SecureString source = [] {
    std::ifstream in(std::string(TOLVANE_SYNC_SIMULATION_DIR) + "/import_source.kdbx", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw Fault("import_source.kdbx could not be read");
    return SecureString(base64_encode(as_bytes(std::string_view(bytes))));
  }();
  return source;
}

}  // namespace

void World::random_change(std::size_t index) {
  Device& device = devices_.at(index);
  const std::vector<ItemView> items = items_of(seen_.at(index));
  const std::vector<FolderView> folders = folders_of(seen_.at(index));
  std::vector<const ItemView*> live;
  std::vector<const ItemView*> trashed;
  for (const ItemView& item : items) (item.trashed ? trashed : live).push_back(&item);
  const std::string name = device.name + std::to_string(truth_.changes() + 1);
  Library& library = library_;
  const auto session = [](std::string_view handle) { return Payload().text("sessionHandle", handle); };

  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t kind = pick(20);
    const ItemView* item = live.empty() ? nullptr : live[pick(live.size())];
    if (kind < 2) {
      change(index, "item.create", [&](std::string_view handle) {
        library.call("item.create", session(handle).value("item", new_item(pick(3), name)));
      });
    } else if (kind < 6 && item != nullptr) {
      JsonValue edited = editable(item->item);
      edited.as_object()->set(pick(2) == 0 ? "name" : "notes", JsonValue(std::string_view(name)));
      change(index, "item.update", [&](std::string_view handle) {
        library.call("item.update", session(handle).text("itemId", item->id).value("item", std::move(edited)));
      });
    } else if (kind < 7 && item != nullptr) {
      change(index, "item.markUsed",
             [&](std::string_view handle) { library.call("item.markUsed", session(handle).text("itemId", item->id)); });
    } else if (kind < 8 && item != nullptr) {
      const JsonValue* favorite = item->item.find("favorite");
      const bool now = favorite != nullptr && favorite->as_bool() != nullptr && *favorite->as_bool();
      change(index, "item.setFavorite", [&](std::string_view handle) {
        library.call("item.setFavorite", session(handle).value("itemIds", id_list(item->id)).flag("favorite", !now));
      });
    } else if (kind < 9 && item != nullptr) {
      change(index, "item.trash", [&](std::string_view handle) {
        library.call("item.trash", session(handle).value("itemIds", id_list(item->id)));
      });
    } else if (kind < 10 && !trashed.empty()) {
      const ItemView* back = trashed[pick(trashed.size())];
      const std::string_view operation = pick(2) == 0 ? "item.restore" : "item.purge";
      change(index, operation, [&](std::string_view handle) {
        library.call(operation, session(handle).value("itemIds", id_list(back->id)));
      });
    } else if (kind < 11 && item != nullptr && item->item.find("history") != nullptr) {
      const JsonArray& history = array_member(item->item, "history");
      const std::string version(text_member(history[pick(history.size())], "id"));
      change(index, "item.restoreVersion", [&](std::string_view handle) {
        library.call("item.restoreVersion", session(handle).text("itemId", item->id).text("versionId", version));
      });
    } else if (kind < 12 && item != nullptr) {
      const JsonValue* attachments = item->item.find("attachments");
      if (attachments != nullptr && attachments->as_array() != nullptr && !attachments->as_array()->empty() &&
          pick(2) == 0) {
        const JsonArray& list = *attachments->as_array();
        const std::string attachment(text_member(list[pick(list.size())], "id"));
        change(index, "attachment.remove", [&](std::string_view handle) {
          library.call("attachment.remove", session(handle).text("itemId", item->id).text("attachmentId", attachment));
        });
      } else {
        change(index, "attachment.add", [&](std::string_view handle) {
          library.call("attachment.add", session(handle)
                                             .text("itemId", item->id)
                                             .text("name", name + ".txt")
                                             .text("mimeType", "text/plain")
                                             .text("bytesBase64", base64_encode(as_bytes(std::string_view(name)))));
        });
      }
    } else if (kind < 13) {
      change(index, "folder.create", [&](std::string_view handle) {
        library.call("folder.create", session(handle).text("name", "Folder " + name));
      });
    } else if (kind < 15 && !folders.empty()) {
      const FolderView& folder = folders[pick(folders.size())];
      // Renamed in place, or moved to the top or under another top folder
      // (a folder holding none, so that no move makes a cycle).
      // A parent another device deleted is gone: the folder goes to the top.
      std::optional<std::string> parent;
      if (std::any_of(folders.begin(), folders.end(), [&](const FolderView& f) { return f.id == folder.parent; })) {
        parent = folder.parent;
      }
      std::string new_name = folder.name;
      const bool has_children =
          std::any_of(folders.begin(), folders.end(), [&](const FolderView& f) { return f.parent == folder.id; });
      if (pick(2) == 0 || has_children) {
        new_name = "Folder " + name;
      } else {
        const FolderView& target = folders[pick(folders.size())];
        parent = target.id == folder.id || target.parent ? std::nullopt : std::optional<std::string>(target.id);
      }
      change(index, "folder.update", [&](std::string_view handle) {
        Payload payload = session(handle).text("folderId", folder.id).text("name", new_name);
        if (parent) payload.text("parentId", *parent);
        library.call("folder.update", payload);
      });
    } else if (kind < 16 && !folders.empty()) {
      // A folder that holds folders is not deleted.
      const FolderView& chosen = folders[pick(folders.size())];
      if (std::any_of(folders.begin(), folders.end(), [&](const FolderView& f) { return f.parent == chosen.id; })) {
        continue;
      }
      const std::string folder = chosen.id;
      change(index, "folder.delete",
             [&](std::string_view handle) { library.call("folder.delete", session(handle).text("folderId", folder)); });
    } else if (kind < 17 && item != nullptr) {
      change(index, "folder.moveItems", [&](std::string_view handle) {
        Payload move = session(handle).value("itemIds", id_list(item->id));
        if (!folders.empty()) move.text("folderId", folders[pick(folders.size())].id);
        library.call("folder.moveItems", move);
      });
    } else if (kind < 18 && item != nullptr) {
      JsonArray tags;
      tags.emplace_back(std::string_view("tag-" + std::to_string(pick(4))));
      change(index, "tag.addToItems", [&](std::string_view handle) {
        library.call("tag.addToItems",
                     session(handle).value("itemIds", id_list(item->id)).value("tags", JsonValue(std::move(tags))));
      });
    } else if (kind < 19) {
      change(index, "settings.update", [&](std::string_view handle) {
        JsonValue settings = member(library.call("settings.get", session(handle)), "settings").clone();
        JsonValue recovery{JsonObject()};
        recovery.as_object()->set("trashRetentionDays", JsonValue(std::uint64_t{1 + pick(90)}));
        settings.as_object()->set("recovery", std::move(recovery));
        library.call("settings.update", session(handle).value("settings", std::move(settings)));
      });
    } else if (pick(4) == 0) {
      // A KeePass file with attachments: the import seals its items.
      change(index, "import.apply", [&](std::string_view handle) {
        library.call("import.apply", session(handle)
                                         .text("format", "keepass-kdbx")
                                         .text("sourceBase64", import_source().view())
                                         .text("password", "pw")
                                         .flag("keepFolderStructure", true)
                                         .text("reveal", "userVisible"));
      });
    } else {
      continue;
    }
    return;
  }
}

}  // namespace tolvane::sync_simulation
