#pragma once
// Machine settings that name folders of other products and tools
// ("VYR Audio\Harlox\InstallPath", "VST\VSTPluginsPath"). Values are texts
// under names of backslash-separated parts; a second view holds the values
// that 32-bit programs see.
#include <optional>
#include <string>

class iRegistry
{
public:
    virtual ~iRegistry() = default;
    /// The value's text; nullopt when the value is not there.
    virtual std::optional<std::u16string> readValue(const std::string& iName, bool i32BitView) = 0;
    /// Sets the value (created or replaced); false when it could not be stored.
    virtual bool writeValue(const std::string& iName, bool i32BitView, const std::u16string& iText) = 0;
};

/// The values in one small text file, UTF-8, a section per view:
///
///     [native]
///     VST\VSTPluginsPath=/opt/vst/
///     [32-bit]
///     VYR Audio\Harlox\InstallPath=/opt/VYR Audio/Harlox
///
/// "%", "=", CR and LF inside names and values are written as %25, %3d, %0d
/// and %0a. A write replaces the whole file atomically, so a reader sees the
/// old or the new file, never a mix; writers of several processes take turns
/// on a lock file beside it.
class cFileRegistry final : public iRegistry
{
public:
    static constexpr const char* kNativeSection = "[native]";
    static constexpr const char* k32BitSection = "[32-bit]";

    /// iFilePath: UTF-8 path of the file; its folder is created on the first write.
    explicit cFileRegistry(std::string iFilePath);

    std::optional<std::u16string> readValue(const std::string& iName, bool i32BitView) override;
    bool writeValue(const std::string& iName, bool i32BitView, const std::u16string& iText) override;

    const std::string& getFilePath() const { return fFilePath; }

private:
    std::string fFilePath;
};
