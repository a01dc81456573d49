#pragma once

#include <juce_core/juce_core.h>
#include <vector>

/** Builds small payload archives by hand (stored entries), so that each validity rule can be
    broken on its own, down to the sizes the archive's directory records. */
struct ArchiveFixture
{
    struct Entry
    {
        juce::String name;
        juce::MemoryBlock data;
        juce::int64 recordedSize = -1; // -1: the real size
        bool deflated = false;
        size_t cutFromStream = 0;          // bytes dropped from the end of the stored or deflated stream
        juce::int64 recordedHeaderAt = -1; // -1: where the local header really is
        int localExtraLength = 0;          // the local header's extra field length, with no such bytes there
    };

    /** A complete, valid payload: two bundles, the instructions, the notices and the manifest. */
    static ArchiveFixture valid();

    void add (const juce::String& name, const juce::String& content, juce::int64 recordedSize = -1);
    void addBytes (const juce::String& name, const juce::MemoryBlock& data, bool deflated);
    void remove (const juce::String& name);
    Entry& entry (const juce::String& name);
    juce::String contentOf (const juce::String& name) const;

    /** Rewrites manifest.json from the current entries (all but the manifest), as the packer does. */
    void writeManifest (const juce::String& platform = "macos", const juce::String& version = INSTALLER_VERSION);

    /** manifest.json's text, to be edited and put back with setManifest. */
    juce::String manifest() const { return contentOf ("manifest.json"); }
    void setManifest (const juce::String& text);

    juce::MemoryBlock build() const;

    static juce::String sha256 (const juce::String& content);
    static juce::String sha256 (const juce::MemoryBlock& data);

    std::vector<Entry> entries;
};

/** The plug-in executables and the installed locations of a payload built by ArchiveFixture::valid. */
namespace fixturePaths
{
const juce::String vst3Exe = "VST3/Torvel Quenix Lite.vst3/Contents/MacOS/Torvel Quenix Lite";
const juce::String auExe = "AU/Torvel Quenix Lite.component/Contents/MacOS/Torvel Quenix Lite";
} // namespace fixturePaths
