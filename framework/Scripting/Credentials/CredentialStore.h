#pragma once
// The stored login of the user's online account as the GUI's script
// functions "loadCredentials", "saveCredentials" and "removeCredentials" use
// it: each makes a store for one call, performs one operation and drops it.
// The entry is named after the companion installer, so the installer and the
// plug-in share it.
//
// A store has no lock; it is used by the one thread that made it. Failures
// are traced (with the trace switch on) as codes, never with the user id or
// the token, and otherwise swallowed: the record tells the caller.
#include "Scripting/Credentials/CredentialVault.h"

#include <memory>
#include <string>

class cCredentialStore
{
public:
    /// iKey: the entry's target name.
    cCredentialStore(std::string iKey, std::shared_ptr<iCredentialVault> iVault);

    /// Fills the record from the entry unless a record is held already. A
    /// token comes back up to its first NUL. A missing entry or a failure
    /// leaves no record and traces "Loading credentials failed with error
    /// code: %d\n".
    void load();
    /// Writes the entry; on success the record becomes the pair. A failure
    /// traces "Saving credentials failed with error code: %d\n" and keeps the
    /// record.
    void save(const std::string& iUserId, const std::string& iToken);
    /// Deletes the entry; on success the record goes. A failure traces
    /// "Removing credentials failed with error code: %d\n".
    void remove();

    /// The last record loaded or saved; null when there is none.
    const CredentialRecord* getRecord() const { return fRecord.get(); }
    const std::string& getKey() const { return fKey; }

private:
    std::unique_ptr<CredentialRecord> fRecord;
    std::string fKey;
    std::shared_ptr<iCredentialVault> fVault;
};

/// The store of the installer's entry, makeCredentialTarget(getInstallerName()),
/// in this machine's vault.
cCredentialStore makeInstallerCredentialStore();
