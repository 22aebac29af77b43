/*
 * Each operation asks the vault first and changes the held record only when the vault returns 0,
 * so a failed save or remove leaves the last known login in place. Once a record is held, load
 * returns without asking the vault; after a successful remove it asks again.
 */
#include "Scripting/Credentials/CredentialStore.h"

#include "LogUtils/Trace.h"
#include "Resources/Domains/ProductIdentity.h"

#include <cstring>

cCredentialStore::cCredentialStore(std::string iKey, std::shared_ptr<iCredentialVault> iVault)
    : fKey(std::move(iKey)), fVault(std::move(iVault))
{
}

void cCredentialStore::load()
{
    if (fRecord != nullptr)
        return;
    CredentialRecord record;
    const int code = fVault->load(fKey, record);
    if (code != 0)
    {
        if (isTraceEnabled())
            tracePrintf("Loading credentials failed with error code: %d\n", code);
        return;
    }
    // strnlen stops at the first NUL or at the size, so a token of "ab", NUL, "c" shrinks from
    // four bytes to two.
    record.fToken.resize(strnlen(record.fToken.c_str(), record.fToken.size()));
    fRecord = std::make_unique<CredentialRecord>(std::move(record));
}

void cCredentialStore::save(const std::string& iUserId, const std::string& iToken)
{
    const int code = fVault->save(fKey, {iUserId, iToken});
    if (code != 0)
    {
        if (isTraceEnabled())
            tracePrintf("Saving credentials failed with error code: %d\n", code);
        return;
    }
    fRecord = std::make_unique<CredentialRecord>(CredentialRecord{iUserId, iToken});
}

void cCredentialStore::remove()
{
    const int code = fVault->remove(fKey);
    if (code != 0)
    {
        if (isTraceEnabled())
            tracePrintf("Removing credentials failed with error code: %d\n", code);
        return;
    }
    fRecord.reset();
}

cCredentialStore makeInstallerCredentialStore()
{
    return cCredentialStore(makeCredentialTarget(getInstallerName()), makeCredentialVault());
}
