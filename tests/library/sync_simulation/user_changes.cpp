// The changes a simulated user makes: every kind of record change a host
// sends, on items of several types, attachments, passkeys, folders (moves
// that another device's moves can close into a loop, deletions of folders
// another device files in), tags, the recovery policy and the settings, and
// an import that brings attachments. What the library refuses for the
// session's own tree changes nothing.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "world.hpp"

namespace tolvane::sync_simulation {
namespace {

// `id` comes from the record's key, not from the JSON. `trashed` is true when `deletedAt` is there
// and not null.
struct ItemView {
  std::string id;
  JsonValue item;
  bool trashed = false;
};

// An empty `parent` means the folder lies at the top.
struct FolderView {
  std::string id;
  std::string name;
  std::optional<std::string> parent;
};

// Throws on text that does not parse, so callers sort out kAbsent before they come here.
JsonValue parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw Fault("a record's text is not JSON");
  return std::move(*value);
}

std::vector<ItemView> items_of(const Records& records) {
  std::vector<ItemView> items;
  for (const auto& [key, text] : records) {
    // Absent records are passed over, while items in the trash are kept and flagged, since
    // restoring and purging need them.
    if (!key.starts_with("item:") || text == kAbsent) continue;
    JsonValue item = parse(text.view());
    const JsonValue* deleted = item.find("deletedAt");
    const bool trashed = deleted != nullptr && !deleted->is_null();
    // 5 is the length of "item:", so the key "item:abc" gives the id "abc".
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
    // A null `parentId` becomes an empty `parent`; any other value is read as the text id of the
    // folder above.
    const JsonValue& parent = member(folder, "parentId");
    folders.push_back(
        FolderView{key.substr(7), std::string(text_member(folder, "name")),
                   parent.is_null() ? std::nullopt : std::optional<std::string>(parent.as_string()->view())});
  }
  // Sorted by name for the same reason as the items: picks go by position, so the order must not
  // hang on random ids.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const FolderView& a, const FolderView& b) { return a.name < b.name; });
  return folders;
}

// Wraps one id for the operations that take `itemIds`, so such a change names a single item.
JsonValue id_list(std::string_view id) {
  JsonArray ids;
  ids.emplace_back(id);
  return JsonValue(std::move(ids));
}

// The item as item.update takes it: without the members the library manages.
JsonValue editable(const JsonValue& item) {
  // Works on a clone, which leaves the ItemView whole. Members not named below, such as `tags` or
  // `passkeys`, stay in the copy and go back with the update as they were.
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
  // The remainder chooses the type: 0 a login, 1 a secure note, 2 a wifi entry, so kind 4 gives a
  // note. `name` also goes into the password or the notes, so items made under different names
  // differ in content as well.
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

// A refusal the library gives for the session's own state (a move into the
// folder's own subtree, a folder that still holds folders) is no change.
void refused_locally(const Reply& reply, std::string_view operation, std::string_view expected) {
  // Passes a reply that is not refused, and a refusal equal to `expected`; any other refusal
  // raises a Fault that names the operation. It needs the Reply in hand, which is why its callers
  // use try_call.
  if (reply.refused() && reply.refusal != expected) throw Fault(std::string(operation) + " refused: " + reply.refusal);
}

// Without a settings record, or without a `knownTags` array in it, the list is empty, and
// tag_change then makes a tag instead of picking one. Entries that are not texts are passed over.
std::vector<std::string> known_tags(const Records& records) {
  std::vector<std::string> tags;
  const std::string_view text = record_text(records, kSettingsKey);
  if (text == kAbsent) return tags;
  const JsonValue settings = parse(text);
  const JsonValue* known = settings.find("knownTags");
  if (known == nullptr || !known->is_array()) return tags;
  for (const JsonValue& tag : *known->as_array()) {
    if (tag.is_string()) tags.emplace_back(tag.as_string()->view());
  }
  return tags;
}

// The member `name` of `parent` as an object, made one if it is not.
JsonObject& object_member(JsonObject& parent, std::string_view name) {
  // A value of another type is replaced, not merged, while an object already there is kept with
  // its members. The reference returned points into `parent`, so finish with it before changing
  // `parent` again.
  if (parent.find(name) == nullptr || !parent.find(name)->is_object()) parent.set(name, JsonValue(JsonObject()));
  return *parent.find(name)->as_object();
}

// settings.update with the session's settings as `edit` leaves them.
void edit_settings(Library& library, std::string_view handle, const std::function<void(JsonObject&)>& edit) {
  // The settings are fetched from the library at the time of the change, not taken from seen_, and
  // sent back whole, so members `edit` leaves alone return as they were read. The clone is taken
  // within the same expression and so does not depend on how long the reply lives.
  JsonValue settings =
      member(library.call("settings.get", Payload().text("sessionHandle", handle)), "settings").clone();
  edit(*settings.as_object());
  library.call("settings.update", Payload().text("sessionHandle", handle).value("settings", std::move(settings)));
}

const SecureString& import_source() {
  // Read and encoded on the first call, then shared by later ones. If the lambda throws, the
  // static stays uninitialised and the next call tries again.
  static const SecureString source = [] {
    std::ifstream in(std::string(TOLVANE_SYNC_SIMULATION_DIR) + "/import_source.kdbx", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened and an empty one look the same here: both leave `bytes` empty.
    if (bytes.empty()) throw Fault("import_source.kdbx could not be read");
    return SecureString(base64_encode(as_bytes(std::string_view(bytes))));
  }();
  return source;
}

}  // namespace

// The session handle is all that varies: each call sends the same file with the same options, so
// devices can import the same content independently.
void import_keepass(Library& library, std::string_view handle) {
  library.call("import.apply", Payload()
                                   .text("sessionHandle", handle)
                                   .text("format", "keepass-kdbx")
                                   .text("sourceBase64", import_source().view())
                                   .text("password", "pw")
                                   .flag("keepFolderStructure", true)
                                   .text("reveal", "userVisible"));
}

// Makes at most one change on device `index`, choosing its target from seen_, that device's own
// view. A branch picks the operation and its arguments, then gives `change` the operation's name
// and a function that does the call with the session handle. Where a run is to repeat, the order
// of the picks matters: one added, dropped or moved shifts what later draws choose.
void World::random_change(std::size_t index) {
  Device& device = devices_.at(index);
  const std::vector<ItemView> items = items_of(seen_.at(index));
  const std::vector<FolderView> folders = folders_of(seen_.at(index));
  std::vector<const ItemView*> live;
  std::vector<const ItemView*> trashed;
  // The two lists hold pointers into `items`, which therefore has to stay unchanged until the
  // method ends.
  for (const ItemView& item : items) (item.trashed ? trashed : live).push_back(&item);
  // With 4 changes counted so far, a device called `phone` gets `phone5`, which then marks the
  // names, notes and files this change makes.
  const std::string name = device.name + std::to_string(truth_.changes() + 1);
  Library& library = library_;
  const auto session = [](std::string_view handle) { return Payload().text("sessionHandle", handle); };

  // The tag operations: a tag made, renamed, merged into another, deleted,
  // given metadata, added to or taken from an item.
  const std::vector<std::string> tags = known_tags(seen_.at(index));
  // `which` runs from 0 to 7. A case whose condition fails falls through to the last branch: 2
  // with the same tag drawn twice, or 5 on an item without tags, adds a tag to the item instead.
  // Without an item, nothing happens there.
  const auto tag_change = [&](std::size_t which, const ItemView* item) {
    // Drawn from six names, tag-0 to tag-5, so that devices can arrive at the same tag
    // independently.
    const std::string fresh = "tag-" + std::to_string(pick(6));
    // The other cases name a tag that exists, so with none known a tag is made whatever `which`
    // says.
    if (which == 0 || tags.empty()) {
      change(index, "tag.create",
             [&](std::string_view handle) { library.call("tag.create", session(handle).text("tag", fresh)); });
      return;
    }
    const std::string some = tags[pick(tags.size())];
    const std::string other = tags[pick(tags.size())];
    if (which == 1) {
      change(index, "tag.rename", [&](std::string_view handle) {
        library.call("tag.rename", session(handle).text("oldTag", some).text("newTag", "tag-" + name));
      });
    } else if (which == 2 && other != some) {
      JsonArray sources;
      sources.emplace_back(std::string_view(some));
      change(index, "tag.merge", [&](std::string_view handle) {
        // `sources` is moved into the payload, so this function can do its work just once.
        library.call("tag.merge",
                     session(handle).value("sourceTags", JsonValue(std::move(sources))).text("targetTag", other));
      });
    } else if (which == 3) {
      // Deleted, and now and then taken back at once.
      const bool undo = pick(3) == 0;
      // `undo` is drawn before this call because the operation's name depends on it. The deletion
      // and its undo run under one handle and count as one change.
      change(index, undo ? "tag.delete, tag.undoLast" : "tag.delete", [&](std::string_view handle) {
        library.call("tag.delete", session(handle).text("tag", some));
        if (undo) library.call("tag.undoLast", session(handle));
      });
    } else if (which == 4) {
      change(index, "tag.updateMetadata", [&](std::string_view handle) {
        Payload payload = session(handle).text("tag", some);
        // One member is sent at a time: a new icon, or `deprecated` set or cleared by a second
        // draw.
        if (pick(2) == 0) {
          payload.text("icon", "icon-" + name);
        } else {
          payload.flag("deprecated", pick(2) == 0);
        }
        library.call("tag.updateMetadata", payload);
      });
    } else if (which == 5 && item != nullptr && item->item.find("tags") != nullptr &&
               !array_member(item->item, "tags").empty()) {
      const JsonArray& on_item = array_member(item->item, "tags");
      // Picked from the item's own tags, not from `tags`, so the removal names a tag this device
      // sees on the item.
      const std::string tag(on_item[pick(on_item.size())].as_string()->view());
      change(index, "tag.removeFromItems", [&](std::string_view handle) {
        library.call("tag.removeFromItems", session(handle).value("itemIds", id_list(item->id)).text("tag", tag));
      });
    } else if (item != nullptr) {
      JsonArray added;
      // Case 6 adds one of the six fresh names, which may not be known yet; the other cases that
      // end here add a known tag.
      added.emplace_back(std::string_view(which == 6 ? fresh : some));
      change(index, "tag.addToItems", [&](std::string_view handle) {
        library.call("tag.addToItems",
                     session(handle).value("itemIds", id_list(item->id)).value("tags", JsonValue(std::move(added))));
      });
    }
  };
  // A passkey made by the provider in a new login, which the host stores at
  // once; or a stored passkey hidden or shown again, deleted, given the
  // relying party's new user details, or reported unknown by it.
  const auto passkey_change = [&](const ItemView* item) {
    // A null `item` is allowed and counts as having no passkeys. Then, or in the other half of the
    // draws on an item that has some, the code goes on to create a new one.
    const JsonValue* passkeys = item == nullptr ? nullptr : item->item.find("passkeys");
    if (passkeys != nullptr && passkeys->is_array() && !passkeys->as_array()->empty() && pick(2) == 0) {
      const JsonValue& passkey = (*passkeys->as_array())[pick(passkeys->as_array()->size())];
      const std::string id(text_member(passkey, "id"));
      const std::string rp(text_member(passkey, "rpId"));
      const std::string user(text_member(passkey, "userHandle"));
      const std::string credential(text_member(passkey, "credentialId"));
      const JsonValue* state = passkey.find("state");
      // A missing `state` counts as shown, so the first switch sends "hidden".
      const bool hidden = state != nullptr && state->is_string() && state->as_string()->view() == "hidden";
      const std::size_t which = pick(4);
      const std::string_view operation = which == 0   ? "passkey.lifecycleSetState"
                                         : which == 1 ? "passkey.lifecycleDelete"
                                         : which == 2 ? "passkey.signalCurrentUserDetails"
                                                      : "passkey.signalUnknownCredential";
      change(index, operation, [&](std::string_view handle) {
        Payload payload = session(handle);
        // The two lifecycle operations find the passkey by item and passkey id. The two signals
        // name no item: they go by `rpId`, with the user handle for 2 and the credential id for 3.
        if (which < 2) payload.text("itemId", item->id).text("passkeyId", id);
        if (which == 0) payload.text("state", hidden ? "active" : "hidden");
        if (which >= 2) payload.text("rpId", rp);
        if (which == 2)
          payload.text("userHandle", user).text("username", name + "@example.com").text("userDisplayName", name);
        if (which == 3) payload.text("credentialId", credential);
        library.call(operation, payload);
      });
      return;
    }
    JsonArray algorithms;
    algorithms.push_back(JsonValue::integer(-7));
    // The site is one of four, site0 to site3, so passkeys for the same site can come from several
    // devices, while the user handle is made from `name`.
    const bool made = change(index, "passkey.providerCreate", [&](std::string_view handle) {
      library.call("passkey.providerCreate", session(handle)
                                                 .text("rpId", "site" + std::to_string(pick(4)) + ".example.com")
                                                 .text("username", name + "@example.com")
                                                 .text("userDisplayName", name)
                                                 .text("userHandle", base64url_encode(as_bytes(std::string_view(name))))
                                                 .value("supportedAlgorithms", JsonValue(std::move(algorithms)))
                                                 .text("clientDataHash", "1dFvW2SW2PTc6-fNdKkTYevWE_MtD4M3C-_5RAZeo1w")
                                                 .text("authorization", "systemCredentialProviderForeground"));
    });
    // Skipped when `change` reports that nothing was made, as there is then no new passkey to
    // store.
    if (made) save_locally(index);
  };

  // A kind whose condition fails falls to a later branch, not to a new draw. With no items at all,
  // kind 3 passes over the item branches and ends in folder.create; with an item in the trash it
  // restores or purges that one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The limits below add up, so their gaps are the weights: after `kind < 2`, `kind < 6` covers
    // 2 to 5, four of the 28 outcomes. A new branch must shift the limits after it and the 28.
    const std::size_t kind = pick(28);
    // Drawn before the kind is looked at, even for kinds that need no item. Items in the trash are
    // not among the candidates.
    const ItemView* item = live.empty() ? nullptr : live[pick(live.size())];
    if (kind < 2) {
      change(index, "item.create", [&](std::string_view handle) {
        library.call("item.create", session(handle).value("item", new_item(pick(3), name)));
      });
    } else if (kind < 6 && item != nullptr) {
      JsonValue edited = editable(item->item);
      // Only the name or the notes changes, but the whole item is sent, so the update also carries
      // the other members as this device last saw them.
      edited.as_object()->set(pick(2) == 0 ? "name" : "notes", JsonValue(std::string_view(name)));
      change(index, "item.update", [&](std::string_view handle) {
        library.call("item.update", session(handle).text("itemId", item->id).value("item", std::move(edited)));
      });
    } else if (kind < 7 && item != nullptr) {
      change(index, "item.markUsed",
             [&](std::string_view handle) { library.call("item.markUsed", session(handle).text("itemId", item->id)); });
    } else if (kind < 8 && item != nullptr) {
      const JsonValue* favorite = item->item.find("favorite");
      // A missing `favorite`, or one that is not a boolean, counts as unmarked, so the change then
      // sends true.
      const bool now = favorite != nullptr && favorite->as_bool() != nullptr && *favorite->as_bool();
      change(index, "item.setFavorite", [&](std::string_view handle) {
        library.call("item.setFavorite", session(handle).value("itemIds", id_list(item->id)).flag("favorite", !now));
      });
    } else if (kind < 9 && item != nullptr) {
      change(index, "item.trash", [&](std::string_view handle) {
        library.call("item.trash", session(handle).value("itemIds", id_list(item->id)));
      });
    } else if (kind < 10 && !trashed.empty()) {
      // Both operations need an item in the trash, so this branch draws from `trashed` instead of
      // using `item`.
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
      // The pick comes last in the condition and is drawn only when there is a file to remove; an
      // item without attachments gets one added.
      if (attachments != nullptr && attachments->as_array() != nullptr && !attachments->as_array()->empty() &&
          pick(2) == 0) {
        const JsonArray& list = *attachments->as_array();
        const std::string attachment(text_member(list[pick(list.size())], "id"));
        change(index, "attachment.remove", [&](std::string_view handle) {
          library.call("attachment.remove", session(handle).text("itemId", item->id).text("attachmentId", attachment));
        });
      } else {
        change(index, "attachment.add", [&](std::string_view handle) {
          // The content is the name itself, so `phone5.txt` holds the six bytes "phone5", and
          // files from different changes can be told apart.
          library.call("attachment.add", session(handle)
                                             .text("itemId", item->id)
                                             .text("name", name + ".txt")
                                             .text("mimeType", "text/plain")
                                             .text("bytesBase64", base64_encode(as_bytes(std::string_view(name)))));
        });
      }
    } else if (kind < 13) {
      change(index, "folder.create", [&](std::string_view handle) {
        // No parent is sent; folders made here come under others through folder.update.
        library.call("folder.create", session(handle).text("name", "Folder " + name));
      });
    } else if (kind < 15 && !folders.empty()) {
      // Renamed in place, or moved under any folder or to the top: a move
      // the session's own tree forbids is refused, and changes nothing.
      const FolderView& folder = folders[pick(folders.size())];
      // folder.update is sent both members, so they start from the present values: a rename keeps
      // the parent, and a move keeps the name.
      std::optional<std::string> parent = folder.parent;
      std::string new_name = folder.name;
      if (pick(2) == 0) {
        new_name = "Folder " + name;
      } else {
        // Under any other folder (its own subtree too), or to the top.
        const std::size_t target = pick(folders.size() + 1);
        // With three folders `target` runs from 0 to 3. 3 means the top, and so does drawing the
        // folder itself, which cannot be its own parent.
        parent = target == folders.size() || folders[target].id == folder.id
                     ? std::nullopt
                     : std::optional<std::string>(folders[target].id);
      }
      change(index, "folder.update", [&](std::string_view handle) {
        Payload payload = session(handle).text("folderId", folder.id).text("name", new_name);
        // A folder bound for the top is sent without `parentId`.
        if (parent) payload.text("parentId", *parent);
        refused_locally(library.try_call("folder.update", payload), "folder.update", "folder_cycle");
      });
    } else if (kind < 16 && !folders.empty()) {
      // A folder that holds folders is refused locally; its items leave it.
      const std::string folder = folders[pick(folders.size())].id;
      change(index, "folder.delete", [&](std::string_view handle) {
        refused_locally(library.try_call("folder.delete", session(handle).text("folderId", folder)), "folder.delete",
                        "folder_has_children");
      });
    } else if (kind < 17 && item != nullptr) {
      change(index, "folder.moveItems", [&](std::string_view handle) {
        Payload move = session(handle).value("itemIds", id_list(item->id));
        // `folderId` is left out when this device sees no folders; otherwise the item goes into
        // one of them, perhaps the one it is already in.
        if (!folders.empty()) move.text("folderId", folders[pick(folders.size())].id);
        library.call("folder.moveItems", move);
      });
    } else if (kind < 18 && item != nullptr) {
      JsonArray added;
      // These names, tag-0 to tag-3, are among the six that tag_change draws, so both ways of
      // tagging meet on the same tags.
      added.emplace_back(std::string_view("tag-" + std::to_string(pick(4))));
      change(index, "tag.addToItems", [&](std::string_view handle) {
        library.call("tag.addToItems",
                     session(handle).value("itemIds", id_list(item->id)).value("tags", JsonValue(std::move(added))));
      });
    } else if (kind < 19) {
      change(index, "settings.update", [&](std::string_view handle) {
        edit_settings(library, handle, [&](JsonObject& settings) {
          // Gives 1 to 90 days. recovery.updatePolicy below sets a member of the same name, so the
          // two operations can compete over the retention.
          object_member(settings, "recovery").set("trashRetentionDays", JsonValue(std::uint64_t{1 + pick(90)}));
        });
      });
    } else if (kind < 20) {
      // An autofill exclusion added or taken back, the other settings kept.
      change(index, "settings.update", [&](std::string_view handle) {
        edit_settings(library, handle, [&](JsonObject& settings) {
          JsonObject& autofill = object_member(settings, "autofill");
          // The array has to be there before it is dereferenced below; anything else under that
          // name is replaced by an empty one.
          if (autofill.find("excludedHosts") == nullptr || !autofill.find("excludedHosts")->is_array()) {
            autofill.set("excludedHosts", JsonValue(JsonArray()));
          }
          JsonArray& hosts = *autofill.find("excludedHosts")->as_array();
          // An empty list can only grow; otherwise one draw in three takes a host out. A host
          // already listed may be added again, which split_members reads as the same single
          // member.
          if (!hosts.empty() && pick(3) == 0) {
            hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(pick(hosts.size())));
          } else {
            hosts.emplace_back(std::string_view("host" + std::to_string(pick(6)) + ".example.com"));
          }
        });
      });
    } else if (kind < 23) {
      tag_change(pick(8), item);
    } else if (kind < 24) {
      change(index, "recovery.updatePolicy", [&](std::string_view handle) {
        JsonValue policy{JsonObject()};
        JsonObject& object = *policy.as_object();
        // One draw in four gives 0 days, the rest 1 to 60. The policy is built afresh, not from
        // the one in force, so all five members are sent each time.
        object.set("trashRetentionDays", JsonValue(std::uint64_t{pick(4) == 0 ? 0 : 1 + pick(60)}));
        object.set("automaticSnapshotIntervalHours", JsonValue(std::uint64_t{1 + pick(48)}));
        object.set("automaticSnapshotRetentionDays", JsonValue(std::uint64_t{90}));
        object.set("maxAutomaticSnapshots", JsonValue(std::uint64_t{1 + pick(30)}));
        object.set("restoreVerificationIntervalDays", JsonValue(std::uint64_t{30}));
        library.call("recovery.updatePolicy", session(handle).value("policy", std::move(policy)));
      });
    } else if (kind < 25) {
      change(index, "recovery.applyTrashRetention",
             [&](std::string_view handle) { library.call("recovery.applyTrashRetention", session(handle)); });
    } else if (kind < 26 && item != nullptr && item->item.find("history") != nullptr) {
      change(index, "item.clearHistory", [&](std::string_view handle) {
        library.call("item.clearHistory", session(handle).text("itemId", item->id));
      });
    } else if (kind < 27) {
      // Reached by kind 26, and by kind 25 when there is no live item or the item has no
      // `history`.
      passkey_change(item);
    } else if (pick(4) == 0) {
      // A KeePass file with attachments: the import seals its items.
      change(index, "import.apply", [&](std::string_view handle) { import_keepass(library, handle); });
    } else {
      // Only kind 27 gets here, in three of four cases, and draws again. If all eight attempts end
      // this way, the call makes no change.
      continue;
    }
    return;
  }
}

// Two devices each move one of two folders they both hold under the other,
// before either has seen the other's move: merged, the moves close a loop.
void World::cross_folder_moves(std::size_t index) {
  // A step of 1 to size - 1, taken modulo the size, cannot land on `index`: with three devices and
  // index 2 the steps 1 and 2 give devices 0 and 1. At least two devices are needed.
  const std::size_t other = (index + 1 + pick(devices_.size() - 1)) % devices_.size();
  for (const std::size_t involved : {index, other}) {
    // Ends before any folder is moved, though the first device may by then have been restarted and
    // given its pending deliveries.
    if (devices_[involved].read_only) return;
    // Restarting and delivering come before the folders are read from seen_ below, so the moves
    // are chosen from what both devices hold afterwards.
    if (down(involved)) restart(involved);
    while (pending_[involved]) deliver_pending(involved);
  }
  // The folders both devices hold, as each holds them.
  std::vector<std::pair<FolderView, FolderView>> both;
  const std::vector<FolderView> theirs = folders_of(seen_.at(other));
  for (const FolderView& folder : folders_of(seen_.at(index))) {
    const auto held =
        std::find_if(theirs.begin(), theirs.end(), [&](const FolderView& it) { return it.id == folder.id; });
    // Keeps both versions of the folder, `first` as `index` holds it and `second` as `other` does,
    // since their names or parents may differ.
    if (held != theirs.end()) both.emplace_back(folder, *held);
  }
  // A loop takes two different folders; with fewer, the draw of `second` would have nothing to
  // choose from.
  if (both.size() < 2) return;
  const std::size_t first = pick(both.size());
  const std::size_t second = (first + 1 + pick(both.size() - 1)) % both.size();
  // Sends the folder's name as the moving device holds it, so the update moves the folder without
  // renaming it there.
  const auto move_under = [&](std::size_t device, const FolderView& folder, std::string_view parent) {
    change(device, "folder.update", [&](std::string_view handle) {
      const Payload payload = Payload()
                                  .text("sessionHandle", handle)
                                  .text("folderId", folder.id)
                                  .text("name", folder.name)
                                  .text("parentId", parent);
      refused_locally(library_.try_call("folder.update", payload), "folder.update", "folder_cycle");
    });
  };
  // With folders A and B, `index` puts A under B and `other` puts B under A, each sending its own
  // version of the folder it moves.
  move_under(index, both[first].first, both[second].first.id);
  move_under(other, both[second].second, both[first].first.id);
  // Both syncs must follow both moves. With one in between, the second device could already know
  // of the first move, and its own would be refused as a cycle instead of meeting the other in the
  // merge.
  sync(index);
  sync(other);
}

}  // namespace tolvane::sync_simulation
