#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <cstdlib>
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

/** A fresh HOME and TMPDIR for one test; JUCE reads both from the environment on every call. */
struct Sandbox
{
    Sandbox()
        : root (juce::File::createTempFile ("sandbox"))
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
        oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        oldTemp = std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "";
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
        // macOS ignores HOME for the home folder (and the temporary one below it) unless this is set.
        setenv ("CFFIXED_USER_HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~Sandbox()
    {
        setenv ("HOME", oldHome.toRawUTF8(), 1);
        setenv ("TMPDIR", oldTemp.toRawUTF8(), 1);
        unsetenv ("CFFIXED_USER_HOME");
        root.deleteRecursively();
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

    juce::File root, home, temp;
    juce::String oldHome, oldTemp;
};
