// The Secret Service vault (libsecret): one item per target, found by its
// attribute "target"; the secret holds the user id and the token.
#include "Scripting/Credentials/CredentialVault.h"

#include "LogUtils/Trace.h"
#include "Resources/Platform/SystemFolders.h"
#include "StringUtils/JuceStrings.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>

namespace {

const SecretSchema* credentialSchema()
{
    // Built once, on first use, and kept for the life of the process, since the calls receive a
    // pointer to it. Value initialization zeroes the remaining attributes, and the null name after
    // "target" ends the list.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.vyraudio.Pevrel.Credential";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

/// The secret: the user id's length in decimal, a newline, the user id, the
/// token. Both may hold any byte.
std::string packSecret(const CredentialRecord& iRecord)
{
    // User id "ann" and token "xyz" give "3\nannxyz". The length marks where the token begins, so
    // no separator has to be kept out of either value.
    return std::to_string(iRecord.fUserId.size()) + "\n" + iRecord.fUserId + iRecord.fToken;
}

bool unpackSecret(const std::string& iSecret, CredentialRecord& oRecord)
{
    const size_t newline = iSecret.find('\n');
    // The newline's position is the number of characters in the length: none means there is no
    // length, and at most nine keep the value below 1,000,000,000, which fits an unsigned long of
    // 32 bits.
    if (newline == std::string::npos || newline == 0 || newline > 9)
        return false;
    const size_t length = std::strtoul(iSecret.substr(0, newline).c_str(), nullptr, 10);
    // The right side cannot wrap, because the newline lies inside the secret. For "3\nan" it is 4
    // - 1 - 1 = 2, so a length of 3 is refused.
    if (length > iSecret.size() - newline - 1)
        return false;
    oRecord.fUserId = iSecret.substr(newline + 1, length);
    oRecord.fToken = iSecret.substr(newline + 1 + length);
    return true;
}

/// The error's code for the trace (never its text, which might quote an
/// attribute); EIO when there is none.
int codeOf(GError* iError)
{
    // The code is read before the error is freed. This function takes over the error, so callers
    // must not use it afterwards.
    const int code = iError != nullptr && iError->code != 0 ? iError->code : EIO;
    if (iError != nullptr)
        g_error_free(iError);
    return code;
}

class cSecretServiceVault final : public iCredentialVault
{
public:
    int load(const std::string& iTarget, CredentialRecord& oRecord) override
    {
        GError* error = nullptr;
        // The attributes are passed as name and value pairs, and the final null ends the list. A
        // null result without an error means that no item matched, hence ENOENT below.
        SecretValue* value =
            secret_password_lookup_binary_sync(credentialSchema(), nullptr, &error, "target", iTarget.c_str(), nullptr);
        if (error != nullptr)
            return codeOf(error);
        if (value == nullptr)
            return ENOENT;
        gsize length = 0;
        // The bytes belong to the value, so they are copied into a string before the value is
        // released. The explicit length keeps NULs inside the secret.
        const gchar* bytes = secret_value_get(value, &length);
        const int code = unpackSecret(std::string(bytes, length), oRecord) ? 0 : EILSEQ;
        secret_value_unref(value);
        return code;
    }

    int save(const std::string& iTarget, const CredentialRecord& iRecord) override
    {
        const std::string secret = packSecret(iRecord);
        // The size is passed along because the secret may contain NULs. The value is ours and is
        // released after the store, whether that worked or not.
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* error = nullptr;
        // The target serves both as the item's visible label and as its attribute. An item with
        // the same attribute in that collection is replaced, so saving again does not add a second
        // one.
        const gboolean stored =
            secret_password_store_binary_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, iTarget.c_str(), value,
                                              nullptr, &error, "target", iTarget.c_str(), nullptr);
        secret_value_unref(value);
        return stored ? 0 : codeOf(error);
    }

    int remove(const std::string& iTarget) override
    {
        GError* error = nullptr;
        // False without an error means that nothing matched, which is reported as ENOENT and not
        // as success.
        const gboolean removed =
            secret_password_clear_sync(credentialSchema(), nullptr, &error, "target", iTarget.c_str(), nullptr);
        if (error != nullptr)
            return codeOf(error);
        return removed ? 0 : ENOENT;
    }

    const char* getKind() const override { return "secret service"; }
};

/// Whether a Secret Service owns its name on the session bus. The bus is
/// only asked when the environment names one: glib would otherwise start a
/// bus of its own.
bool secretServiceRuns()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0')
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
    {
        if (error != nullptr)
            g_error_free(error);
        return false;
    }
    // NameHasOwner is answered by the bus itself and does not start the service. The wait is
    // limited to 2000 milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &error);
    // Stays FALSE when the call fails or times out, so the caller then falls back to the file
    // vault.
    gboolean owned = FALSE;
    if (reply != nullptr)
    {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    if (error != nullptr)
        g_error_free(error);
    // Releases only our reference; glib shares the session connection within the process.
    g_object_unref(bus);
    return owned == TRUE;
}

} // namespace

std::shared_ptr<iCredentialVault> makeSecretServiceVault()
{
    if (!secretServiceRuns())
        return nullptr;
    return std::make_shared<cSecretServiceVault>();
}

// The choice is made anew on each call, so it follows whether the service is running at that
// moment.
std::shared_ptr<iCredentialVault> makeCredentialVault()
{
    if (std::shared_ptr<iCredentialVault> vault = makeSecretServiceVault())
        return vault;
    int error = 0;
    const std::u16string config = cLinuxSystemFolders().getFolder(eSystemFolder::Config, error);
    // Without a configuration folder the result is still a vault, one whose operations return
    // ENOENT, so callers need no null check.
    if (config.empty())
        return makeFileCredentialVault(std::string());
    return makeFileCredentialVault(wideToUtf8String(config.c_str()) + "Pevrel/Credentials/");
}
