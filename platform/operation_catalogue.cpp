#include "platform/operation_catalogue.hpp"

#include <algorithm>

#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

namespace {
constexpr TableLock kNone = TableLock::None;
constexpr TableLock kOpen = TableLock::Open;
constexpr TableLock kSession = TableLock::Session;
constexpr SaveReply kNoSave = SaveReply::None;
}  // namespace

const std::array<OperationInfo, kOperationCount> kOperations = {{
    {"system.info", kNone, kNoSave, handle_system_info},
    {"system.lockAll", TableLock::Table, kNoSave, handle_system_lock_all},
    {"vault.inspect", kNone, kNoSave},
    {"vault.create", kOpen, SaveReply::VaultAndToken, nullptr, check_vault_create_keyfile},
    {"vault.unlock", kOpen, SaveReply::VaultTokenIfMigrated, nullptr, check_vault_unlock_keyfile},
    {"deviceUnlock.enroll", kSession, kNoSave},
    {"deviceUnlock.unlock", kOpen, SaveReply::VaultWithoutToken},
    {"deviceEnrollment.request", kNone, kNoSave, handle_prompt_free_device_grant},
    {"deviceEnrollment.unlock", kNone, kNoSave, handle_prompt_free_device_grant},
    {"deviceEnrollment.list", kSession, kNoSave},
    {"deviceEnrollment.review", kSession, kNoSave},
    {"deviceEnrollment.approve", kSession, kNoSave},
    {"deviceEnrollment.revoke", kSession, kNoSave},
    {"sync.review", kSession, kNoSave},
    {"sync.resolve", kSession, SaveReply::VaultAndToken},
    {"settings.get", kSession, kNoSave},
    {"settings.update", kSession, kNoSave, nullptr, check_settings_update},
    {"vault.summary", kSession, kNoSave, handle_vault_summary},
    {"vault.rewrapCredentials", kSession, kNoSave, nullptr, check_rewrap_keyfiles},
    {"vault.prepareSave", kSession, SaveReply::VaultAndToken},
    {"vault.confirmPersisted", kSession, kNoSave, handle_vault_confirm_persisted},
    {"vault.lock", kSession, kNoSave, handle_vault_lock},
    {"passkey.providerQuery", kSession, kNoSave},
    {"passkey.providerIndex", kSession, kNoSave},
    {"passkey.providerAssert", kSession, kNoSave},
    {"passkey.providerCreate", kSession, SaveReply::VaultAndToken},
    {"passkey.lifecycleList", kSession, kNoSave},
    {"passkey.lifecycleSetState", kSession, kNoSave},
    {"passkey.lifecycleDelete", kSession, kNoSave},
    {"passkey.confirmBackup", kSession, kNoSave},
    {"passkey.signalUnknownCredential", kSession, kNoSave},
    {"passkey.signalAllAcceptedCredentials", kSession, kNoSave},
    {"passkey.signalCurrentUserDetails", kSession, kNoSave},
    {"autofill.queryCandidates", kSession, kNoSave},
    {"autofill.revealCredential", kSession, kNoSave},
    {"item.list", kSession, kNoSave, nullptr, check_item_list_reveal},
    {"item.reveal", kSession, kNoSave},
    {"item.create", kSession, kNoSave},
    {"item.update", kSession, kNoSave},
    {"item.markUsed", kSession, kNoSave},
    {"item.setFavorite", kSession, kNoSave},
    {"item.trash", kSession, kNoSave},
    {"item.restore", kSession, kNoSave},
    {"item.purge", kSession, kNoSave},
    {"item.restoreVersion", kSession, kNoSave},
    {"item.clearHistory", kSession, kNoSave},
    {"attachment.add", kSession, kNoSave, nullptr, check_attachment_add},
    {"attachment.read", kSession, kNoSave},
    {"attachment.remove", kSession, kNoSave},
    {"totp.generate", kSession, kNoSave},
    {"totp.generateRaw", kNone, kNoSave},
    {"recovery.getPolicy", kSession, kNoSave},
    {"recovery.updatePolicy", kSession, kNoSave},
    {"recovery.applyTrashRetention", kSession, kNoSave},
    {"organization.list", kSession, kNoSave},
    {"folder.create", kSession, kNoSave},
    {"folder.update", kSession, kNoSave},
    {"folder.delete", kSession, kNoSave},
    {"folder.moveItems", kSession, kNoSave},
    {"tag.create", kSession, kNoSave},
    {"tag.rename", kSession, kNoSave},
    {"tag.merge", kSession, kNoSave},
    {"tag.delete", kSession, kNoSave},
    {"tag.undoLast", kSession, kNoSave},
    {"tag.updateMetadata", kSession, kNoSave},
    {"tag.addToItems", kSession, kNoSave},
    {"tag.removeFromItems", kSession, kNoSave},
    {"generator.generate", kNone, kNoSave},
    {"security.analyze", kSession, kNoSave},
    {"security.checkPasswordReuse", kSession, kNoSave},
    {"import.apply", kSession, kNoSave, nullptr, check_import_apply},
}};

namespace {

// The names ordered by (length, bytes), so a lookup selects by length first and
// then compares only names of that length.
struct NameIndex {
  std::array<const OperationInfo*, kOperationCount> by_length{};
  NameIndex() {
    for (std::size_t i = 0; i < kOperationCount; ++i) by_length[i] = &kOperations[i];
    std::sort(by_length.begin(), by_length.end(),
              [](const OperationInfo* a, const OperationInfo* b) { return less(a->name, b->name); });
  }
  static bool less(std::string_view a, std::string_view b) noexcept {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
};

}  // namespace

const OperationInfo* find_operation(std::string_view name) noexcept {
  static const NameIndex index;
  auto it =
      std::lower_bound(index.by_length.begin(), index.by_length.end(), name,
                       [](const OperationInfo* op, std::string_view key) { return NameIndex::less(op->name, key); });
  if (it == index.by_length.end() || (*it)->name != name) return nullptr;
  return *it;
}

}  // namespace tolvane::platform
