#include "Locations.h"
#include "SafePath.h"
#include "Utf8.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nativeInstaller
{
namespace
{
#if ! JUCE_MAC
// Set once by shieldFrameworkFromEnvironment, before any other thread exists; only read afterwards.
bool homeRefused = false;
bool tempRefused = false;
#endif

/** The text of a raw path from the environment or the account database, or nothing when it is
    not UTF-8 or not absolute; checked as bytes, since a juce::String made from bytes that are not
    UTF-8 already reads past their end. */
std::optional<juce::File> absoluteFolder (const char* raw)
{
    if (raw == nullptr || raw[0] != '/' || ! isValidUtf8 (raw))
        return std::nullopt;

    return juce::File::createFileWithoutCheckingPath (normalisedPath (juce::String::fromUTF8 (raw)));
}

/** The home folder of an account from the account database: by name, or the calling user's. */
std::optional<juce::File> accountHome (const char* name)
{
    const auto entry = accountEntry (name, getuid());
    return entry.has_value() ? absoluteFolder (entry->home.c_str()) : std::nullopt;
}

#if ! JUCE_MAC
bool usableTempText (const char* raw)
{
    return raw == nullptr || raw[0] == 0 || absoluteFolder (raw).has_value();
}
#endif
} // namespace

std::optional<AccountEntry> accountEntry (const char* name, uid_t uid)
{
    std::vector<char> buffer (16384);

    for (;;)
    {
        passwd entry{};
        passwd* found = nullptr;
        const auto error = name != nullptr ? getpwnam_r (name, &entry, buffer.data(), buffer.size(), &found)
                                           : getpwuid_r (uid, &entry, buffer.data(), buffer.size(), &found);

        if (error == ERANGE && buffer.size() < (1u << 20))
        {
            buffer.resize (buffer.size() * 4);
            continue;
        }

        if (error != 0 || found == nullptr || found->pw_name == nullptr || found->pw_dir == nullptr)
            return std::nullopt;

        return AccountEntry{ found->pw_name, found->pw_dir, found->pw_uid, found->pw_gid };
    }
}

std::optional<juce::File> homeFolder()
{
#if JUCE_MAC
    // macOS answers from its directory service, whatever HOME holds.
    return absoluteFolder (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toRawUTF8());
#else
    if (homeRefused)
        return std::nullopt;

    // JUCE's own answer is no use for the test: it has already made a relative HOME absolute.
    if (const auto* raw = std::getenv ("HOME"))
        return absoluteFolder (raw);

    return accountHome (nullptr);
#endif
}

std::optional<juce::File> temporaryFolder()
{
#if JUCE_MAC
    // A per-user folder below the home folder, not TMPDIR.
    return absoluteFolder (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toRawUTF8());
#else
    if (tempRefused)
        return std::nullopt;

    const auto* raw = std::getenv ("TMPDIR");
    return raw == nullptr || raw[0] == 0 ? absoluteFolder ("/tmp") : absoluteFolder (raw);
#endif
}

std::optional<juce::File> folderFromText (const juce::String& text, const juce::File& home)
{
    if (text.startsWithChar ('/'))
        return juce::File::createFileWithoutCheckingPath (normalisedPath (text));

    if (! text.startsWithChar ('~'))
        return std::nullopt;

    const auto name = text.substring (1).upToFirstOccurrenceOf ("/", false, false);
    const auto rest = text.substring (1 + name.length());
    const auto base = name.isEmpty() ? std::optional<juce::File> (home) : accountHome (name.toRawUTF8());

    if (! base.has_value())
        return std::nullopt;

    return juce::File::createFileWithoutCheckingPath (normalisedPath (base->getFullPathName() + "/" + rest));
}

std::optional<Locations> readLocations (const juce::String& vst3FolderText)
{
    const auto home = homeFolder();
    const auto temp = temporaryFolder();

    if (! home.has_value() || ! temp.has_value() || ! home->isDirectory())
        return std::nullopt;

    const auto vst3Folder = folderFromText (vst3FolderText, *home);

    if (! vst3Folder.has_value())
        return std::nullopt;

    return Locations{ *home, *temp, *vst3Folder };
}

bool ownedByThisUser (const juce::File& folder)
{
    struct stat info;
    return stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid == geteuid();
}

void shieldFrameworkFromEnvironment()
{
#if ! JUCE_MAC
    if (! homeFolder().has_value())
    {
        // The framework and the programs it starts (gsettings) get the account's home folder and
        // keep their caches there, as they would without HOME; runs go on refusing.
        homeRefused = true;
        const auto account = accountHome (nullptr);
        setenv ("HOME", account.has_value() ? account->getFullPathName().toRawUTF8() : "/", 1);
    }

    if (! usableTempText (std::getenv ("TMPDIR")))
    {
        tempRefused = true;
        unsetenv ("TMPDIR");
    }
#endif
}
} // namespace nativeInstaller
