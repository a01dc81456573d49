#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

/** The permission bits of a file (owner, group, others). */
inline int modeOf (const juce::File& f)
{
    struct stat info;
    return stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

inline bool isExecutable (const juce::File& f)
{
    return (modeOf (f) & 0111) == 0111;
}

/** The umask most accounts have (022) for as long as it lives: the modes a test expects depend on it. */
struct UsualUmask
{
    UsualUmask()
        : old (umask (022))
    {
    }

    ~UsualUmask()
    {
        umask (old);
    }

    const mode_t old;
};

/** An environment variable as it was, set or not, put back on destruction. */
struct SavedVariable
{
    explicit SavedVariable (const char* nameToSave)
        : name (nameToSave)
    {
        const char* value = std::getenv (name);
        wasSet = value != nullptr;
        old = wasSet ? value : "";
    }

    ~SavedVariable()
    {
        if (wasSet)
            setenv (name, old.c_str(), 1);
        else
            unsetenv (name);
    }

    const char* name;
    bool wasSet;
    std::string old;
};

/** A fresh HOME and TMPDIR for one test; JUCE reads both from the environment on every call.
    The sandbox lies in TMPDIR when that names an absolute folder, else in /tmp: an empty TMPDIR
    would make JUCE use the root folder, and a relative one the working directory. */
struct Sandbox
{
    Sandbox()
        : root (makeRoot())
    {
        home = root.getChildFile ("home");
        temp = root.getChildFile ("tmp");
#if defined(__APPLE__)
        // JUCE's temporary folder on macOS: ~/Library/Caches/<program name>, below the fixed home.
        temp = home.getChildFile ("Library/Caches")
                   .getChildFile (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileNameWithoutExtension());
#endif
        home.createDirectory();
        temp.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
        // macOS ignores HOME for the home folder (and the temporary one below it) unless this is set.
        setenv ("CFFIXED_USER_HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~Sandbox()
    {
        removeAll (root);
    }

    /** Deletes a tree whatever its names, kinds and modes: JUCE's deleteRecursively skips names
        made only of dots and entries that are neither file nor folder (a socket), so the folders
        that hold them stay. Links are removed, never followed. */
    static void removeAll (const juce::File& folder)
    {
        const auto* path = folder.getFullPathName().toRawUTF8();
        // Folders first made writable and readable (top down), then everything removed (bottom up).
        nftw (path, makeOpen, 32, FTW_PHYS);
        nftw (path, removeOne, 32, FTW_PHYS | FTW_DEPTH);
    }

    static int makeOpen (const char* name, const struct stat* info, int kind, FTW*)
    {
        if (kind == FTW_D || kind == FTW_DNR)
            chmod (name, (info->st_mode & 07777) | S_IRWXU);

        return 0;
    }

    static int removeOne (const char* name, const struct stat*, int, FTW*)
    {
        std::remove (name);
        return 0;
    }

    static juce::File makeRoot()
    {
        const char* tmpdir = std::getenv ("TMPDIR");
        std::string base = tmpdir != nullptr && tmpdir[0] == '/' && juce::File (tmpdir).isDirectory() ? tmpdir : "/tmp";
        std::string pattern = base + "/installer-test-XXXXXX";

        if (mkdtemp (pattern.data()) == nullptr)
        {
            ADD_FAILURE() << "cannot make a sandbox in " << base;
            std::abort();
        }

        return juce::File (pattern);
    }

    /** Every file and folder below a folder, with mode and content digest, for before-and-after comparisons. */
    juce::StringArray snapshot (const juce::File& under) const
    {
        juce::StringArray lines;

        for (const auto& entry : juce::RangedDirectoryIterator (under, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& f = entry.getFile();
            auto line = f.getRelativePathFrom (under) + " " + juce::String (modeOf (f));

            if (f.isDirectory())
                line << "/";
            else
                line << " " << juce::SHA256 (f).toHexString();

            lines.add (line);
        }

        lines.sort (false);
        return lines;
    }

    /** Staging folders left in TMPDIR. */
    int stagingFolders() const
    {
        return temp.getNumberOfChildFiles (juce::File::findDirectories, "SENVAR-Native-*");
    }

    // Saved before the root is made and restored after it is deleted.
    SavedVariable savedHome{ "HOME" }, savedTemp{ "TMPDIR" };
    juce::File root, home, temp;
};
