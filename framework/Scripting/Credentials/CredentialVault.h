#pragma once
// Where the login of the user's online account (user id and token) is kept
// on this machine, under a target name shared with the companion installer.
//
// Two vaults, chosen by makeCredentialVault:
// - the desktop's Secret Service (libsecret), when one runs on the session
//   bus: the entry is found by the attribute "target" = target name;
// - otherwise a file per target in a folder of the user's own (mode 0700)
//   under the configuration root, mode 0600, replaced by atomic rename. The
//   file is as safe as the user's account, not encrypted: saving there
//   traces that the login was not kept in a keyring.
// Tests use the file vault in a temporary tree or a fake.
//
// Vaults are called from the script thread of whoever made them; the file
// vault has no lock of its own (the last complete write wins). Nothing here
// traces a user id or a token.
#include <memory>
#include <optional>
#include <string>

struct CredentialRecord
{
    std::string fUserId;
    std::string fToken;
};

class iCredentialVault
{
public:
    virtual ~iCredentialVault() = default;
    /// 0 and the record, or an errno-style code: ENOENT when no entry exists.
    virtual int load(const std::string& iTarget, CredentialRecord& oRecord) = 0;
    /// 0 or an errno-style code; the entry is replaced whole or not at all.
    virtual int save(const std::string& iTarget, const CredentialRecord& iRecord) = 0;
    /// 0 or an errno-style code: ENOENT when no entry exists.
    virtual int remove(const std::string& iTarget) = 0;
    /// "secret service" or "file", for traces.
    virtual const char* getKind() const = 0;
};

/// The file vault in iFolder (UTF-8, created with mode 0700 on first save;
/// refused when another user owns it).
std::shared_ptr<iCredentialVault> makeFileCredentialVault(const std::string& iFolder);

/// The Secret Service vault; null when no Secret Service runs on the session
/// bus (no bus address in the environment, or no owner of its name).
std::shared_ptr<iCredentialVault> makeSecretServiceVault();

/// The Secret Service vault when there is one, else the file vault in
/// "Pevrel/Credentials/" of the configuration folder ($PEVREL_ROOT/config/
/// when PEVREL_ROOT is set, else $XDG_CONFIG_HOME or ~/.config).
std::shared_ptr<iCredentialVault> makeCredentialVault();
